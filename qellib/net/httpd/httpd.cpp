// The request and reply records, the route table and the URL helpers; the server itself
// is in server.cpp, a connection in connection.cpp.
#include <utility>  // before Boost.Asio: g++ 12 and std::exchange

#include "qellib/net/httpd/httpd.h"

#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <cerrno>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/platform/files.h"
#include "qellib/platform/socket.h"

namespace vdr::httpd {

namespace http = boost::beast::http;

// The first header that matches wins. An absent header and an empty one both give "", and callers
// such as RangeStillValid treat them alike.
std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (jsonx::EqualFold(k, name)) return v;
  return "";
}

// Splits before decoding, so an escaped "&" or "=" stays inside its value. "a=1&&b&a=2" gives a:
// "1", "2" and b: "", the empty piece being skipped.
std::map<std::string, std::vector<std::string>> Request::QueryValues() const {
  std::map<std::string, std::vector<std::string>> out;
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    // Only the first "=" divides: "x=a=b" has the value "a=b". Without one, the whole piece is the
    // key.
    auto eq = part.find('=');
    std::string key = UrlDecode(part.substr(0, eq), true);
    std::string val = eq == std::string_view::npos ? "" : UrlDecode(part.substr(eq + 1), true);
    out[key].push_back(val);
  }
  return out;
}

// Parses the whole query on each call; to read several names, call QueryValues once.
std::string Request::Query(std::string_view name) const {
  auto all = QueryValues();
  auto it = all.find(std::string(name));
  return it == all.end() || it->second.empty() ? "" : it->second.front();
}

