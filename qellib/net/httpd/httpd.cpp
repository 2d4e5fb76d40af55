#include <utility>  // before Boost.Asio: g++ 12 and std::exchange

#include "qellib/net/httpd/httpd.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <thread>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"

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

void Mux::Handle(const std::string& pattern, Handler h) {
  std::lock_guard lk(mu_);
  routes_[pattern] = std::move(h);
}

std::optional<Handler> Mux::Match(const std::string& path) const {
  std::lock_guard lk(mu_);
  const std::string* best = nullptr;
  for (const auto& [pattern, h] : routes_) {
    bool hit = pattern == path || (!pattern.empty() && pattern.back() == '/' && path.compare(0, pattern.size(), pattern) == 0);
    if (hit && (!best || pattern.size() > best->size())) best = &pattern;
  }
  if (!best) return std::nullopt;
  return routes_.at(*best);
}

void Mux::Serve(const Request& req, Response& res) const {
  auto h = Match(req.path);
  if (!h) {
    res.status = 404;
    res.Set("Content-Type", "text/plain; charset=utf-8");
    res.Set("X-Content-Type-Options", "nosniff");
    res.body = "404 page not found\n";
    return;
  }
  (*h)(req, res);
}

Mux& DefaultMux() {
  static Mux* mux = new Mux();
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
  return Error("http: Server closed");
}

void Server::Start() {
  serve_thread_ = std::thread([this] { (void)Serve(); });
}

void Server::Stop() {
  if (stopping_.exchange(true)) return;
  // Wakes a thread blocked in accept; that thread closes the acceptor on its way out.
  {
    std::lock_guard lk(acceptor_mu_);
    if (acceptor_.is_open()) ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  }
  boost::system::error_code ec;
  std::lock_guard lk(conns_mu_);
  for (auto& s : conns_) s->shutdown(tcp::socket::shutdown_both, ec);
}

namespace {
void SetTimeout(int fd, int opt, std::chrono::milliseconds d) {
  if (d.count() <= 0) return;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}
}  // namespace

void Server::ServeConnection(std::shared_ptr<tcp::socket> sock) {
  try {
    SetTimeout(sock->native_handle(), SO_RCVTIMEO, opt_.read_timeout);
    SetTimeout(sock->native_handle(), SO_SNDTIMEO, opt_.write_timeout);
    boost::beast::flat_buffer buf;
    boost::system::error_code ec;
    std::string remote;
    {
      auto ep = sock->remote_endpoint(ec);
      if (!ec) remote = ep.address().to_string() + ":" + std::to_string(ep.port());
    }
    while (!stopping_.load()) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(opt_.body_limit);
      http::read(*sock, buf, parser, ec);
      if (ec) break;
      BeastRequest breq = parser.release();
      Request req;
      req.method = std::string(breq.method_string());
      req.target = std::string(breq.target());
      auto qpos = req.target.find('?');
      req.path = UrlDecode(std::string_view(req.target).substr(0, qpos));
      if (qpos != std::string::npos) req.query = req.target.substr(qpos + 1);
      req.body = breq.body();
      req.remote = remote;
      for (const auto& f : breq) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));

      Response res;
      try {
        mux_.Serve(req, res);
      } catch (const std::exception& e) {
        qellog::Error(std::string("http handler panics: ") + e.what());
        res = Response{};
        res.status = 500;
        res.body = "Internal Server Error\n";
      }
      if (res.takeover) {
        {
          std::lock_guard lk(conns_mu_);
          conns_.erase(sock);
        }
        res.takeover(std::move(*sock), std::move(breq));
        return;
      }
      http::response<http::string_body> bres{static_cast<http::status>(res.status), breq.version()};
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
      bool head = breq.method() == http::verb::head;
      bres.keep_alive(breq.keep_alive());
      if (head) {
        bres.content_length(res.body.size());
      } else {
        bres.body() = std::move(res.body);
        if (bres.find(http::field::content_length) == bres.end()) bres.prepare_payload();
      }
      http::write(*sock, bres, ec);
      if (ec || !bres.keep_alive()) break;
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
