#include "pkg/ltcp/server.h"

#include <condition_variable>
#include <thread>

#include "pkg/ltcp/atomic.h"
#include "pkg/ltcp/errors.h"
#include "pkg/ltcp/metrics.h"
#include "pkg/ltcp/workerpool.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/fdbudget/fdbudget.h"

namespace vdr::ltcp {
namespace {


std::string PortOf(const std::string& addr) {
  auto colon = addr.find(':');
  return colon == std::string::npos ? "" : addr.substr(colon + 1);
}

}  // namespace

std::shared_ptr<Server> NewServer(const std::vector<ServerOption>& options) {
  Options opts = MakeOptions(options);
  SetGlobalWorkerPool(std::make_shared<WorkerPool>(opts.worker_size));
  return std::make_shared<Server>(std::move(opts));
}

Server::Server(Options opts) : opts_(std::move(opts)), lis_(std::set<std::shared_ptr<Listener>>{}) {
  PublishMetrics();
  ctx_ = Context::WithCancel(Context::Background(), &cancel_);
  timing_ = std::make_unique<TimingWheel>(ctx_);
}

Server::~Server() { timing_->Stop(); }

// The accept back-off must end early when the server stops, so it waits on the server's
// context rather than pausing through the clock.
bool Server::WaitOrCancelled(clock::Duration d) {
  return clock::WaitUntil(clock::SteadyNow() + d, ctx_->Done());
}

Status Server::Start(std::shared_ptr<Listener> listener) {
  {
    std::lock_guard lk(mu_);
    if (!lis_) {
      listener->Close();
      return ErrServerClosed();
    }
    lis_->insert(listener);
  }
  qellog::Infof("server start, net %s addr %s", listener->Network(), listener->Addr());
  auto self = shared_from_this();
  wg_.Add(1);
  std::thread([self] { self->TimeOutLoop(); }).detach();

  clock::Duration delay{0};
  for (;;) {
    AcceptResult r = listener->Accept();
    if (r.error) {
      if (r.temporary) {
        delay = delay == clock::Duration::zero() ? std::chrono::milliseconds(5) : delay * 2;
        if (delay >= std::chrono::seconds(1)) delay = std::chrono::seconds(1);
        qellog::Errorf("accept error %v, retrying in %d", r.error->text, delay.count());
        WaitOrCancelled(delay);
        continue;
      }
      std::lock_guard lk(mu_);
      if (lis_ && lis_->erase(listener)) listener->Close();
      return *r.error;
    }
    delay = clock::Duration::zero();
    if (!fdbudget::Admit(fdbudget::Use::kGateway, r.socket->Fd(), "TCP服务 " + listener->Addr())) {
      r.socket->Close();
      continue;
    }
    if (size_t n = ConnsSize(); n >= kMaxConnections) {
      // Once per episode: a peer that keeps dialling a full listener must not fill the log.
      if (refused_at_cap_.fetch_add(1) == 0) qellog::Warnf("max connections size %d, refuse", n);
      fdbudget::Give(fdbudget::Use::kGateway);
      r.socket->Close();  // takes no id; the descriptor goes with the last reference, here
      continue;
    }
    if (uint64_t refused = refused_at_cap_.exchange(0); refused != 0)
      qellog::Infof("TCP服务 %s 连接数回落，共拒绝 %d 个连接", listener->Addr(), refused);
    std::shared_ptr<ServerConn> conn;
    {
      // Registered under mu_: a Stop that has taken the listeners either finds this
      // connection in the registry or makes this loop refuse it, so none is left unclosed.
      std::lock_guard lk(mu_);
      if (!lis_) {
        fdbudget::Give(fdbudget::Use::kGateway);
        r.socket->Close();
        return ErrServerClosed();
      }
      int64_t id = NewNetID();
      conn = std::make_shared<ServerConn>(id, self, r.socket);
      if (opts_.known) conn->SetQuiet(!opts_.known(*conn));
      if (sched_) conn->RunEvery(interv_, sched_);
      {
        std::lock_guard clk(conns_mu_);
        conns_[id] = conn;
      }
      AddTotalConn(1);
      live_.fetch_add(1);
      wg_.Add(1);
    }
    std::thread([conn] { conn->Start(); }).detach();
    if (conn->Quiet()) continue;
    qellog::Infof("接受连接 客户端 %s, id %d, 当前总连接 %d", conn->Name(), conn->NetID(), ConnsSize());
    LogConns();
  }
}

void Server::LogConns() const {
  std::map<int64_t, std::shared_ptr<ServerConn>> all;
  {
    std::lock_guard lk(conns_mu_);
    all = conns_;
  }
  size_t listed = 0;
  for (const auto& [cid, c] : all) {
    if (listed == kListedConns) break;
    if (c->Quiet()) continue;
    qellog::Infof("客户端(%d) %s 连接端口：%s", cid, c->Name(), PortOf(c->LocalAddr()));
    ++listed;
  }
  if (listed < all.size()) qellog::Infof("另有%d个客户端连接未列出", all.size() - listed);
}

void Server::TimeOutLoop() {
  auto& fired = timing_->TimeOutChannel();
  while (auto to = fired.Take(*ctx_)) {
    int64_t id = NetIDFromContext(*to->ctx);
    if (auto c = Conn(id))
      c->PutTimer(std::move(*to), *ctx_);
    else
      qellog::Warnf("invalid client %d", id);
  }
  wg_.Done();
}

void Server::Stop() {
  stopping_.store(true);
  std::optional<std::set<std::shared_ptr<Listener>>> lis;
  {
    std::lock_guard lk(mu_);
    lis.swap(lis_);
  }
  if (lis) {
    for (const auto& l : *lis) {
      l->Close();
      qellog::Infof("stop accepting at address %s", l->Addr());
    }
  }
  std::map<int64_t, std::shared_ptr<ServerConn>> conns;
  {
    std::lock_guard lk(conns_mu_);
    conns.swap(conns_);
  }
  for (const auto& [id, c] : conns) {
    c->CloseSocket();  // its read task fails, ends and runs the close sequence
    qellog::Infof("close client %s", c->Name());
  }
  {
    std::lock_guard lk(mu_);
    cancel_();
  }
  // A connection refused by onConnect has no read task to notice its socket closing.
  for (const auto& [id, c] : conns)
    if (c->Idle()) c->Close();
  conns.clear();
  wg_.Wait();
  timing_->Stop();
  qellog::Info("server stopped gracefully, bye.");
  qellog::Exit(0);
}

void Server::Broadcast(const MessagePtr& msg) {
  std::map<int64_t, std::shared_ptr<ServerConn>> all;
  {
    std::lock_guard lk(conns_mu_);
    all = conns_;
  }
  // Every connection gets its chance: one full queue must not keep the frame from the rest.
  for (const auto& [id, c] : all) {
    if (auto st = c->Write(msg); !st.ok())
      qellog::Errorf("broadcast error %v, conn id %d", st.ErrorText(), id);
  }
}

Status Server::Unicast(int64_t id, const MessagePtr& msg) {
  auto c = Conn(id);
  if (!c) return ErrConnNotFound(id);
  return c->Write(msg);
}

std::shared_ptr<ServerConn> Server::Conn(int64_t id) const {
  std::lock_guard lk(conns_mu_);
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : it->second;
}

size_t Server::ConnsSize() const {
  std::lock_guard lk(conns_mu_);
  return conns_.size();
}

void Server::Sched(clock::Duration interval, OnScheduleFunc f) {
  std::lock_guard lk(mu_);
  interv_ = interval;
  sched_ = std::move(f);
}

void Server::RemoveConn(int64_t id) {
  std::shared_ptr<ServerConn> gone;  // released outside the lock
  std::lock_guard lk(conns_mu_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  gone = std::move(it->second);
  conns_.erase(it);
}

}  // namespace vdr::ltcp
