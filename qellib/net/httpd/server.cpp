// The server: the listener and its accept loop on the event loop, the count of open
// sockets under its cap, shared by the hosts through a ledger of what each holds, the
// registry of connections (for Stop), per host the lists of connections waiting for the
// rest of a head and of idle ones (where room comes from at the cap), and the worker pool
// with its bounded queue.
#include <utility>  // before Boost.Asio: g++ 12 and std::exchange

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "qellib/common/qellog/fault.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/httpd/connection.h"
#include "qellib/net/httpd/httpd.h"
#include "qellib/net/fdbudget/fdbudget.h"
#include "qellib/net/hostshare/ledger.h"
#include "qellib/platform/socket.h"
#include "qellib/tools/pool/pool.h"

namespace vdr::httpd {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

class Server::Impl final : public ConnectionHost {
 public:
  Impl(const Mux& mux, Options opt)
      : mux_(mux),
        opt_(opt),
        use_(opt.reserved_descriptors ? fdbudget::Use::kRest : fdbudget::Use::kHttp),
        acceptor_(asio::make_strand(io_)),
        retry_(acceptor_.get_executor()),
        workers_(std::make_unique<pool::Pool>(pool::Options{std::max(1, opt.workers), std::chrono::seconds(1)})) {}

  ~Impl() {
    if (reclaimer_ != 0) fdbudget::RemoveReclaimer(reclaimer_);
    Stop();
    if (serve_thread_.joinable()) serve_thread_.join();
    workers_.reset();  // waits for the handlers still running
    dying_ = true;     // connections dropped with the event loop below count nothing
    fdbudget::Give(use_, open_.load());
    error_code ec;
    acceptor_.close(ec);
  }

  Status Listen(const std::string& host, int port);
  Status Serve();
  void Start() {
    serve_thread_ = std::thread([this] { (void)Serve(); });
  }
  void Stop();
  int Port() const { return port_.load(); }
  int Workers() const { return workers_->Running(); }

  const Mux& Routes() const override { return mux_; }
  const Options& Limits() const override { return opt_; }
  bool Submit(std::function<void()> job) override;
  void WentIdle(Connection& conn) override;
  void Woke(Connection& conn) override;
  void HeadBegun(Connection& conn) override;
  void HeadEnded(Connection& conn) override;
  bool NearCap() const override { return open_.load() >= cap_ - cap_ / 4; }
  void Released(Connection& conn) override;

 private:
  void Accept();
  void Accepted(tcp::socket sock);
  // A list of connections through one of their links, under the lock.
  struct List {
    Connection::Link Connection::*link;
    Connection* first = nullptr;
    Connection* last = nullptr;
    void Append(Connection& conn);
    void Remove(Connection& conn);
  };
  // A host's connections that may give way, each list the longest-waiting first.
  struct Waiting {
    List heading{&Connection::wait_link};  // for the rest of a request head
    List idle{&Connection::wait_link};     // between requests
  };
  // Under the lock: marks for closing the first connection of `list` that can still be
  // evicted, taking it off; the caller posts its Close. None when there is none.
  static std::shared_ptr<Connection> EvictFirst(List& list);
  // Under the lock: a place for a connection of `host` at the cap, taken from the host the
  // ledger names (or, when that one has nothing to give, the next above its fair share); a
  // host past its fair share only from its own idle connections. None: refused.
  std::shared_ptr<Connection> MakeRoom(const std::string& host, const hostshare::Verdict& v);
  // Under the lock: the waiting lists of the connection's host.
  static Waiting& WaitingOf(Connection& conn) { return *static_cast<Waiting*>(conn.host_slot); }
  // Puts the connection on one of its host's lists, or takes it off.
  void Enlist(Connection& conn, List Waiting::*list, bool on);
  // The descriptor pool's reclaimer: what the host holding most of those with an idle
  // connection holds, and closing that host's longest-idle one.
  long MostWithIdle();
  bool CloseMostIdle();
  // Answers 503 on a connection past the cap and closes it at once.
  void Refuse(tcp::socket& sock);
  void RunLoop();
  void RequestRefused(int bound);
  void RequestTaken();

  const Mux& mux_;
  const Options opt_;
  const fdbudget::Use use_;  // what the descriptor budget counts its sockets as
  int cap_ = 0;  // open sockets; 0: none
  std::atomic<bool> dying_{false};
  std::atomic<int> port_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> serving_{false};

