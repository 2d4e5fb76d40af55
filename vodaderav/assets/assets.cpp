/*
 * Serves the console's embedded gzip files by name, as directory listings and as a read-only file
 * system. A sorted name index and a directory tree are built from the generated table on first
 * use. SharedAsset() goes from the index to the cache and then to Gunzip(); Asset() copies its
 * result, and EmbeddedFS::Open() tries it before falling back to AssetDir(). Index and tree do not
 * change once built and are read without a lock; the cache of decompressed bytes needs its mutex.
 */
#include "vodaderav/assets/assets.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/platform/files.h"
#include "vodaderav/assets/assets_table.h"

namespace vdr::assets {
namespace {

// Set while static variables are initialised, so it stands for the program's load and not for the
// first request.
const clock::TimePoint kLoadTime = clock::SystemClock::now();

// One path part of the tree; a null file marks a directory, which is how AssetDir() tells the two
// apart.
struct Node {
  const EmbeddedFile* file = nullptr;  // a file node when set
  std::map<std::string, Node> children;
};

const std::map<std::string, const EmbeddedFile*>& Files() {
  using Files = std::map<std::string, const EmbeddedFile*>;
  static const NoDestroy<Files> files([] {
    Files m;
    // The map points into the table instead of copying it; a name listed twice keeps the later
    // entry.
    for (std::size_t k = 0; k < kEmbeddedFileCount; ++k) m[kEmbeddedFiles[k].name] = &kEmbeddedFiles[k];
    return m;
  }());
  return *files;
}

const Node& Tree() {
  static const NoDestroy<Node> root([] {
    Node r;
    for (const auto& [name, file] : Files()) {
      Node* cur = &r;
      std::size_t start = 0;
      while (true) {
        auto slash = name.find('/', start);
        // For "web/index.html" the first pass enters "web" and the second "index.html", creating
        // missing nodes on the way; the file is then set on the last one.
        cur = &cur->children[name.substr(start, slash == std::string::npos ? std::string::npos : slash - start)];
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
      cur->file = file;
    }
    return r;
  }());
  return *root;
}

Result<std::string> Gunzip(const EmbeddedFile& f) {
  z_stream zs{};
  // Window bits of 15 allow the largest window, and the added 16 makes zlib expect a gzip header
  // and trailer.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return Error(gofmt::Sprintf("Read %q: %v", f.name, "gzip: init failed"));
  zs.next_in = const_cast<Bytef*>(f.gzip);
  zs.avail_in = static_cast<uInt>(f.gzip_size);
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  // Only Z_STREAM_END means the whole stream was read, so input that stops early is an error and
  // the partial output is dropped.
  if (rc != Z_STREAM_END) return Error(gofmt::Sprintf("Read %q: %v", f.name, rc == Z_DATA_ERROR ? "gzip: invalid header" : "unexpected EOF"));
  return out;
}

std::string Slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

class EmbeddedFS : public httpd::FileSystem {
 public:
  explicit EmbeddedFS(std::string prefix) : prefix_(std::move(prefix)) {}

  Result<httpd::OpenedEntry> Open(const std::string& path) const override {
    std::string joined = httpd::CleanPath(prefix_ + "/" + path);
    if (!joined.empty() && joined[0] == '/') joined.erase(0, 1);
    httpd::OpenedEntry e;
    auto bytes = SharedAsset(joined);
    if (bytes.ok()) {
      e.content = httpd::BodyRef::Of(std::move(bytes.value()));
      platform::FileInfo info;
      e.mod_time = platform::Stat(joined, info) == 0 ? std::chrono::floor<std::chrono::seconds>(info.mod_time) : kLoadTime;
      return e;
    }
    auto dir = AssetDir(joined);
    if (dir.ok()) {
      e.is_dir = true;
      for (const auto& child : dir.value()) e.children.emplace_back(child, AssetDir(joined + "/" + child).ok());
      return e;
    }
    return dir.error();
  }

 private:
  std::string prefix_;
};

}  // namespace

Result<std::shared_ptr<const std::string>> SharedAsset(const std::string& name) {
  auto it = Files().find(Slashes(name));
  if (it == Files().end()) return Error(gofmt::Sprintf("Asset %s not found", name), ErrorCode::kNotFound);
  // Each file is decompressed once, on its first request, and kept for the process's life.
  using Cache = std::map<const EmbeddedFile*, std::shared_ptr<const std::string>>;
  static NoDestroy<std::mutex> mu;
  static NoDestroy<Cache> cache;
  {
    std::lock_guard lk(*mu);
    if (auto hit = cache->find(it->second); hit != cache->end()) return hit->second;
  }
  // Decompression runs outside the lock, so one large file does not hold up requests for others.
  // When two first requests race, emplace keeps the entry stored first and both callers get that
  // one.
  auto bytes = Gunzip(*it->second);
  if (!bytes.ok()) return Error(gofmt::Sprintf("Asset %s can't read by error: %v", name, bytes.error()));
  auto shared = std::make_shared<const std::string>(std::move(bytes.value()));
  std::lock_guard lk(*mu);
  return cache->emplace(it->second, std::move(shared)).first->second;
}

Result<std::string> Asset(const std::string& name) {
  auto bytes = SharedAsset(name);
  if (!bytes.ok()) return bytes.error();
  return *bytes.value();
}

Result<std::vector<std::string>> AssetDir(const std::string& name) {
  const Node* node = &Tree();
  if (!name.empty()) {
    std::string n = Slashes(name);
    std::size_t start = 0;
    while (true) {
      auto slash = n.find('/', start);
      // A trailing slash adds an empty last part, so "web/" looks for a child named "" under "web"
      // and is not found.
      std::string part = n.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      auto it = node->children.find(part);
      if (it == node->children.end()) return Error(gofmt::Sprintf("Asset %s not found", name), ErrorCode::kNotFound);
      node = &it->second;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
  }
  if (node->file) return Error(gofmt::Sprintf("Asset %s not found", name), ErrorCode::kNotFound);
  std::vector<std::string> out;
  for (const auto& [child, n] : node->children) out.push_back(child);
  return out;
}

std::vector<std::string> AssetNames() {
  std::vector<std::string> out;
  for (const auto& [name, f] : Files()) out.push_back(name);
  return out;
}

std::shared_ptr<const httpd::FileSystem> AssetFS() {
  const Node& root = Tree();
  // The first top-level name becomes the root of the view, so the table must hold at least one
  // file.
  if (root.children.empty()) throw std::logic_error("unreachable");
  return std::make_shared<EmbeddedFS>(root.children.begin()->first);
}

}  // namespace vdr::assets
