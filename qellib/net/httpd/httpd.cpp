#include <utility>  // before Boost.Asio: g++ 12 and std::exchange

#include "qellib/net/httpd/httpd.h"

#include "qellib/platform/socket.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <thread>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/net/httpd/request_reader.h"
#include "qellib/net/httpd/socket_io.h"

namespace vdr::httpd {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::string Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (jsonx::EqualFold(k, name)) return v;
  return "";
}

std::map<std::string, std::vector<std::string>> Request::QueryValues() const {
  std::map<std::string, std::vector<std::string>> out;
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string key = UrlDecode(part.substr(0, eq), true);
    std::string val = eq == std::string_view::npos ? "" : UrlDecode(part.substr(eq + 1), true);
    out[key].push_back(val);
  }
  return out;
}

std::string Request::Query(std::string_view name) const {
  auto all = QueryValues();
  auto it = all.find(std::string(name));
  return it == all.end() || it->second.empty() ? "" : it->second.front();
}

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

void Mux::Handle(const std::string& pattern, Handler h) { Handle(pattern, Route{std::move(h), nullptr, nullptr}); }

void Mux::Handle(const std::string& pattern, Handler h, std::size_t body_limit) {
  Handle(pattern, Route{std::move(h), [body_limit](const Request&) { return body_limit; }, nullptr});
}

void Mux::Handle(const std::string& pattern, Route route) {
  std::lock_guard lk(mu_);
  routes_[pattern] = std::move(route);
}