  // The open sockets and their connections, what each host holds of the cap and its
  // connections that may give way, under mu_.
  std::atomic<int> open_{0};
  std::mutex mu_;
  List open_list_{&Connection::open_link};
  hostshare::Ledger ledger_{0, kHostFloor};
  std::unordered_map<std::string, Waiting> waiting_;
  uint64_t refused_connections_ = 0;  // in the current episode (the acceptor's strand only)
  int reclaimer_ = 0;                 // its id with the descriptor budget
  // The least fair share of a host, however many hosts hold connections.
  static constexpr int64_t kHostFloor = 4;

  // Requests running or waiting for a worker, and the refusals past them.
  std::atomic<int> pending_{0};
  std::mutex refusals_mu_;
  uint64_t refused_requests_ = 0;  // in the current episode
  std::atomic<bool> refusing_{false};

  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;  // a new accept after a passing failure
  std::thread serve_thread_;
  std::unique_ptr<pool::Pool> workers_;
};

Status Server::Impl::Listen(const std::string& host, int port) {
  if (auto st = platform::CheckListenPort(port); !st.ok()) return st;
  // The REST API's server holds its use's share; the others (console, websocket port) half of
  // theirs each, so that one full port leaves the other served.
  const long share = use_ == fdbudget::Use::kRest ? fdbudget::Share(use_) : fdbudget::Share(use_) / 2;
  cap_ = static_cast<int>(opt_.max_connections > 0 ? std::min<long>(opt_.max_connections, share) : share);
  const std::string where = "listen tcp " + host + ":" + std::to_string(port) + ": ";
  error_code ec;
  auto addr = asio::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
  if (ec) return Error(where + ec.message());
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  const bool any = addr.is_v6() && addr.to_v6().is_unspecified();
  acceptor_.open(ep.protocol(), ec);
  if (ec && any) {  // no IPv6 on this machine: every IPv4 interface
    ep = tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port));
    ec = {};
    acceptor_.open(ep.protocol(), ec);
  } else if (!ec && any) {
    acceptor_.set_option(asio::ip::v6_only(false), ec);
  }
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) {
    while (acceptor_.bind(ep, ec), ec && platform::BindAgain(ec.value())) {
    }
  }
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor_.close(ignored);
    return Error(where + "bind: " + ec.message());
  }
  port_ = acceptor_.local_endpoint(ec).port();
  {
    std::lock_guard lk(mu_);
    ledger_ = hostshare::Ledger(cap_, std::min<int64_t>(kHostFloor, std::max(1, cap_)));
  }
  if (reclaimer_ == 0)
    reclaimer_ = fdbudget::AddReclaimer({[this] { return MostWithIdle(); }, [this] { return CloseMostIdle(); }});
  return {};
}

Status Server::Impl::Serve() {
  if (!acceptor_.is_open() && !stopping_.load()) return Error("accept: Bad file descriptor");
  if (stopping_.load() || serving_.exchange(true)) return Error("http: Server closed", ErrorCode::kClosed);
  asio::dispatch(acceptor_.get_executor(), [this] { Accept(); });
  std::vector<std::thread> more;
  for (int k = 1; k < opt_.io_threads; ++k) more.emplace_back([this] { RunLoop(); });
  RunLoop();
  for (auto& t : more) t.join();
  return Error("http: Server closed", ErrorCode::kClosed);
}

// Runs the event loop until it has nothing left to do (after Stop); a fault in a
// completion is logged and the loop goes on.
void Server::Impl::RunLoop() {
  for (;;) {
    try {
      io_.run();
      return;
    } catch (const std::exception& e) {
      qellog::Fault(std::string("http connection panics: ") + e.what());
    }
  }
}

void Server::Impl::Stop() {
  if (stopping_.exchange(true)) return;
  asio::post(acceptor_.get_executor(), [this] {
    error_code ec;
    retry_.cancel();
    acceptor_.close(ec);
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lk(mu_);
      for (Connection* c = open_list_.first; c; c = c->open_link.next)
        if (auto held = c->weak_from_this().lock()) open.push_back(std::move(held));
    }
    for (auto& c : open) asio::post(c->Executor(), [c] { c->Close(); });
  });
}

void Server::Impl::Accept() {
  // A connection's completions run one at a time: on the loop's one thread, or on a strand
  // of its own when the loop has more.
  const asio::any_io_executor ex =
      opt_.io_threads > 1 ? asio::any_io_executor(asio::make_strand(io_)) : asio::any_io_executor(io_.get_executor());
  acceptor_.async_accept(ex, [this](const error_code& ec, tcp::socket sock) {
    if (stopping_.load()) {
      error_code ignored;
      sock.close(ignored);
      return;
    }
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;
      // Passing conditions (no descriptors, aborted handshakes): wait a little and go on.
      retry_.expires_after(std::chrono::milliseconds(5));
      retry_.async_wait([this](const error_code& wec) {
        if (!wec && !stopping_.load()) Accept();
      });
      return;
    }
    Accepted(std::move(sock));
    Accept();
  });
}

