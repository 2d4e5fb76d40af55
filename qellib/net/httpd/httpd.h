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

class Mux {
 public:
  void Handle(const std::string& pattern, Handler h);
  // The handler for the path, or nullopt.
  std::optional<Handler> Match(const std::string& path) const;
  // Serves one request: the matched handler, or 404 "404 page not found".
  void Serve(const Request& req, Response& res) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
};

// The process-wide route table.
Mux& DefaultMux();

struct Options {
  std::chrono::milliseconds read_timeout{0};   // 0: none
  std::chrono::milliseconds write_timeout{0};  // 0: none
  std::size_t body_limit = 64 * 1024 * 1024;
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
  // Accepts until Stop(); each connection is served on its own thread.
  Status Serve();
  // Starts Serve() on a thread of its own.
  void Start();
  void Stop();

 private:
  Status AcceptLoop();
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
  std::thread serve_thread_;
};

// Percent-decoding of a URL path or query component ('+' as space when `plus` is set).
std::string UrlDecode(std::string_view s, bool plus = false);
// Percent-encoding of one path segment or query value.
std::string UrlEncode(std::string_view s);
// The standard reason text of a status code.
std::string StatusText(int status);

}  // namespace vdr::httpd