// Overwrites the first header of that name in place, keeping its spelling and position, so a later
// Set replaces an earlier one instead of adding a second line.
void Response::Set(std::string name, std::string value) {
  for (auto& [k, v] : headers) {
    if (jsonx::EqualFold(k, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string Response::Get(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (jsonx::EqualFold(k, name)) return v;
  return "";
}

void Mux::Handle(const std::string& pattern, Handler h) { Handle(pattern, Route{std::move(h), nullptr, nullptr, false}); }

void Mux::Handle(const std::string& pattern, Handler h, std::size_t body_limit) {
  Handle(pattern, Route{std::move(h), [body_limit](const Request&) { return body_limit; }, nullptr, false});
}

// Registering a pattern again replaces its route.
void Mux::Handle(const std::string& pattern, Route route) {
  std::lock_guard lk(mu_);
  routes_[pattern] = std::move(route);
}

// The longest matching pattern wins, and a pattern ending in "/" also matches everything below it.
// With "/" and "/api/" registered, "/api/x" goes to "/api/", but "/api" goes to "/". Two different
// matches never have the same length, since both begin the path, so the map's order does not
// matter.
std::optional<Route> Mux::Find(const std::string& path) const {
  std::lock_guard lk(mu_);
  const std::string* best = nullptr;
  for (const auto& [pattern, r] : routes_) {
    bool hit = pattern == path || (!pattern.empty() && pattern.back() == '/' && path.compare(0, pattern.size(), pattern) == 0);
    if (hit && (!best || pattern.size() > best->size())) best = &pattern;
  }
  if (!best) return std::nullopt;
  // Returned as a copy made under the lock, so the handler can run without it while routes are
  // changed.
  return routes_.at(*best);
}

std::optional<Handler> Mux::Match(const std::string& path) const {
  auto r = Find(path);
  if (!r) return std::nullopt;
  return r->handler;
}

void NotFound(Response& res) {
  res.status = 404;
  res.Set("Content-Type", "text/plain; charset=utf-8");
  res.Set("X-Content-Type-Options", "nosniff");
  res.body = "404 page not found\n";
}

// Uses the route's handler alone; a body limit registered with it is not applied here.
void Mux::Serve(const Request& req, Response& res) const {
  auto h = Match(req.path);
  if (!h) return NotFound(res);
  (*h)(req, res);
}

Mux& DefaultMux() {
  static NoDestroy<Mux> mux;
  return *mux;
}

// The source is left at -1, the mark of holding nothing, so only one of the two closes the
// descriptor.
TakenSocket::TakenSocket(TakenSocket&& other) noexcept : fd_(other.fd_), ipv6_(other.ipv6_) { other.fd_ = -1; }

TakenSocket& TakenSocket::operator=(TakenSocket&& other) noexcept {
  // Without this test, assigning an object to itself would close its own descriptor.
  if (this != &other) {
    if (fd_ >= 0) platform::CloseFd(fd_);
    fd_ = other.fd_;
    ipv6_ = other.ipv6_;
    other.fd_ = -1;
  }
  return *this;
}

TakenSocket::~TakenSocket() {
  if (fd_ >= 0) platform::CloseFd(fd_);
}

// Passes ownership to the caller, who must close the descriptor; -1 when there was none.
int TakenSocket::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<std::shared_ptr<const OpenFile>> OpenFile::Open(const std::string& path) {
  int fd = -1;
  platform::FileInfo info;
  int err = platform::OpenForReading(path, fd, info);
  // A directory, or a path that runs through a plain file, counts as not found too, so FileServer
  // answers 404; the other errors become a 500.
  if (err == ENOENT || err == EISDIR || err == ENOTDIR) return Error("open " + path + ": file not found", ErrorCode::kNotFound);
  if (err != 0) return Error("open " + path + ": " + platform::ErrorText(err));
  return std::shared_ptr<const OpenFile>(new OpenFile(fd, static_cast<std::uint64_t>(info.size), info.mod_time));
}

OpenFile::~OpenFile() { platform::CloseFd(fd_); }

BodyRef BodyRef::Of(std::shared_ptr<const std::string> bytes) {
  BodyRef r;
  // The length is taken before the pointer is moved away; a null pointer gives an empty body.
  r.length = bytes ? bytes->size() : 0;
  r.bytes = std::move(bytes);
  return r;
}

BodyRef BodyRef::Of(std::shared_ptr<const OpenFile> file) {
  BodyRef r;
  r.length = file ? file->Size() : 0;
  r.file = std::move(file);
  return r;
}

// The size of the whole source, whereas `length` is that of this part.
std::uint64_t BodyRef::Size() const {
  if (bytes) return bytes->size();
  return file ? file->Size() : 0;
}

std::string BodyRef::Peek(std::size_t n) const {
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, length));
  if (bytes) return bytes->substr(static_cast<std::size_t>(offset), n);
  if (!file) return "";
  std::string out(n, '\0');
  // A short read shortens the result and a failed one gives "", so callers may get fewer than n
  // bytes.
  long got = platform::ReadAt(file->Fd(), out.data(), n, offset);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

// Shares the source and copies no content. Positions count from this part's start, so parts nest:
// bytes 10 to 19 of a part at offset 100 start at 110. Nothing is checked here: the caller must
// keep first <= last < length, as ParseRange does.
BodyRef BodyRef::Part(std::uint64_t first, std::uint64_t last) const {
  BodyRef r = *this;
  r.offset = offset + first;
  r.length = last - first + 1;
  return r;
}

std::string UrlDecode(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t k = 0; k < s.size(); ++k) {
    // An escape that is cut short or not hexadecimal stays as text, so "100%" is unchanged.
    // Decoding is a single pass: "%2541" gives "%41", not "A".
    if (s[k] == '%' && k + 2 < s.size() && hex(s[k + 1]) >= 0 && hex(s[k + 2]) >= 0) {
      out += static_cast<char>(hex(s[k + 1]) * 16 + hex(s[k + 2]));
      k += 2;
    } else if (plus && s[k] == '+') {
      out += ' ';
    } else {
      out += s[k];
    }
  }
  return out;
}

// Stricter than PathEscape: a slash is escaped too. A space becomes "%20", not "+", so UrlDecode
// restores it whatever its `plus` argument.
std::string UrlEncode(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up index the digits correctly: 0xE9 gives 14 and 9, written
  // "%E9".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string StatusText(int status) {
  return std::string(http::obsolete_reason(static_cast<http::status>(status)));
}

}  // namespace vdr::httpd
