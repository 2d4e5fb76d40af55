// A small HTTP/1.1 server with a route table, on Boost.Beast.
//
// The web console, the REST API and the local broker's websocket bridge all serve routes
// from tables of this kind; the process-wide table (DefaultMux) is shared by the console
// port and the broker's websocket port. Patterns follow the usual mux rules: a pattern
// ending in "/" matches every path below it, any other pattern matches its path exactly,
// and the longest matching pattern wins.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "qellib/common/result/result.h"

namespace vdr::httpd {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;

struct Request {
  std::string method;  // "GET"
  std::string target;  // path and query as sent
  std::string path;    // percent-decoded path
  std::string query;   // raw query, without "?"
  std::string body;
  std::string remote;  // peer address "ip:port"
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  // The first query value of that name, decoded, or "".
  std::string Query(std::string_view name) const;
  std::map<std::string, std::vector<std::string>> QueryValues() const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void Set(std::string name, std::string value);
  std::string Get(std::string_view name) const;

  // When set, the server hands the connection over after the handler returns (websocket
  // upgrades): nothing is written, and the socket belongs to the callback.
  std::function<void(boost::asio::ip::tcp::socket, BeastRequest)> takeover;
};

using Handler = std::function<void(const Request&, Response&)>;

// A route of a table: its handler and what it accepts of a request body.
struct Route {
  Handler handler;
  // The largest body the route reads, chosen from the request head (method, path,
  // headers; no body yet). Unset: the server's Options::body_limit.
  std::function<std::size_t(const Request& head)> body_limit;
  // Answers a request whose body is over the cap, before any of it is read; the
  // connection then closes. Unset: 413 "413 Request Entity Too Large".
  Handler too_large;
};

class Mux {
 public:
  void Handle(const std::string& pattern, Handler h);
  // A route that accepts bodies of at most `body_limit` bytes.
  void Handle(const std::string& pattern, Handler h, std::size_t body_limit);
  void Handle(const std::string& pattern, Route route);
  // The handler for the path, or nullopt.
  std::optional<Handler> Match(const std::string& path) const;
  // The route for the path, or nullopt.
  std::optional<Route> Find(const std::string& path) const;
  // Serves one request: the matched handler, or 404 "404 page not found".
  void Serve(const Request& req, Response& res) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Route> routes_;
};

// The answer to a path no route matches: 404 "404 page not found".
void NotFound(Response& res);

// The process-wide route table.
Mux& DefaultMux();

// Limits and time-outs of a server. The defaults hold for every server of the service: a
// slow, greedy or malformed client costs one connection slot for a bounded time, never
// memory in proportion to what it sends. A websocket handed over after its upgrade
// (Response::takeover) is no longer under any of them.
struct Options {
  // The head of a request complete within this of the connection, or, on a kept-alive
  // connection, of the first byte of the next request. 0: none.
  std::chrono::milliseconds head_timeout{10'000};
  // A kept-alive connection waiting for its next request closes after this. 0: none.
  std::chrono::milliseconds idle_timeout{60'000};
  // Bodies and replies move freely for this long, then at no less than min_rate bytes
  // per second on average; neither may stall for longer than this. min_rate 0: no floor.
  std::chrono::milliseconds rate_grace{10'000};
  std::size_t min_rate = 16 * 1024;
  // The whole request from its first byte, and the whole reply once writing starts (not
  // the handler's work). 0: none.
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds write_timeout{0};
  // The body cap of routes that declare none.
  std::size_t body_limit = 1024 * 1024;
  // A larger head, or one with more fields, is answered 431 and the connection closed.
  std::size_t head_limit = 16 * 1024;
  std::size_t max_header_fields = 100;
  // Connections served at once (each holds one thread); past it a new connection is
  // answered 503 and closed. 0: no cap.
  int max_connections = 256;
};

class Server {
 public:
  explicit Server(const Mux& mux, Options opt = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (port 0 picks one). Error text as the socket layer reports it.
  Status Listen(const std::string& host, int port);
  int Port() const { return port_; }
  // Accepts until Stop(), then fails with "http: Server closed" (code closed); each
  // connection is served on its own thread.
  // Refusals past the connection cap are logged once per episode: "HTTP服务 :%d 连接数已达上限 %d，新连接答 503",
  // and when a connection is taken again "HTTP服务 :%d 连接数回落，共拒绝 %d 个连接".
  Status Serve();
  // Starts Serve() on a thread of its own.
  void Start();
  void Stop();

 private:
  Status AcceptLoop();
  // Answers 503 on a connection past the cap and closes it, without a thread.
  void Refuse(boost::asio::ip::tcp::socket& sock);
  void ServeConnection(std::shared_ptr<boost::asio::ip::tcp::socket> sock);

  const Mux& mux_;
  Options opt_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::mutex acceptor_mu_;  // Stop() against the accepting thread closing the acceptor
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex conns_mu_;
  std::set<std::shared_ptr<boost::asio::ip::tcp::socket>> conns_;
  std::atomic<int> active_{0};
  uint64_t refused_ = 0;  // connections refused in the current episode (accepting thread only)
  std::thread serve_thread_;
};

// Percent-decoding of a URL path or query component ('+' as space when `plus` is set).
std::string UrlDecode(std::string_view s, bool plus = false);
// Percent-encoding of one path segment or query value.
std::string UrlEncode(std::string_view s);
// The standard reason text of a status code.
std::string StatusText(int status);

}  // namespace vdr::httpd
