/*
 * Takes a request path to a reply in one pass with early returns: FileServer cleans the path,
 * opens it through the FileSystem it was given, settles redirects, then writes a listing or calls
 * ServeContent. ServeContent picks the content type and lets the request's date and range headers
 * choose between 304, 416, 206 and 200, tested in that order. File bytes travel as a BodyRef from
 * Open to the reply, and a range only narrows that reference. FilesOnlyFS is the tree kept on
 * disk. What changes between requests is only the date text that HttpDate caches per thread.
 */
#include "qellib/net/httpd/fileserver.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ctime>

namespace vdr::httpd {

// Keeps a stack of names while walking the slashes, so "/docs//./a/../b/" becomes "/docs/b". The
// closing slash is lost, which is why FileServer tests the uncleaned url for it.
std::string CleanPath(const std::string& p) {
  std::vector<std::string> parts;
  std::size_t k = 0;
  while (k <= p.size()) {
    auto slash = p.find('/', k);
    std::string seg = p.substr(k, slash == std::string::npos ? std::string::npos : slash - k);
    if (seg == "..") {
      // With nothing left to pop, ".." is dropped: "/../../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    k = slash + 1;
  }
  std::string out;
  for (const auto& s : parts) out += "/" + s;
  return out.empty() ? "/" : out;
}

std::string TypeByExtension(const std::string& name) {
  static const std::pair<const char*, const char*> table[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".ico", "image/x-icon"},
      {".webp", "image/webp"},               {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},   {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},         {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".ttf", "font/ttf"},
  };
  auto dot = name.rfind('.');
  // The dot has to be in the last name: "/v1.2/readme" has its last dot in a folder name and so
  // has no extension.
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return "";
  std::string ext = name.substr(dot);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, t] : table)
    if (ext == e) return t;
  return "";
}

