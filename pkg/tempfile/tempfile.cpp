/*
 * Keeps one RecListVersion on disk as JSON: the getter parses and decodes the file, or creates it
 * through the same save path that later updates use.
 */
#include "pkg/tempfile/tempfile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qellib/common/jsonx/jsonx.h"

namespace vdr::tempfile {

namespace fs = std::filesystem;

Status save(const std::string& path, const std::string& json_text) {
  fs::path p(path);
  std::error_code ec;
  // A failure here shows as the open's error below.
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return Error("open " + path + ": " + std::strerror(errno));
  out << json_text;
  // Closing flushes the buffer, so a full disk may show up only now; the stream is therefore
  // tested after the close, not after the output.
  out.close();
  if (!out) return Error("write " + path + ": " + std::strerror(errno));
  return Status::Ok();
}

Status SaveLocalRecListVersion(const RecListVersion& rec) {
  return save(kRecListVersionPath, jsonx::Dump(jsonx::Encode(rec)));
}

Result<RecListVersion> GetLocalRecListVersion() {
  std::error_code ec;
  if (!fs::exists(kRecListVersionPath, ec)) {
    // Values go by position: the flag, then twelve numbers. A field added to the record needs its
    // -1 here, otherwise it starts from its member default of 0.
    RecListVersion rec{false, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    Status st = SaveLocalRecListVersion(rec);
    if (!st.ok()) return st.error();
    return rec;
  }
  std::ifstream in(kRecListVersionPath, std::ios::binary);
  if (!in) return Error(std::string("open ") + kRecListVersionPath + ": " + std::strerror(errno));
  std::stringstream buf;
  buf << in.rdbuf();
  auto parsed = jsonx::Parse(buf.str());
  if (!parsed.ok()) return parsed.error();
  RecListVersion rec;
  Status st = jsonx::Decode(parsed.value(), rec);
  if (!st.ok()) return st.error();
  return rec;
}

}  // namespace vdr::tempfile
