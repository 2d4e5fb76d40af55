/*
 * Answers HTTP requests from a table of routes and keeps each parsed request for a test to look
 * at. An accept thread hands each connection to a thread of its own, where ServeConnection records
 * the request, applies a matching script and otherwise asks Serve. Serve tries the routes, then
 * the path below a service prefix, then the operation handlers, and ends in a 404. Routes,
 * operations, scripts and recorded requests share mu_, while sockets and threads have their own
 * mutex. Stop wakes and joins the threads, so the destructor calls it before the members go.
 */
#include "tools/fakecloud/fakecloud.h"

#include <sys/socket.h>

#include <cstring>
#include <utility>  // before Boost.Asio (g++ 12 and std::exchange)

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "qellib/common/settings/settings.h"

namespace vdr::fakecloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// The sizes are compared first so that std::equal cannot run past b, and the casts are needed
// because tolower is undefined for negative char values.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Turns "%2F" into "/" and keeps a "%" that is not followed by two hex digits, so "50%" stays as
// it is. plus is set for query text, where "+" means a space, and unset for paths, where it is an
// ordinary character.
std::string Decode(std::string_view s, bool plus) {
  std::string out;
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k] == '%' && k + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[k + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[k + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(k + 1, 2)), nullptr, 16)));
      k += 2;
    } else if (plus && s[k] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[k]);
    }
  }
  return out;
}

bool PatternMatches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

std::string ReadWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Reply NotFound(const std::string& what) {
  return Reply{404, EnvelopeText(404, "null", "fakecloud: no route " + what)};
}

constexpr const char* kOperatingPath = "/api/k7/operating";

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  // The first header of that name wins; nullopt tells a missing header from an empty one.
  for (const auto& [k, v] : headers)
    if (EqualFold(k, name)) return v;
  return std::nullopt;
}

// Splits first and decodes afterwards, so an encoded "&" stays inside its value. For "a=1&b=x+y"
// the name b gives "x y". The first match wins, and a missing name gives "" just as a name without
// a value does.
std::string RecordedRequest::Query(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    auto eq = part.find('=');
    if (Decode(part.substr(0, eq), true) == name)
      return eq == std::string_view::npos ? "" : Decode(part.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return "";
}

// data_json goes in unchanged and so must be valid JSON text itself, while msg is plain text that
// is quoted and escaped here. Code 200 with "null" and "ok" gives
// {"code":200,"data":null,"msg":"ok"}.
std::string EnvelopeText(int code, const std::string& data_json, const std::string& msg) {
  return "{\"code\":" + std::to_string(code) + ",\"data\":" + data_json + ",\"msg\":" + nlohmann::json(msg).dump() +
         "}";
}

struct FakeCloud::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  // Guards open_fds and conn_threads, which the accept thread, the connection threads and Stop
  // share.
  std::mutex conns_mu;
  std::set<int> open_fds;
  std::vector<std::thread> conn_threads;

  static void ServeConnection(FakeCloud& self, tcp::socket& sock);
};

FakeCloud::FakeCloud() : impl_(std::make_unique<Impl>()) {}
FakeCloud::~FakeCloud() { Stop(); }

std::string FakeCloud::Key(const std::string& method, const std::string& pattern) { return method + " " + pattern; }

// Derives each route from the file's path below dir: "api/user.POST.json" answers POST /api/user,
// "api/list.json" answers GET /api/list, and "operating/12.json" becomes the reply to operation
// 12. The contents are read now, so a later edit of a file shows only after another load.
Status FakeCloud::LoadVenue(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Error("fakecloud: no venue directory " + dir);
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return Error("fakecloud: " + ec.message());
    if (!it->is_regular_file() || it->path().extension() != ".json") continue;
    std::string rel = fs::relative(it->path(), dir).generic_string();
    rel.resize(rel.size() - 5);  // ".json"
    std::string method = "GET";
    auto dot = rel.rfind('.');
    auto slash = rel.rfind('/');
    // The dot counts only in the last segment, so a directory name with a dot stays whole. A
    // suffix that is not one of the four methods remains part of the path: "v1.2.json" serves GET
    // /v1.2.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      std::string m = rel.substr(dot + 1);
      if (m == "GET" || m == "POST" || m == "PUT" || m == "DELETE") {
        method = m;
        rel.resize(dot);
      }
    }
    std::string body = ReadWhole(it->path());
    if (rel.starts_with("operating/")) {
      const std::string code = rel.substr(10);
      // Only a name made of digits is an operation; another name below operating/ falls through
      // and becomes an ordinary route.
      if (!code.empty() && std::all_of(code.begin(), code.end(), ::isdigit)) {
        HandleOperation(std::stoi(code), [body](const RecordedRequest&, const std::string&) { return Reply{200, body}; });
        continue;
      }
    }
    // A last segment "_any" stands for every path below its directory.
    std::string pattern = "/" + rel;
    if (pattern.ends_with("/_any")) pattern.replace(pattern.size() - 4, 4, "*");
    SetRoute(method, pattern, Reply{200, body});
  }
  return {};
}

