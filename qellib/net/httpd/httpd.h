// A small HTTP/1.1 server with a route table.
//
// The web console, the REST API and the local broker's websocket bridge all serve routes
// from tables of this kind; the process-wide table (DefaultMux) is shared by the console
// port and the broker's websocket port. Patterns follow the usual mux rules: a pattern
// ending in "/" matches every path below it, any other pattern matches its path exactly,
// and the longest matching pattern wins.
//
// The server reads and writes on an event loop (Boost.Asio and Beast, kept out of this
// header): a connection that is idle, slow or stalled holds its socket, a timer and what
// it has sent so far, never a thread. A complete request is handed to a pool of worker
// threads that grows on demand up to a high cap and shrinks after a second idle, where its
// handler runs; one request at a time per connection.
#pragma once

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

struct Request {
  std::string method;  // "GET"
  unsigned version = 11;  // 10: HTTP/1.0, 11: HTTP/1.1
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

// A connection handed over after an upgrade: its socket's descriptor, in blocking mode as
// accepted, and its address family. The descriptor is closed with this object unless
// Release() has given it away.
class TakenSocket {
 public:
  TakenSocket() = default;
  TakenSocket(int fd, bool ipv6) : fd_(fd), ipv6_(ipv6) {}
  TakenSocket(TakenSocket&& other) noexcept;
  TakenSocket& operator=(TakenSocket&& other) noexcept;
  TakenSocket(const TakenSocket&) = delete;
  TakenSocket& operator=(const TakenSocket&) = delete;
  ~TakenSocket();

  int Native() const { return fd_; }
  bool IPv6() const { return ipv6_; }
  // The descriptor, now the caller's to close; this object keeps none.
  int Release();

 private:
  int fd_ = -1;
  bool ipv6_ = false;
};

// A regular file open for reading; its descriptor is closed with the last reference.
class OpenFile {
 public:
  // Fails with code not-found when the path does not exist, names no regular file or
  // holds a NUL byte; other failures as the system reports them ("open <path>: ...").
  static Result<std::shared_ptr<const OpenFile>> Open(const std::string& path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int Fd() const { return fd_; }
  std::uint64_t Size() const { return size_; }
  std::chrono::system_clock::time_point ModTime() const { return mod_time_; }

 private:
  OpenFile(int fd, std::uint64_t size, std::chrono::system_clock::time_point mod_time)
      : fd_(fd), size_(size), mod_time_(mod_time) {}
  int fd_;
  std::uint64_t size_;
  std::chrono::system_clock::time_point mod_time_;
};

// A reply body written from where it is kept rather than from a copy: bytes shared by
// every reply that serves them, or a byte range of an open file, which goes to the socket
// straight from the file as the socket takes it. A connection then holds no more of the
// body than the socket's own buffer.
struct BodyRef {
  std::shared_ptr<const std::string> bytes;  // in memory, shared
  std::shared_ptr<const OpenFile> file;      // or in a file
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  static BodyRef Of(std::shared_ptr<const std::string> bytes);
  static BodyRef Of(std::shared_ptr<const OpenFile> file);
  bool Set() const { return bytes || file; }
  // The whole of what it refers to (before any range is taken).
  std::uint64_t Size() const;
  // Up to `n` bytes from the start of the range (content sniffing); "" when unreadable.
  std::string Peek(std::size_t n) const;
  // The part [first, last] of the range.
  BodyRef Part(std::uint64_t first, std::uint64_t last) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body instead of `body` (file servers).
  BodyRef content;

  void Set(std::string name, std::string value);
  std::string Get(std::string_view name) const;
  // The body's bytes wherever they are kept (callers that inspect a reply, tests).
  std::string BodyText() const { return content.Set() ? content.Peek(static_cast<std::size_t>(content.length)) : body; }