namespace {

// The host a peer's connections are charged to: its address; an IPv6 one as its /64 (one
// machine may hold many of it), an IPv4 peer of a dual-stack listener as a.b.c.d.
std::string HostOf(asio::ip::address addr) {
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  if (!addr.is_v6()) return addr.to_string();
  auto bytes = addr.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace

void Server::Impl::Accepted(tcp::socket sock) {
  error_code ec;
  const tcp::endpoint ep = sock.remote_endpoint(ec);
  std::string peer, remote;
  if (!ec) {
    auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
    peer = HostOf(addr);
    remote = addr.to_string() + ":" + std::to_string(ep.port());
  }
  // At the cap the hosts' ledger says who gives way; under it the descriptor budget may
  // still refuse (the pool spent), after the idle web connections have given way.
  using Kind = hostshare::Verdict::Kind;
  std::shared_ptr<Connection> victim;
  hostshare::Verdict verdict;
  {
    std::lock_guard lk(mu_);
    verdict = ledger_.Ask(peer);
    if (verdict.kind != Kind::kTake) victim = MakeRoom(peer, verdict);
    if (verdict.kind == Kind::kTake || victim) ledger_.Charge(peer, 1);
  }
  bool room = victim != nullptr;
  if (victim) {
    asio::post(victim->Executor(), [victim] { victim->Close(); });
    fdbudget::Take(use_, 1, true);  // in the place of the one being closed
  } else if (verdict.kind == Kind::kTake) {
    room = fdbudget::Admit(use_, sock.native_handle(), "");
    // Past this use's own share: an idle connection of this server gives way.
    if (!room && CloseMostIdle()) room = fdbudget::Take(use_, 1, true);
    if (!room) {
      std::lock_guard lk(mu_);
      ledger_.Charge(peer, -1);
      if (ledger_.Held(peer) == 0) waiting_.erase(peer);
    }
  }
  if (!room) {
    if (refused_connections_++ == 0) {
      if (verdict.kind != Kind::kTake)
        qellog::Warnf("HTTP服务 :%d 连接数已达上限 %d，新连接答 503", Port(), cap_);
      else if (fdbudget::PoolSpent())
        qellog::Warnf("HTTP服务 :%d 描述符池已用尽 %d，新连接答 503", Port(), fdbudget::Pool());
      else
        qellog::Warnf("HTTP服务 :%d 打开的描述符已达上限 %d，新连接答 503", Port(), fdbudget::Share(use_));
    }
    Refuse(sock);
    return;
  }
  if (refused_connections_ != 0) {
    qellog::Infof("HTTP服务 :%d 连接数回落，共拒绝 %d 个连接", Port(), refused_connections_);
    refused_connections_ = 0;
  }
  ++open_;
  auto conn = std::make_shared<Connection>(*this, std::move(sock), peer, std::move(remote));
  {
    std::lock_guard lk(mu_);
    open_list_.Append(*conn);
    conn->host_slot = &waiting_[peer];  // stays while the host holds a connection (the map's nodes do not move)
  }
  asio::dispatch(conn->Executor(), [conn] { conn->Start(); });
}

std::shared_ptr<Connection> Server::Impl::EvictFirst(List& list) {
  // One that has woken or ended its head meanwhile is about to leave the list: the next one then.
  while (Connection* first = list.first) {
    list.Remove(*first);
    auto held = first->weak_from_this().lock();  // none: it is being destroyed
    if (held && held->Evict()) return held;
  }
  return nullptr;
}

std::shared_ptr<Connection> Server::Impl::MakeRoom(const std::string& host, const hostshare::Verdict& v) {
  auto from = [&](const std::string& h, bool heads) -> std::shared_ptr<Connection> {
    auto it = waiting_.find(h);
    if (it == waiting_.end()) return nullptr;
    if (heads)
      if (auto c = EvictFirst(it->second.heading)) return c;
    return EvictFirst(it->second.idle);
  };
  if (v.kind == hostshare::Verdict::Kind::kRefuse) return from(host, false);
  if (auto c = from(v.from, true)) return c;
  for (const auto& h : ledger_.AboveFairShare())
    if (h != v.from && h != host)
      if (auto c = from(h, true)) return c;
  return nullptr;
}

long Server::Impl::MostWithIdle() {
  std::lock_guard lk(mu_);
  long most = 0;
  for (const auto& [host, w] : waiting_)
    if (w.idle.first) most = std::max<long>(most, ledger_.Held(host));
  return most;
}

bool Server::Impl::CloseMostIdle() {
  std::lock_guard lk(mu_);
  std::vector<std::pair<int64_t, Waiting*>> hosts;
  for (auto& [host, w] : waiting_)
    if (w.idle.first) hosts.emplace_back(ledger_.Held(host), &w);
  std::sort(hosts.begin(), hosts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [held, w] : hosts) {
    if (auto c = EvictFirst(w->idle)) {
      asio::post(c->Executor(), [c] { c->Close(); });
      return true;
    }
  }
  return false;
}

void Server::Impl::Enlist(Connection& conn, List Waiting::*list, bool on) {
  std::lock_guard lk(mu_);
  List& l = WaitingOf(conn).*list;
  if (on) l.Append(conn);
  else l.Remove(conn);
}

void Server::Impl::WentIdle(Connection& conn) { Enlist(conn, &Waiting::idle, true); }
void Server::Impl::Woke(Connection& conn) { Enlist(conn, &Waiting::idle, false); }
void Server::Impl::HeadBegun(Connection& conn) { Enlist(conn, &Waiting::heading, true); }
void Server::Impl::HeadEnded(Connection& conn) { Enlist(conn, &Waiting::heading, false); }

void Server::Impl::List::Append(Connection& conn) {
  auto& l = conn.*link;
  if (l.list) return;
  l.list = this;
  l.prev = last;
  l.next = nullptr;
  (last ? (last->*link).next : first) = &conn;
  last = &conn;
}

void Server::Impl::List::Remove(Connection& conn) {
  auto& l = conn.*link;
  if (l.list != this) return;
  (l.prev ? (l.prev->*link).next : first) = l.next;
  (l.next ? (l.next->*link).prev : last) = l.prev;
  l = {};
}

void Server::Impl::Refuse(tcp::socket& sock) {
  static const std::string reply =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
      "Content-Length: 24\r\n\r\n503 Service Unavailable\n";
  error_code ec;
  sock.non_blocking(true, ec);
  // A fresh socket's send buffer takes the reply at once; what the client has sent
  // already is read and dropped, so that the close does not reset the reply away.
  sock.write_some(asio::buffer(reply), ec);
  sock.shutdown(tcp::socket::shutdown_send, ec);
  char scratch[16 * 1024];
  for (std::size_t dropped = 0; dropped < sizeof scratch;) {
    std::size_t n = sock.read_some(asio::buffer(scratch), ec);
    if (ec) break;
    dropped += n;
  }
  sock.close(ec);
}

bool Server::Impl::Submit(std::function<void()> job) {
  const int bound = std::max(1, opt_.workers) + std::max(0, opt_.queue_limit);
  if (pending_.fetch_add(1) >= bound) {
    pending_.fetch_sub(1);
    RequestRefused(bound);
    return false;
  }
  RequestTaken();
  auto st = workers_->Submit([this, job = std::move(job)] {
    job();
    pending_.fetch_sub(1);
  });
  if (!st.ok()) {  // released: the server is going away
    pending_.fetch_sub(1);
    return false;
  }
  return true;
}

void Server::Impl::RequestRefused(int bound) {
  std::lock_guard lk(refusals_mu_);
  if (refused_requests_++ == 0) qellog::Warnf("HTTP服务 :%d 请求数已达上限 %d，新请求答 503", Port(), bound);
  refusing_ = true;
}

void Server::Impl::RequestTaken() {
  if (!refusing_.load()) return;
  std::lock_guard lk(refusals_mu_);
  if (refused_requests_ == 0) return;
  qellog::Infof("HTTP服务 :%d 请求数回落，共拒绝 %d 个请求", Port(), refused_requests_);
  refused_requests_ = 0;
  refusing_ = false;
}

void Server::Impl::Released(Connection& conn) {
  if (dying_.load()) return;
  {
    std::lock_guard lk(mu_);
    open_list_.Remove(conn);
    if (conn.host_slot) {
      WaitingOf(conn).heading.Remove(conn);
      WaitingOf(conn).idle.Remove(conn);
    }
    ledger_.Charge(conn.Peer(), -1);
    if (ledger_.Held(conn.Peer()) == 0) waiting_.erase(conn.Peer());
  }
  --open_;
  fdbudget::Give(use_);
}

Server::Server(const Mux& mux, Options opt) : impl_(std::make_unique<Impl>(mux, opt)) {}
Server::~Server() = default;
Status Server::Listen(const std::string& host, int port) { return impl_->Listen(host, port); }
int Server::Port() const { return impl_->Port(); }
int Server::Workers() const { return impl_->Workers(); }
Status Server::Serve() { return impl_->Serve(); }
void Server::Start() { impl_->Start(); }
void Server::Stop() { impl_->Stop(); }

}  // namespace vdr::httpd