// Signatures are tested before the scan for control bytes, because a PNG's own signature holds
// 0x1A and would otherwise make it plain binary. Empty data passes every test and ends as
// text/plain.
std::string DetectContentType(std::string_view d) {
  auto starts = [&](std::string_view sig) { return d.substr(0, sig.size()) == sig; };
  std::string_view trimmed = d;
  while (!trimmed.empty() && (trimmed[0] == ' ' || trimmed[0] == '\t' || trimmed[0] == '\r' || trimmed[0] == '\n')) trimmed.remove_prefix(1);
  // Sixteen bytes are enough for the longest prefix compared below, "<!doctype html" with 14.
  std::string head(trimmed.substr(0, 16));
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.rfind("<!doctype html", 0) == 0 || head.rfind("<html", 0) == 0) return "text/html; charset=utf-8";
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  // The length is given because the signature begins with NUL bytes; built from the bare literal,
  // the view would be empty and match everything.
  if (starts(std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (head.rfind("<?xml", 0) == 0) return "text/xml; charset=utf-8";
  // Tab to carriage return (0x09 to 0x0D) and escape (0x1B) count as text; other bytes below 0x20
  // mean binary. Bytes from 0x80 up pass, so UTF-8 text is accepted.
  for (unsigned char c : d.substr(0, 512))
    if (c < 0x09 || (c > 0x0D && c < 0x20 && c != 0x1B)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

std::string HttpDate(clock::TimePoint t) {
  std::time_t tt = clock::SystemClock::to_time_t(t);
  // One entry per thread needs no lock; a call for another second replaces it.
  thread_local std::pair<std::time_t, std::string> last{-1, ""};  // a file's date, asked again and again
  if (last.first == tt) return last.second;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  last = {tt, buf};
  return buf;
}

namespace {

bool ParseHttpDate(const std::string& s, std::time_t& out) {
  std::tm tm{};
  // strptime stops at the first character it cannot use, so the date counts only when it stops at
  // the end of the string; trailing text makes it malformed. On failure `out` is left unset, and
  // callers must not read it.
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return false;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  out = timegm(&tm);
  return true;
}

std::string HtmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Leaves slashes and the other listed punctuation as they are, including "&" and "'", so a result
// placed in HTML still has to go through HtmlEscape.
std::string PathEscape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::strchr("-_.~!$&'()*+,;=:@/", c)) out += static_cast<char>(c);
    else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

void Redirect(const Request& req, Response& res, const std::string& to) {
  // The path came percent-decoded: control bytes go back to escapes, so that a decoded
  // CR/LF never ends the Location header early (and a NUL never makes the reply unreadable).
  std::string target;
  for (unsigned char c : to) {
    if (c < 0x20 || c == 0x7F) {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      target += b;
    } else {
      target += static_cast<char>(c);
    }
  }
  // The query is still in its escaped form, since only QueryValues decodes it, so it is appended
  // as it came.
  if (!req.query.empty()) target += "?" + req.query;
  res.status = 301;
  res.Set("Location", target);
  if (req.method == "GET" || req.method == "HEAD") {
    res.Set("Content-Type", "text/html; charset=utf-8");
    res.body = "<a href=\"" + HtmlEscape(target) + "\">Moved Permanently</a>.\n\n";
  }
}

// The error's own text, which can name a path on disk, is not put into the reply.
void OpenFailed(Response& res, const Error& err) {
  if (err.Is(ErrorCode::kNotFound)) return NotFound(res);
  res.status = 500;
  res.Set("Content-Type", "text/plain; charset=utf-8");
  res.body = "500 Internal Server Error\n";
}

// A missing or malformed date, or a file of unknown time, counts as modified, so the client gets
// the content rather than a wrong 304.
bool NotModified(const Request& req, clock::TimePoint mod) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  std::string ims = req.Header("If-Modified-Since");
  if (ims.empty() || mod == clock::TimePoint{}) return false;
  std::time_t t;
  if (!ParseHttpDate(ims, t)) return false;
  return clock::SystemClock::to_time_t(mod) <= t;
}

// Whether the Range header may be honoured: always without If-Range; with it, only when it
// is the file's Last-Modified date exactly. No entity tag is ever given, so a tag never
// matches. A Range that may not be honoured gets the whole file (RFC 9110 §13.1.5).
bool RangeStillValid(const Request& req, clock::TimePoint mod) {
  const std::string condition = req.Header("If-Range");
  if (condition.empty()) return true;
  std::time_t t;
  if (mod == clock::TimePoint{} || !ParseHttpDate(condition, t)) return false;
  return clock::SystemClock::to_time_t(mod) == t;
}

// A decimal count of bytes, digits only (blanks around it allowed); nullopt when malformed
// or beyond 64 bits.
std::optional<std::uint64_t> ByteCount(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::uint64_t v = 0;
  // from_chars takes no sign for an unsigned type, so "+5" and "-5" fail; the check of `end` below
  // also refuses "5x".
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

RangeAnswer ParseRange(std::string_view header, std::size_t size) {
  constexpr std::string_view kUnit = "bytes=";
  // No range, another unit or several ranges: the whole file.
  if (header.substr(0, kUnit.size()) != kUnit || header.find(',') != std::string_view::npos) return {};
  std::string_view spec = header.substr(kUnit.size());
  auto dash = spec.find('-');
  const RangeAnswer refused{RangeKind::kUnsatisfiable, 0, 0};
  if (dash == std::string_view::npos) return refused;
  std::string_view a = spec.substr(0, dash), b = spec.substr(dash + 1);
  bool a_blank = a.find_first_not_of(" \t") == std::string_view::npos;
  bool b_blank = b.find_first_not_of(" \t") == std::string_view::npos;
  if (a_blank) {  // suffix range: the last n bytes
    auto n = b_blank ? std::nullopt : ByteCount(b);
    if (!n || *n == 0 || size == 0) return refused;
    // Asking for more than there is gives the whole file as a part: with size 1000, "bytes=-200"
    // yields 800 to 999 and "bytes=-5000" yields 0 to 999.
    std::uint64_t take = std::min<std::uint64_t>(*n, size);
    return {RangeKind::kPart, size - take, size - 1};
  }
  auto first = ByteCount(a);
  // An empty file has no valid first byte, so it is refused here; past this line size is at least
  // 1 and size - 1 cannot wrap.
  if (!first || *first >= size) return refused;
  std::uint64_t last = size - 1;
  if (!b_blank) {
    auto end = ByteCount(b);
    if (!end || *end < *first) return refused;
    // An end past the file is cut, not refused: "bytes=900-2000" of 1000 bytes gives 900 to 999.
    last = std::min<std::uint64_t>(*end, size - 1);
  }
  return {RangeKind::kPart, *first, last};
}

namespace {

void ServeContent(const Request& req, Response& res, const std::string& name, const OpenedEntry& file) {
  const BodyRef& body = file.content;
  std::string ctype = TypeByExtension(name);
  // Only an unknown extension costs a read of the content.
  if (ctype.empty()) ctype = DetectContentType(body.Peek(512));
  // Set before the 304 test, so that a 304 carries the date as well.
  if (file.mod_time != clock::TimePoint{}) res.Set("Last-Modified", HttpDate(file.mod_time));
  if (NotModified(req, file.mod_time)) {
    res.status = 304;
    return;
  }
  res.Set("Accept-Ranges", "bytes");
  res.Set("Content-Type", ctype);
  const std::uint64_t size = body.length;
  const auto range = RangeStillValid(req, file.mod_time) ? ParseRange(req.Header("Range"), static_cast<std::size_t>(size))
                                                         : RangeAnswer{};
  if (range.kind == RangeKind::kUnsatisfiable) {
    res.status = 416;
    res.Set("Content-Range", "bytes */" + std::to_string(size));
    // Replaces the file's type set above, as the body is now a message and not the file.
    res.Set("Content-Type", "text/plain; charset=utf-8");
    res.body = "invalid range: failed to overlap\n";
    return;
  }
  if (range.kind == RangeKind::kPart) {
    res.status = 206;
    res.Set("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                 std::to_string(size));
    // Both ends are inclusive: 200 to 299 of 1000 bytes sends 100 bytes under "bytes
    // 200-299/1000".
    res.content = body.Part(range.first, range.last);
    return;
  }
  res.status = 200;
  res.content = body;
}

}  // namespace

// The handler holds its own share of the tree, so the tree lives as long as any copy of the
// handler.
Handler FileServer(std::shared_ptr<const FileSystem> fs) {
  return [fs](const Request& req, Response& res) {
    std::string url = req.path.empty() || req.path[0] != '/' ? "/" + req.path : req.path;
    if (url.find('\0') != std::string::npos) return NotFound(res);
    std::string name = CleanPath(url);
    const std::string index = "/index.html";
    // Decided before the tree is asked, so it redirects even when no such page exists. The slash
    // is kept: "/docs/index.html" goes to "/docs/", and "/index.html" to "/".
    if (url.size() >= index.size() && url.compare(url.size() - index.size(), index.size(), index) == 0) {
      return Redirect(req, res, url.substr(0, url.size() - index.size() + 1));
    }
    auto opened = fs->Open(name);
    if (!opened.ok()) return OpenFailed(res, opened.error());
    OpenedEntry entry = std::move(opened.value());
    // A directory must end in a slash, or the browser would resolve the listing's relative links
    // against its parent.
    if (entry.is_dir && url.back() != '/') return Redirect(req, res, url + "/");
    if (!entry.is_dir && url.back() == '/') return Redirect(req, res, url.substr(0, url.size() - 1));
    std::string served_name = name;
    if (entry.is_dir) {
      // The root is already "/", so it is left out to avoid "//index.html".
      std::string idx = (name == "/" ? "" : name) + index;
      auto page = fs->Open(idx);
      // Any failure to open the index page, not only a missing one, falls through to the listing.
      if (page.ok() && !page.value().is_dir) {
        entry = std::move(page.value());
        served_name = idx;
      }
    }
    if (entry.is_dir) {
      auto children = entry.children;
      std::sort(children.begin(), children.end());
      std::string body = "<pre>\n";
      for (const auto& [child, is_dir] : children) {
        std::string shown = child + (is_dir ? "/" : "");
        // Escaped for the URL first, then for HTML: a file "a&b" keeps its "&" in PathEscape and
        // becomes "a&amp;b" in the attribute.
        body += "<a href=\"" + HtmlEscape(PathEscape(shown)) + "\">" + HtmlEscape(shown) + "</a>\n";
      }
      body += "</pre>\n";
      res.status = 200;
      res.Set("Content-Type", "text/html; charset=utf-8");
      res.body = std::move(body);
      return;
    }
    ServeContent(req, res, served_name, entry);
  };
}

Result<OpenedEntry> FilesOnlyFS::Open(const std::string& path) const {
  // The path is cleaned and slash-rooted, so its names cannot climb out of the root; its
  // links are resolved too, and one that leads out of the root reads as missing.
  if (path.find('\0') != std::string::npos) return Error("open: a NUL in the path", ErrorCode::kNotFound);
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(root_, ec);
  if (ec) return Error("open " + path + ": no such folder", ErrorCode::kNotFound);
  // canonical needs the target to exist, and any failure to resolve it is answered as not found.
  const std::filesystem::path target = std::filesystem::canonical(root_ + path, ec);
  if (ec) return Error("open " + path + ": no such file", ErrorCode::kNotFound);
  // Compares whole path components, so with root "/srv/www" the target "/srv/www-old/x" is
  // outside, though its text begins the same way.
  const auto [inRoot, inTarget] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (inRoot != root.end()) return Error("open " + path + ": outside the folder", ErrorCode::kNotFound);
  auto file = OpenFile::Open(target.string());
  if (!file.ok()) return file.error();
  OpenedEntry e;
  // Whole seconds, as HTTP dates carry no fraction. Read before the next line moves the file away.
  e.mod_time = std::chrono::floor<std::chrono::seconds>(file.value()->ModTime());
  e.content = BodyRef::Of(std::move(file.value()));
  return e;
}

}  // namespace vdr::httpd