void FakeCloud::SetRoute(const std::string& method, const std::string& pattern, Reply reply) {
  Handle(method, pattern, [reply](const RecordedRequest&) { return reply; });
}

void FakeCloud::SetJSON(const std::string& method, const std::string& pattern, const std::string& body, int status) {
  SetRoute(method, pattern, Reply{status, body});
}

void FakeCloud::Handle(const std::string& method, const std::string& pattern, Handler h) {
  std::lock_guard lock(mu_);
  // Assigning replaces a handler with the same key, which is how a later venue overrides an
  // earlier one.
  routes_[Key(method, pattern)] = std::move(h);
}

void FakeCloud::HandleOperation(int code, OperationHandler h) {
  std::lock_guard lock(mu_);
  operations_[code] = std::move(h);
}

// Each matching request uses up one of times; with 0 or less the count never runs out, and the
// failure lasts until it is replaced or the scripts are cleared. A delay or hang set for the same
// key stays in force.
void FakeCloud::Fail(const std::string& method, const std::string& pattern, Reply reply, int times) {
  std::lock_guard lock(mu_);
  auto& s = scripts_[Key(method, pattern)];
  s.fail = std::move(reply);
  s.fail_times = times;
}

void FakeCloud::Delay(const std::string& method, const std::string& pattern, std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  scripts_[Key(method, pattern)].delay = d;
}

// A matching request gets no answer: its connection is held until Stop.
void FakeCloud::Hang(const std::string& method, const std::string& pattern) {
  std::lock_guard lock(mu_);
  scripts_[Key(method, pattern)].hang = true;
}

void FakeCloud::ClearScripts() {
  std::lock_guard lock(mu_);
  scripts_.clear();
}

// The longest matching pattern of the method wins, an exact one before any prefix.
template <class Map>
static auto FindBest(Map& m, const std::string& method, const std::string& path) -> decltype(m.begin()) {
  // Keys have the form "GET /api/user", so a plain lookup settles the exact match before the scan
  // for prefixes.
  auto exact = m.find(method + " " + path);
  if (exact != m.end()) return exact;
  auto best = m.end();
  std::size_t best_len = 0;
  const std::string prefix = method + " ";
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (!it->first.starts_with(prefix)) continue;
    const std::string pattern = it->first.substr(prefix.size());
    if (PatternMatches(pattern, path) && pattern.size() >= best_len) {
      best = it;
      best_len = pattern.size();
    }
  }
  return best;
}

std::optional<Handler> FakeCloud::Find(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = FindBest(routes_, method, path);
  if (it == routes_.end()) return std::nullopt;
  // Returns a copy, so the handler runs after the lock is released and may call back into this
  // object.
  return it->second;
}

FakeCloud::Script FakeCloud::TakeScript(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = FindBest(scripts_, method, path);
  if (it == scripts_.end()) return {};
  // Copied before the count goes down, so the request that uses up the last failure still gets it:
  // with times = 1 the copy holds the reply while the stored one is reset.
  Script now = it->second;
  if (it->second.fail) {
    if (it->second.fail_times > 0 && --it->second.fail_times == 0) it->second.fail.reset();
  }
  return now;
}