  // When set, the server hands the connection over after the handler returns (websocket
  // upgrades): nothing is written, and the socket belongs to the callback, which runs on
  // a thread of its own with the request (its head; bytes the client sent after the head
  // are not kept) and may hold that thread for the connection's life.
  std::function<void(TakenSocket sock, const Request& head)> takeover;
};

using Handler = std::function<void(const Request&, Response&)>;

// A route of a table: its handler and what it accepts of a request body.
struct Route {
  Handler handler;
  // The largest body the route reads, chosen from the request head (method, path,
  // headers; no body yet). Unset: the server's Options::body_limit. Called on the
  // server's event loop: it must answer at once, without waiting on anything.
  std::function<std::size_t(const Request& head)> body_limit;
  // Answers a request whose body is over the cap, before any of it is read (on a worker,
  // as handlers run); the connection then closes. Unset: 413 "413 Request Entity Too Large".
  Handler too_large;
  // The handler answers at once from what the process holds (files kept in memory, no
  // peer, no lock held for long): it runs on the event loop, without the hop to a worker
  // and back.
  bool immediate = false;
  // Or only the requests this says so of, from the head (called on the event loop, as
  // body_limit; a route table serving answers from memory beside slow ones).
  std::function<bool(const Request& head)> immediate_for = nullptr;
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
// slow, greedy or malformed client costs one open socket for a bounded time, never a
// thread, nor memory in proportion to what it sends. A websocket handed over after its
// upgrade (Response::takeover) is no longer under any of them. The time-outs run on the
// steady clock (real time: a test's fake clock neither stalls nor rushes them).
inline constexpr int kDefaultWorkers = 512;

struct Options {
  // The head of a request complete within this of the connection, or, on a kept-alive
  // connection, of the first byte of the next request. 0: none.
  std::chrono::milliseconds head_timeout{10'000};
  // The head's bound instead, for a head begun while three quarters of max_connections are
  // open: near the cap, unfinished heads give their places back quickly. 0: head_timeout.
  std::chrono::milliseconds near_cap_head_timeout{1'000};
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
  // Open sockets held at once (connections being read, served, answered or kept alive).
  // Whatever is set, it is kept to this server's share of the process's descriptor budget
  // (qellib/net/fdbudget), from which every socket of the process is drawn (the REST API's
  // server: the share of its use; any other: half the share of theirs). The hosts share
  // it: at the cap a new connection from a host holding less than its fair share (the cap
  // over the hosts holding connections, at least 4) takes the place of the connection that
  // has waited longest for the rest of its request head, or failing that the one idle
  // longest between requests, of the host holding most; a host at or past its fair share
  // may take only the place of its own longest-idle connection, and is otherwise answered
  // 503 and closed. When the descriptor pool is spent, the longest-idle kept-alive
  // connection of the host holding most (of any server) gives way. 0: only the budget.
  int max_connections = 10'000;
  // The server draws first on the descriptors the budget keeps for the REST API alone.
  bool reserved_descriptors = false;
  // Handlers run on at most this many worker threads (started when needed, ended after a
  // second idle), so that handlers waiting on a slow peer leave workers for the others. A
  // request that finds them all busy waits in a queue of queue_limit requests; past it the
  // request is answered 503 and its connection closed.
  int workers = kDefaultWorkers;
  int queue_limit = 256;
  // Threads of the event loop that accepts, reads and writes for every connection.
  int io_threads = 1;
};

class Server {
 public:
  explicit Server(const Mux& mux, Options opt = {});
  // Stops, and waits for the handlers still running.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (port 0 picks one). An empty host, like "0.0.0.0", is every IPv4
  // interface; "::" is every interface, IPv6 and IPv4 alike, where the machine has IPv6
  // (every IPv4 interface where it has not). A port outside 0..65535 fails with "listen
  // tcp: address <port>: invalid port"; other errors as the socket layer reports them. The
  // first Listen of the process raises its soft limit of open files to the hard limit.
  Status Listen(const std::string& host, int port);
  int Port() const;
  // Worker threads alive (busy or idle).
  int Workers() const;
  // Serves until Stop(), then fails with "http: Server closed" (code closed). The calling
  // thread is one of the event loop's threads.
  // Refusals past the open-socket cap are logged once per episode: "HTTP服务 :%d 连接数已达上限 %d，新连接答 503"
  // (or, when the descriptor pool is spent, "HTTP服务 :%d 描述符池已用尽 %d，新连接答 503" with
  // the pool, and past this use's own share "HTTP服务 :%d 打开的描述符已达上限 %d，新连接答 503"),
  // and when a connection is taken again "HTTP服务 :%d 连接数回落，共拒绝 %d 个连接".
  // Requests refused past the workers and their queue likewise: "HTTP服务 :%d 请求数已达上限 %d，新请求答 503"
  // (the workers and the queue together), then "HTTP服务 :%d 请求数回落，共拒绝 %d 个请求".
  Status Serve();
  // Starts Serve() on a thread of its own.
  void Start();
  // Closes the listener and every connection; a running handler finishes, unanswered.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Percent-decoding of a URL path or query component ('+' as space when `plus` is set).
std::string UrlDecode(std::string_view s, bool plus = false);
// Percent-encoding of one path segment or query value.
std::string UrlEncode(std::string_view s);
// The standard reason text of a status code.
std::string StatusText(int status);

}  // namespace vdr::httpd
