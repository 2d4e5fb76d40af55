// Serving a read-only tree of files over HTTP, the way a standard file handler does:
// index.html for directories, 301 redirects for "/index.html" and for missing or extra
// closing slashes, directory listings, content types, Last-Modified, If-Modified-Since,
// byte ranges (under If-Range only when it is the Last-Modified date), and "404 page not
// found". Paths are cleaned first, so ".." never leaves the tree; a path holding a NUL byte
// is not found. A file's bytes go to the client from
// where the tree keeps them (Response::content), never copied whole into the reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qellib/common/clock/clock.h"
#include "qellib/common/result/result.h"
#include "qellib/net/httpd/httpd.h"

namespace vdr::httpd {

struct OpenedEntry {
  bool is_dir = false;
  BodyRef content;                                      // files: shared bytes or an open file
  clock::TimePoint mod_time{};                          // files; zero: unknown
  std::vector<std::pair<std::string, bool>> children;   // directories: name, is_dir
};

// A tree to serve. Open gets a cleaned, slash-rooted path ("/", "/assets/led.svg").
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // An error with code not-found means the path does not exist (answered 404); any other
  // error is answered 500.
  virtual Result<OpenedEntry> Open(const std::string& path) const = 0;
};

Handler FileServer(std::shared_ptr<const FileSystem> fs);

// A folder on disk, files only: a directory reads as missing, so nothing is listed, and so
// does a name whose links, resolved, lead out of the folder. A file is sent from disk as
// the client reads it, never held whole.
class FilesOnlyFS : public FileSystem {
 public:
  explicit FilesOnlyFS(std::string root) : root_(std::move(root)) {}
  Result<OpenedEntry> Open(const std::string& path) const override;

 private:
  std::string root_;
};

// Lexical path cleaning: "/a/../b//c/." → "/b/c".
std::string CleanPath(const std::string& p);
// The content type for a file name's extension, or "" when unknown.
std::string TypeByExtension(const std::string& name);
// A content type guessed from the first bytes.
std::string DetectContentType(std::string_view data);
// What a Range header asks of a file of `size` bytes. Only one range of the "bytes" unit
// is honoured; several ranges or another unit get the whole file. Malformed, reversed,
// overflowing or out-of-file ranges are unsatisfiable (416).
enum class RangeKind { kWhole, kPart, kUnsatisfiable };
struct RangeAnswer {
  RangeKind kind = RangeKind::kWhole;
  std::uint64_t first = 0;  // kPart: first and last byte, inclusive
  std::uint64_t last = 0;
};
RangeAnswer ParseRange(std::string_view header, std::size_t size);
// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string HttpDate(clock::TimePoint t);

}  // namespace vdr::httpd