Reply FakeCloud::ServeOperation(const RecordedRequest& req) {
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  const nlohmann::json* type = nullptr;
  const nlohmann::json* value = nullptr;
  if (body.is_object()) {
    for (auto it = body.begin(); it != body.end(); ++it) {
      // Keys are compared without regard to case, so "OperationType" is accepted too.
      if (EqualFold(it.key(), "operationType")) type = &it.value();
      if (EqualFold(it.key(), "operationValue")) value = &it.value();
    }
  }
  if (type == nullptr || !type->is_number_integer())
    return Reply{400, EnvelopeText(400, "null", "fakecloud: operation request without operationType")};
  const int code = type->get<int>();
  // Copied out under the lock and called after it, so a handler may itself use functions that
  // lock.
  OperationHandler h;
  {
    std::lock_guard lock(mu_);
    auto it = operations_.find(code);
    if (it != operations_.end()) h = it->second;
  }
  if (!h) {
    const std::string text = "fakecloud: no reply for operation " + std::to_string(code);
    // The HTTP status and the envelope's code both stay 200; the failure shows only in resultCode
    // inside the data.
    return Reply{200, EnvelopeText(200, nlohmann::json{{"resultCode", 400},
                                                       {"errorCode", 200},
                                                       {"errorCodeDes", ""},
                                                       {"resultCodeDes", text}}
                                            .dump())};
  }
  // A missing value, or one that is not a string, reaches the handler as "".
  return h(req, value != nullptr && value->is_string() ? value->get<std::string>() : std::string());
}

constexpr const char* kBaseMark = "{{base}}";

// The services a venue reaches under the cloud base address (the base followed by the
// service's path) are served here at the root as well: a path under one of them that no
// route names is answered as the rest of the path.
static std::string BelowServicePath(const std::string& path) {
  // The slash after the prefix is required, so a longer name that merely starts the same is left
  // alone: with a prefix "/svc", "/svc/api/x" becomes "/api/x" and "/svcs/x" stays. An unchanged
  // result tells Serve that no prefix applied.
  for (const char* service : {settings::kAuxiliaryPath, settings::kFennPath, settings::kReceptionPath}) {
    const std::string prefix = service;
    if (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/')
      return path.substr(prefix.size());
  }
  return path;
}

Reply FakeCloud::Serve(const RecordedRequest& req) {
  auto h = Find(req.method, req.path);
  // A route that names the full path goes first. The recursion ends because each round shortens
  // the path, and it works on a copy, so the recorded request keeps the path as sent.
  if (!h && BelowServicePath(req.path) != req.path) {
    RecordedRequest below = req;
    below.path = BelowServicePath(req.path);
    return Serve(below);
  }
  // Reached only when no route matches, so a route set for this path hides the operation handlers.
  if (!h && req.method == "POST" && req.path == kOperatingPath) return ServeOperation(req);
  if (!h) return NotFound(req.method + " " + req.path);
  // An exception from a route's handler becomes a 500 reply; if it left the connection's thread it
  // would end the process.
  try {
    Reply r = (*h)(req);
    // A fixture names the cloud's own addresses as "{{base}}" (the port is known only once
    // the server listens).
    for (auto pos = r.body.find(kBaseMark); pos != std::string::npos; pos = r.body.find(kBaseMark, pos))
      r.body.replace(pos, std::strlen(kBaseMark), BaseURL());
    return r;
  } catch (const std::exception& e) {
    return Reply{500, EnvelopeText(500, "null", std::string("fakecloud: handler failed: ") + e.what())};
  }
}

void FakeCloud::WaitWhileRunning() {
  std::unique_lock lock(mu_);
  stop_cv_.wait(lock, [this] { return stopping_; });
}

Status FakeCloud::Start(const std::string& host, int port) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  if (ec) return Error("fakecloud: bad address " + host);
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  auto& acc = impl_->acceptor;
  acc.open(ep.protocol(), ec);
  // Each step runs only if the ones before it worked, so ec keeps the first error. The address
  // reuse option has to be set before bind to have an effect.
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error("fakecloud: listen " + host + ":" + std::to_string(port) + ": " + ec.message());
  // Read back from the socket because port 0 lets the system choose; BaseURL depends on the real
  // number.
  port_ = acc.local_endpoint().port();
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }
  impl_->accept_thread = std::thread([this] {
    for (;;) {
      boost::system::error_code aec;
      tcp::socket sock(impl_->io);
      impl_->acceptor.accept(sock, aec);
      {
        // Tested before aec because the shutdown in Stop reaches this thread as a failed accept,
        // which would otherwise be retried.
        std::lock_guard lock(mu_);
        if (stopping_) return;
      }
      if (aec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // e.g. out of descriptors
        continue;
      }
      // Held over both steps, so Stop finds the descriptor and its thread together. The descriptor
      // is read before the socket is moved into the thread.
      std::lock_guard lock(impl_->conns_mu);
      const int fd = sock.native_handle();
      impl_->open_fds.insert(fd);
      impl_->conn_threads.emplace_back([this, s = std::move(sock), fd]() mutable {
        Impl::ServeConnection(*this, s);
        // Erased before the close and under the lock: once closed, the number can be given to a
        // new connection, and Stop would then shut down the wrong one.
        std::lock_guard l(impl_->conns_mu);
        impl_->open_fds.erase(fd);
        boost::system::error_code cec;
        s.close(cec);
      });
    }
  });
  return {};
}