std::optional<Route> Mux::Find(const std::string& path) const {
  std::lock_guard lk(mu_);
  const std::string* best = nullptr;
  for (const auto& [pattern, r] : routes_) {
    bool hit = pattern == path || (!pattern.empty() && pattern.back() == '/' && path.compare(0, pattern.size(), pattern) == 0);
    if (hit && (!best || pattern.size() > best->size())) best = &pattern;
  }
  if (!best) return std::nullopt;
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

void Mux::Serve(const Request& req, Response& res) const {
  auto h = Match(req.path);
  if (!h) return NotFound(res);
  (*h)(req, res);
}

Mux& DefaultMux() {
  static NoDestroy<Mux> mux;
  return *mux;
}

Server::Server(const Mux& mux, Options opt) : mux_(mux), opt_(opt), acceptor_(io_) {}

Server::~Server() {
  Stop();
  if (serve_thread_.joinable()) serve_thread_.join();
  {
    std::lock_guard lk(acceptor_mu_);
    boost::system::error_code ec;
    acceptor_.close(ec);  // listened but never served
  }
  // Connection threads hold a reference to this server: wait until they are gone.
  for (int k = 0; k < 500 && active_.load() > 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

Status Server::Listen(const std::string& host, int port) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
  if (ec) return Error("listen tcp " + host + ":" + std::to_string(port) + ": " + ec.message());
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.close();
    return Error("listen tcp " + host + ":" + std::to_string(port) + ": bind: " + ec.message());
  }
  port_ = acceptor_.local_endpoint().port();
  return {};
}

Status Server::Serve() {
  Status st = AcceptLoop();
  // The acceptor is closed here, by the thread that accepts on it: closing it from the
  // thread calling Stop() would race with the blocked accept.
  std::lock_guard lk(acceptor_mu_);
  boost::system::error_code ec;
  acceptor_.close(ec);
  return st;
}

Status Server::AcceptLoop() {
  while (!stopping_.load()) {
    auto sock = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    acceptor_.accept(*sock, ec);
    if (stopping_.load()) break;
    if (ec) {
      if (ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument) return Error("accept: " + ec.message());
      // Temporary conditions (no descriptors, aborted handshakes): wait a little and go on.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (opt_.max_connections > 0 && active_.load() >= opt_.max_connections) {
      if (refused_++ == 0)
        qellog::Warnf("HTTP服务 :%d 连接数已达上限 %d，新连接答 503", port_, opt_.max_connections);
      Refuse(*sock);
      continue;
    }
    if (refused_ != 0) {
      qellog::Infof("HTTP服务 :%d 连接数回落，共拒绝 %d 个连接", port_, refused_);
      refused_ = 0;
    }
    {
      std::lock_guard lk(conns_mu_);
      conns_.insert(sock);
    }
    ++active_;
    std::thread([this, sock] {
      ServeConnection(sock);
      {
        std::lock_guard lk(conns_mu_);
        conns_.erase(sock);
      }
      --active_;
    }).detach();
  }
  return Error("http: Server closed", ErrorCode::kClosed);
}

void Server::Refuse(tcp::socket& sock) {
  static const std::string reply =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
      "Content-Length: 24\r\n\r\n503 Service Unavailable\n";
  int fd = sock.native_handle();
  // A fresh socket's send buffer takes the reply at once; a client that is not reading
  // loses nothing it could have read.
  (void)WriteAll(fd, reply, [](std::size_t) { return SteadyClock::now(); });
  DrainBeforeClose(fd, 16 * 1024, std::chrono::milliseconds(0));
  boost::system::error_code ec;
  sock.close(ec);
}

void Server::Start() {
  serve_thread_ = std::thread([this] { (void)Serve(); });
}

void Server::Stop() {
  if (stopping_.exchange(true)) return;
  // Wakes a thread blocked in accept; that thread closes the acceptor on its way out.
  {
    std::lock_guard lk(acceptor_mu_);
    if (acceptor_.is_open()) platform::Shutdown(acceptor_.native_handle());
  }
  boost::system::error_code ec;
  std::lock_guard lk(conns_mu_);
  for (auto& s : conns_) s->shutdown(tcp::socket::shutdown_both, ec);
}

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;

Deadline After(Deadline from, std::chrono::milliseconds d) { return d.count() > 0 ? from + d : kNoDeadline; }

// The rate floor of a body or a reply: after the grace it must have moved min_rate bytes
// per second on average, and it may never stall for longer than the grace (so that bytes
// taken up by the socket buffers at once buy no long stall later).
class Floor {
 public:
  explicit Floor(const Options& opt) : opt_(opt), start_(SteadyClock::now()), last_(start_) {}
  // The bytes moved so far.
  void Moved(std::uint64_t total) {
    if (total > moved_) {
      moved_ = total;
      last_ = SteadyClock::now();
    }
  }
  // The latest time the next byte may move.
  Deadline Next() const {
    if (opt_.min_rate == 0) return kNoDeadline;
    auto owed = std::chrono::milliseconds(static_cast<int64_t>(moved_ * 1000 / opt_.min_rate));
    return std::min(start_ + opt_.rate_grace + owed, last_ + opt_.rate_grace);
  }

 private:
  const Options& opt_;
  Deadline start_;
  Deadline last_;
  std::uint64_t moved_ = 0;
};

// One connection: reads requests under the time-outs and limits, serves them, writes the replies.
class Connection {
 public:
  Connection(const Mux& mux, const Options& opt, tcp::socket& sock, std::string remote)
      : mux_(mux), opt_(opt), sock_(sock), fd_(sock.native_handle()), remote_(std::move(remote)) {}

  enum class Next { kAgain, kClose, kTakenOver };

  // Reads, serves and answers one request.
  // After kTakenOver: hands the socket to the route (a websocket), under none of the time-outs.
  void HandOver() { takeover_(std::move(sock_), std::move(upgraded_)); }

  Next ServeOne(bool first, Deadline accepted) {
    Deadline start = accepted;
    if (!first) {
      if (buf_.size() == 0) {
        if (!WaitReadable(fd_, After(SteadyClock::now(), opt_.idle_timeout))) return Next::kClose;
      }
      start = SteadyClock::now();
    }
    Deadline read_until = std::min(After(start, opt_.read_timeout), After(start, opt_.head_timeout));
    RequestReader reader(opt_.head_limit, opt_.max_header_fields);
    Step st;
    while ((st = reader.Feed(buf_)) == Step::kMore) {
      if (!ReadSome(fd_, buf_, kReadChunk, read_until)) return Next::kClose;
    }
    if (st == Step::kHeadTooLarge) return Refuse(431);
    if (st != Step::kHead) return Refuse(400);

    Request req = reader.Head();
    req.remote = remote_;
    auto route = mux_.Find(req.path);
    std::size_t cap = route && route->body_limit ? route->body_limit(req) : opt_.body_limit;
    if (reader.DeclaredOver(cap)) return TooLarge(route, req);
    reader.SetBodyLimit(cap);

    Floor floor(opt_);
    read_until = After(start, opt_.read_timeout);
    bool continued = false;
    while ((st = reader.Feed(buf_)) == Step::kMore) {
      if (!continued && reader.ExpectsContinue()) {
        continued = true;
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!WriteAll(fd_, kContinue, [&](std::size_t) { return floor.Next(); })) return Next::kClose;
      }
      floor.Moved(reader.BodyBytes());
      if (!ReadSome(fd_, buf_, kReadChunk, std::min(read_until, floor.Next()))) return Next::kClose;
    }
    if (st == Step::kBodyTooLarge) return TooLarge(route, req);
    if (st != Step::kDone) return Refuse(400);

    BeastRequest breq = reader.Release();
    req.body = std::move(breq.body());
    Response res;
    try {
      if (route) route->handler(req, res);
      else NotFound(res);
    } catch (const std::exception& e) {
      qellog::Error(std::string("http handler panics: ") + e.what());
      res = Response{};
      res.status = 500;
      res.body = "Internal Server Error\n";
    }
    if (res.takeover) {
      takeover_ = std::move(res.takeover);
      upgraded_ = std::move(breq);
      return Next::kTakenOver;
    }
    bool keep = breq.keep_alive();
    if (!Write(res, breq.version(), breq.method() == http::verb::head, keep)) return Next::kClose;
    return keep ? Next::kAgain : Next::kClose;
  }

 private:
  using Step = RequestReader::Step;

  // Answers a request the server will not read and ends the connection.
  Next Refuse(int status) {
    Response res;
    res.status = status;
    res.body = std::to_string(status) + " " + StatusText(status) + "\n";
    (void)Write(res, 11, false, false);
    DrainBeforeClose(fd_, 256 * 1024, std::chrono::milliseconds(500));
    return Next::kClose;
  }

  Next TooLarge(const std::optional<Route>& route, const Request& req) {
    if (!route || !route->too_large) return Refuse(413);
    Response res;
    try {
      route->too_large(req, res);
    } catch (const std::exception& e) {
      qellog::Error(std::string("http handler panics: ") + e.what());
      return Refuse(413);
    }
    (void)Write(res, 11, req.method == "HEAD", false);
    DrainBeforeClose(fd_, 256 * 1024, std::chrono::milliseconds(500));
    return Next::kClose;
  }

  bool Write(Response& res, unsigned version, bool head, bool keep_alive) {
    http::response<http::string_body> bres{static_cast<http::status>(res.status), version};
    bool has_type = false;
    for (const auto& [k, v] : res.headers) {
      // A handler's value never ends the header early: line breaks become blanks.
      std::string value = v;
      for (auto& c : value)
        if (c == '\r' || c == '\n') c = ' ';
      bres.set(k, value);
      if (jsonx::EqualFold(k, "Content-Type")) has_type = true;
    }
    if (!has_type && !res.body.empty()) bres.set(http::field::content_type, "text/plain; charset=utf-8");
    bres.keep_alive(keep_alive);
    if (head) {
      bres.content_length(res.body.size());
    } else {
      bres.body() = std::move(res.body);
      if (bres.find(http::field::content_length) == bres.end()) bres.prepare_payload();
    }
    Deadline until = After(SteadyClock::now(), opt_.write_timeout);
    Floor floor(opt_);
    std::size_t written = 0;
    auto deadline = [&](std::size_t now_written) {
      floor.Moved(written + now_written);
      return std::min(until, floor.Next());
    };
    http::response_serializer<http::string_body> sr{bres};
    boost::system::error_code ec;
    bool ok = true;
    while (ok && !sr.is_done()) {
      sr.next(ec, [&](boost::system::error_code& ec2, const auto& buffers) {
        ec2 = {};
        std::size_t n = 0;
        for (auto it = asio::buffer_sequence_begin(buffers); ok && it != asio::buffer_sequence_end(buffers); ++it) {
          asio::const_buffer b = *it;
          ok = WriteAll(fd_, std::string_view(static_cast<const char*>(b.data()), b.size()), deadline);
          if (ok) {
            n += b.size();
            written += b.size();
          }
        }
        sr.consume(n);
      });
      if (ec) ok = false;
    }
    return ok;
  }

  const Mux& mux_;
  const Options& opt_;
  tcp::socket& sock_;
  int fd_;
  std::string remote_;
  boost::beast::flat_buffer buf_;
  std::function<void(tcp::socket, BeastRequest)> takeover_;
  BeastRequest upgraded_;
};

}  // namespace

void Server::ServeConnection(std::shared_ptr<tcp::socket> sock) {
  try {
    Deadline accepted = SteadyClock::now();
    boost::system::error_code ec;
    std::string remote;
    {
      auto ep = sock->remote_endpoint(ec);
      if (!ec) remote = ep.address().to_string() + ":" + std::to_string(ep.port());
    }
    Connection conn(mux_, opt_, *sock, remote);
    auto next = Connection::Next::kAgain;
    for (bool first = true; !stopping_.load() && next == Connection::Next::kAgain; first = false) {
      next = conn.ServeOne(first, accepted);
    }
    if (next == Connection::Next::kTakenOver) {
      {
        std::lock_guard lk(conns_mu_);
        conns_.erase(sock);
      }
      conn.HandOver();
      return;
    }
    {
      // Out of Stop()'s reach before it is closed: Stop() shuts down the sockets it lists.
      std::lock_guard lk(conns_mu_);
      conns_.erase(sock);
    }
    sock->shutdown(tcp::socket::shutdown_both, ec);
    sock->close(ec);
  } catch (const std::exception& e) {
    qellog::Error(std::string("http connection panics: ") + e.what());
  }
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

std::string UrlEncode(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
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
