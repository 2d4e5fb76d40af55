
/*
 * Reads and writes whole files, and returns failures as values whose text names the operation, the
 * path and the system's reason. A JSON read loads the full text before parsing, so that an error's
 * position can be held against the text's length. A write creates the parent directories, then
 * reports the first failure among open, write and close.
 */
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qellib/common/utils/json_file.h"
#include "qellib/common/utils/utils.h"
#include "qellib/platform/files.h"

namespace vdr::utils {

namespace {

// Go's spelling of a system error: "open x: no such file or directory".
std::string OsError(const char* op, const std::string& path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return std::string(op) + " " + path + ": " + text;
}

bool OnlySpace(const std::string& s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// The parser's message without its "[json.exception.parse_error.101] " tag.
std::string Untagged(const std::string& what) {
  auto close = what.find("] ");
  return close == std::string::npos ? what : what.substr(close + 2);
}

}  // namespace

bool PathExists(const std::string& path) {
  platform::FileInfo info;
  return platform::Stat(path, info) == 0;
}

Result<jsonx::Json> ReadFirstJsonValue(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(OsError("open", path, errno));
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Error(OsError("read", path, errno));
  std::string text = ss.str();
  if (OnlySpace(text)) return Error("EOF");
  std::istringstream first(text);
  try {
    jsonx::Json j;
    first >> j;  // reads one value and leaves whatever follows it unread
    return j;
  } catch (const jsonx::Json::parse_error& e) {
    // An error at or past the last byte is reported as text that ran out; an earlier one, as in
    // {a}, keeps the parser's message.
    if (e.byte >= text.size()) return Error("unexpected EOF");
    return Error(Untagged(e.what()));
  } catch (const jsonx::Json::exception& e) {  // a number beyond double's range
    return Error(Untagged(e.what()));
  }
}

WriteOutcome writeBytes(const std::string& path, std::string_view bytes) {
  auto slash = path.rfind('/');
  // A slash at position 0 means the parent is the root, which needs no creating.
  if (slash != std::string::npos && slash > 0) {
    std::error_code ec;
    std::filesystem::create_directories(path.substr(0, slash), ec);  // a failure shows at open
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {0, Error(OsError("open", path, errno))};
  // An empty view may hold a null pointer, so fwrite is skipped; 0 then equals the size and counts
  // as success.
  std::size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
  Status st;
  if (n != bytes.size()) st = Error(OsError("write", path, errno));
  // fclose stands first so that the file is closed even after a failed write. It also flushes
  // buffered bytes, so a full disk may show only here.
  if (std::fclose(f) != 0 && st.ok()) st = Error(OsError("close", path, errno));
  return {n, st};
}

}  // namespace vdr::utils