void FakeCloud::Impl::ServeConnection(FakeCloud& self, tcp::socket& sock) {
  namespace http = beast::http;
  // Lives outside the loop because a read may already fetch the start of the next request; the
  // parser is new each time, since it takes a single message.
  beast::flat_buffer buf;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    boost::system::error_code ec;
    http::read(sock, buf, parser, ec);
    if (ec) return;
    auto& in = parser.get();

    RecordedRequest req;
    req.method = std::string(in.method_string());
    req.target = std::string(in.target());
    auto q = req.target.find('?');
    // "/a%20b?x=1" gives the path "/a b" and the query "x=1". The query stays encoded here because
    // Query decodes its parts after splitting.
    req.path = Decode(req.target.substr(0, q), false);
    req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& f : in) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req.body = in.body();
    {
      // Recorded before the scripts apply, so a test can see a request that is then delayed,
      // failed or left hanging.
      std::lock_guard lock(self.mu_);
      self.requests_.push_back(req);
    }

    // Looked up with the path as sent, before a service prefix is taken off, so a script has to
    // match the full path. A hang comes first, while a delay and a failure can combine.
    Script script = self.TakeScript(req.method, req.path);
    if (script.hang) {
      self.WaitWhileRunning();
      return;
    }
    if (script.delay.count() > 0) {
      std::unique_lock lock(self.mu_);
      // Waits on the condition instead of sleeping, so Stop need not sit out the delay; true means
      // stopping, and the connection ends without a reply.
      if (self.stop_cv_.wait_for(lock, script.delay, [&] { return self.stopping_; })) return;
    }
    Reply reply = script.fail ? *script.fail : self.Serve(req);

    http::response<http::string_body> out{static_cast<http::status>(reply.status), in.version()};
    out.set(http::field::server, "fakecloud");
    out.set(http::field::content_type, reply.content_type);
    out.keep_alive(in.keep_alive());
    out.body() = std::move(reply.body);
    // Sets Content-Length from the body, so it follows the assignment.
    out.prepare_payload();
    http::write(sock, out, ec);
    if (ec || !out.keep_alive()) return;
  }
}

// The order is fixed: set the flag, wake waiting requests, end the accept thread, then end the
// connections. With the accept thread joined first, no connection can be added after the list is
// taken.
void FakeCloud::Stop() {
  {
    std::lock_guard lock(mu_);
    // A repeated call, such as the destructor's after an explicit Stop, returns here.
    if (stopping_ && !impl_->accept_thread.joinable()) return;
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (impl_->acceptor.is_open()) {
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  }
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  boost::system::error_code ec;
  // Closed only after the join, since the accept thread uses the acceptor until then; the shutdown
  // above merely wakes it.
  impl_->acceptor.close(ec);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->conns_mu);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    // Moved out so that the joins happen without the lock: each connection thread takes it on its
    // way out, and joining while holding it would deadlock.
    threads.swap(impl_->conn_threads);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

std::string FakeCloud::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> FakeCloud::Requests() const {
  // Returns a copy, so the caller can walk the list while connections go on adding to it.
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeCloud::Requests(const std::string& method, const std::string& path) const {
  // Compares the decoded path without its query, exactly; a "*" is not a pattern here.
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

int FakeCloud::Count(const std::string& method, const std::string& path) const {
  return static_cast<int>(Requests(method, path).size());
}

void FakeCloud::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

}  // namespace vdr::fakecloud
