#include "vodaderav/can/net_server.h"

#include <atomic>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "pkg/ltcp/options.h"
#include "pkg/setup/setup.h"
#include "qellib/common/clock/scope.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"
#include "vodaderav/can/broadcast_refusals.h"
#include "vodaderav/can/can.h"
#include "vodaderav/can/conn.h"
#include "vodaderav/can/gateway_codec.h"
#include "vodaderav/events/peer_episode_log.h"
#include "vodaderav/data/can_smart.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::can {
namespace {

using events::PeerLog;
using events::Repeat;

std::mutex net_mu;
NetMapCache* net_cache = new NetMapCache();  // replaced by initNetVodAderav; never freed
// Replaced caches stay reachable: readers may still hold them.
NoDestroy<std::vector<NetMapCache*>> retired_caches_holder;
std::vector<NetMapCache*>& retired_caches = *retired_caches_holder;
// Never destroyed: connection and channel threads may use them while the process exits.
NoDestroy<std::shared_ptr<NetServer>> net_ctl_holder;
std::shared_ptr<NetServer>& net_ctl = *net_ctl_holder;
NoDestroy<std::string> listen_host_holder("0.0.0.0");
std::string& listen_host = *listen_host_holder;

// "host:port" split at the last colon.
void Split(const std::string& addr, std::string (&out)[2]) {
  auto p = addr.rfind(':');
  out[0] = p == std::string::npos ? addr : addr.substr(0, p);
  out[1] = p == std::string::npos ? "" : addr.substr(p + 1);
}

// Connections from unmatched addresses, held without tasks until their grace is over (one
// thread closes them for all) or a newer one needs the room.
class Unmatched {
 public:
  // `refusal` is written when the connection starts its address's episode.
  void Hold(std::shared_ptr<ltcp::ServerConn> conn, const std::string& ip, const std::string& refusal) {
    std::call_once(started_, [this] { std::thread([this] { Run(); }).detach(); });
    std::shared_ptr<ltcp::ServerConn> evicted;
    {
      std::lock_guard lk(mu_);
      if (held_.size() >= kUnmatchedHeld) {
        evicted = std::move(held_.front().second);
        held_.pop_front();
      }
      held_.emplace_back(clock::SteadyNow() + kUnmatchedGrace, std::move(conn));
    }
    changed_.fetch_add(1);
    scope_->Notify();
    if (PeerLog().Occurred(Repeat::kStranger, ip)) qellog::Error(refusal);
    if (evicted) evicted->Close();  // its close callback calls Forget
  }

  void Forget(int64_t id) {
    std::lock_guard lk(mu_);
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (it->second->NetID() != id) continue;
      held_.erase(it);
      return;
    }
  }

 private:
  void Run() {
    for (;;) {
      uint64_t seen = changed_.load();
      std::optional<clock::SteadyPoint> next;
      {
        std::lock_guard lk(mu_);
        if (!held_.empty()) next = held_.front().first;
      }
      // A connection held meanwhile may bring its deadline forward.
      auto changed = [this, seen] { return changed_.load() != seen; };
      if (!next) {
        scope_->WaitReady(changed);
        continue;
      }
      (void)clock::WaitUntil(*next, *scope_, changed);
      std::vector<std::shared_ptr<ltcp::ServerConn>> due;
      {
        std::lock_guard lk(mu_);
        const auto now = clock::SteadyNow();
        while (!held_.empty() && held_.front().first <= now) {
          due.push_back(std::move(held_.front().second));
          held_.pop_front();
        }
      }
      for (auto& c : due) c->Close();
    }
  }

  std::mutex mu_;
  std::deque<std::pair<clock::SteadyPoint, std::shared_ptr<ltcp::ServerConn>>> held_;
  std::atomic<uint64_t> changed_{0};
  std::shared_ptr<clock::Scope> scope_ = clock::Scope::Root();  // never cancelled
  std::once_flag started_;
};

Unmatched& Strays() {
  static NoDestroy<Unmatched> strays;
  return *strays;
}

// The peer whose repetitions the log counts: a gateway's address and channel.
std::string PeerOf(const NetCanCon& c) { return gofmt::Sprintf("IP:%s 通道：%d", c.SA[0], c.CanIndex); }

// Under the binding lock: the channel of a connection that has just taken its binding; a
// quiet connection's channel writes no lines of its own.
void StartChannel(const NetCanCon& c, service::CanInfo info, bool quiet) {
  (void)PeerLog().Occurred(Repeat::kRedial, PeerOf(c));
  Can()->registerNetCan(c.SA[0]);
  NetCache().Open(c.ID);
  info.DevIndex = static_cast<uint32_t>(c.ID);
  info.IsConn = true;
  data::CanMap.Store(info.AutoID, info);
  if (auto cm = Manager()) cm->Conn(info, quiet);
}

// Under the binding lock: the connection `id`, handed a binding by a decision, gets its
// channel. False (and the binding dropped again) when it is gone or its address no longer
// matches one channel; the caller closes it.
bool StartChannelOf(NetServer& srv, GatewayBindings& b, int64_t id) {
  auto conn = srv.Server ? srv.Server->Conn(id) : nullptr;
  if (conn) {
    const NetCanCon c = readNetCanCon(*conn);
    auto matched = matchNetCan(c.SA[0], c.CanIndex);
    if (matched.ok()) {
      StartChannel(c, matched.value(), conn->Quiet());
      return true;
    }
    qellog::Error(matched.error().text);
  }
  (void)b.Closed(id);
  return false;
}

// Closes the channel that runs on a gateway connection, if one does.
void CloseChannelOf(int64_t id) {
  auto cm = Manager();
  if (!cm) return;
  for (const auto& ch : cm->Conns())
    if (ch->IsGateway() && ch->Info().DevIndex == static_cast<uint32_t>(id)) ch->Close();
}

bool OnConnect(const ltcp::WriteCloserPtr& wc) {
  auto conn = ltcp::AsServerConn(wc);
  auto srv = NetCtl();
  if (!conn || !srv) return false;
  const NetCanCon c = readNetCanCon(*conn);
  auto matched = matchNetCan(c.SA[0], c.CanIndex);
  if (!matched.ok()) {
    Strays().Hold(conn, c.SA[0], matched.error().text);
    return false;
  }
  const auto change = srv->WithBindings([&](GatewayBindings& b) {
    auto ch = b.Connect(c.ID, matched.value().AutoID);
    if (ch.bind == c.ID) StartChannel(c, matched.value(), conn->Quiet());
    // Counted as the take-over it would have been had the connects come in order.
    if (ch.late) (void)PeerLog().Occurred(Repeat::kRedial, PeerOf(c));
    return ch;
  });
  // Closed as superseded before it could read: not a connection that left without a record.
  if (change.close == c.ID) srv->Heard(c.ID);
  if (change.close != GatewayBindings::kNone) srv->CloseConn(change.close);
  return true;
}

// The damaged records the codec dropped before this one: the channel drops the messages
// they belonged to.
void DropDamaged(const Message& m, const ltcp::ServerConn& conn) {
  if (m.Dropped.empty() || !NetCtl() || !NetCtl()->IsBound(conn.NetID())) return;
  for (uint8_t address : m.Dropped) NetCache().Set(conn.NetID(), DroppedMarker(address));
}

void OnMessage(const ltcp::MessagePtr& msg, const ltcp::WriteCloserPtr& wc) {
  auto m = std::dynamic_pointer_cast<const Message>(msg);
  auto conn = ltcp::AsServerConn(wc);
  if (!m || !conn) return;
  auto srv = NetCtl();
  if (!srv) return;
  srv->Heard(conn->NetID());
  DropDamaged(*m, *conn);
  const auto& f = m->Content;
  if (f.DataLen == 0 || f.ID == 0) return;
  const int64_t id = conn->NetID();
  // A connection waiting for its channel takes the binding over with its first record; the
  // holder's first record closes an older connection whose connect came after its own.
  int64_t close = GatewayBindings::kNone;
  bool took = false, bound = false;
  srv->WithBindings([&](GatewayBindings& b) {
    auto ch = b.Heard(id);
    close = ch.close;
    took = ch.bind == id;
    bound = took ? StartChannelOf(*srv, b, id) : b.IsBound(id);
  });
  if (close != GatewayBindings::kNone) srv->CloseConn(close);
  if (took && !bound) conn->Close();  // its address matches no channel any more
  if (!bound) return;
  NetCache().Set(id, f);
}


void OnClose(const ltcp::WriteCloserPtr& wc) {
  auto conn = ltcp::AsServerConn(wc);
  if (!conn) return;
  const int64_t id = conn->NetID();
  if (!conn->Quiet()) qellog::Errorf("客户端关闭了:%d", id);
  Strays().Forget(id);
  auto srv = NetCtl();
  // A configured gateway's connection that brought no record: counted, so that one that
  // does so again and again is written once an episode.
  if (srv && !srv->TakeHeard(id) && !conn->Idle()) (void)PeerLog().Occurred(Repeat::kSilent, PeerOf(readNetCanCon(*conn)));
  int64_t refused = GatewayBindings::kNone;  // a waiting connection that could not take over
  if (srv) {
    srv->WithBindings([&](GatewayBindings& b) {
      const auto ch = b.Closed(id);
      if (ch.bind != GatewayBindings::kNone && !StartChannelOf(*srv, b, ch.bind)) refused = ch.bind;
    });
    if (refused != GatewayBindings::kNone) srv->CloseConn(refused);
  }
  NetCache().Clean(id);
  CloseChannelOf(id);
}

// Whether the server (and the channel the connection may take) writes its own lines for a
// new connection: not for one from an address that matches no one channel, whose refusal
// the episodes of its address tell of, nor for one from a gateway that repeats leaving
// without a record or re-dialling, whose episodes tell of them.
bool Known(const ltcp::ServerConn& conn) {
  const NetCanCon c = readNetCanCon(conn);
  if (!matchNetCan(c.SA[0], c.CanIndex).ok()) return false;
  const std::string peer = PeerOf(c);
  return !PeerLog().Repeating(Repeat::kSilent, peer) && !PeerLog().Repeating(Repeat::kRedial, peer);
}

void OnError(const ltcp::WriteCloserPtr& wc) {
  auto conn = ltcp::AsServerConn(wc);
  if (!conn) return;
  const NetCanCon c = readNetCanCon(*conn);
  qellog::Errorf("NET CAN %s:%s 通道：%d 发生错误", c.SA[0], c.SA[1], c.ID);
}

}  // namespace

// --- frame cache ---------------------------------------------------------------------------
std::shared_ptr<NetMapCache::Frames> NetMapCache::Queue(int64_t id) const {
  std::lock_guard lk(mu_);
  auto it = queues_.find(id);
  return it == queues_.end() ? nullptr : it->second;
}

void NetMapCache::Open(int64_t id) {
  std::lock_guard lk(mu_);
  if (!queues_.count(id)) queues_.emplace(id, std::make_shared<Frames>());
}

void NetMapCache::Set(int64_t id, const vci::VCI_CAN_OBJ& frame) {
  auto q = Queue(id);
  if (!q) return;
  bool first = false;  // the queue was empty: its reader may be asleep
  {
    std::lock_guard hold(q->mu);
    if (q->gone) return;
    const size_t size = q->queue.Size();
    const auto a = q->full.Offer(size);
    if (a.started) qellog::Warnf("NET CAN 连接%d 帧缓存已满(%d帧) 丢弃新帧", id, kGatewayCacheFrames);
    if (a.ended) qellog::Warnf("NET CAN 连接%d 帧缓存恢复 共丢弃%d帧", id, a.ended);
    if (a.take) {
      q->queue.Offer(frame);
      first = size == 0;
    }
  }
  if (!first) return;
  std::function<void()> wake;
  {
    std::lock_guard lk(mu_);
    if (auto it = wakes_.find(id); it != wakes_.end()) wake = it->second;
  }
  if (wake) wake();
}

uint32_t NetMapCache::Receive(int64_t id, vci::VCI_CAN_OBJ* buf) {
  auto q = Queue(id);
  if (!q) return 0;
  std::lock_guard hold(q->mu);
  uint32_t n = 0;
  while (n < kGatewayPollFrames) {
    auto f = q->queue.Poll();
    if (!f) break;
    buf[n++] = *f;
  }
  return n;
}

void NetMapCache::Clean(int64_t id) {
  std::shared_ptr<Frames> q;
  {
    std::lock_guard lk(mu_);
    auto it = queues_.find(id);
    if (it == queues_.end()) return;
    q = std::move(it->second);
    queues_.erase(it);
  }
  // A Set or Receive that found the queue before it left finishes first.
  std::lock_guard hold(q->mu);
  q->gone = true;
}

bool NetMapCache::Has(int64_t id) const { return Queue(id) != nullptr; }

bool NetMapCache::Empty(int64_t id) const {
  auto q = Queue(id);
  return !q || q->queue.IsEmpty();
}

void NetMapCache::SetOnFrames(int64_t id, std::function<void()> wake) {
  std::lock_guard lk(mu_);
  if (wake) {
    wakes_[id] = std::move(wake);
  } else {
    wakes_.erase(id);
  }
}

size_t NetMapCache::Entries() const {
  std::lock_guard lk(mu_);
  size_t n = queues_.size();
  for (const auto& w : wakes_) n += queues_.count(w.first) == 0;
  return n;
}

// --- server --------------------------------------------------------------------------------
bool NetServer::Transmit(int64_t id, const vci::VCI_CAN_OBJ& frame) {
  if (!Server || !Server->Conn(id)) return false;
  (void)Server->Unicast(id, std::make_shared<Message>(frame));
  return true;
}

namespace {

BroadcastRefusals& broadcast_refusals() {
  static NoDestroy<BroadcastRefusals> r;
  return *r;
}

}  // namespace

void NetServer::Broadcast(const vci::VCI_CAN_OBJ& frame) {
  std::vector<int64_t> ids;
  {
    std::lock_guard lk(mu_);
    ids = bindings_.Bound();
  }
  auto msg = std::make_shared<Message>(frame);
  auto& refusals = broadcast_refusals();
  refusals.Keep(ids);
  // A refusing gateway does not keep the frame from the others.
  for (int64_t id : ids) {
    auto conn = Server->Conn(id);
    if (!conn) continue;  // closing: its binding goes with its close callback
    Status st = conn->Write(msg);
    if (refusals.Starts(id, !st.ok(), conn->Queued() <= conn->QueueDepth() / 2))
      qellog::Errorf("broadcast error %v, conn id %d", st.ErrorText(), id);
  }
}

void NetServer::CloseConn(int64_t id) {
  if (!Server) return;
  if (auto c = Server->Conn(id)) c->Close();
}

void NetServer::Heard(int64_t id) {
  std::lock_guard lk(heard_mu_);
  heard_.insert(id);
}

bool NetServer::TakeHeard(int64_t id) {
  std::lock_guard lk(heard_mu_);
  return heard_.erase(id) != 0;
}

bool NetServer::IsBound(int64_t id) const {
  std::lock_guard lk(mu_);
  return bindings_.IsBound(id);
}

NetMapCache& NetCache() {
  std::lock_guard lk(net_mu);
  return *net_cache;
}

std::shared_ptr<NetServer> NetCtl() {
  std::lock_guard lk(net_mu);
  return net_ctl;
}

NetCanCon readNetCanCon(const ltcp::ServerConn& conn) {
  NetCanCon c;
  c.ID = conn.NetID();
  Split(conn.LocalAddr(), c.LA);
  Split(conn.RemoteAddr(), c.SA);
  const auto& ports = setup::Config.NetCan;
  c.CanIndex = (c.LA[1] == ports.Can2Port && c.LA[1] != ports.Can1Port) ? 1 : 0;
  return c;
}

Result<service::CanInfo> matchNetCan(const std::string& ip, uint32_t index) {
  std::vector<service::CanInfo> found;
  for (const auto& c : data::CanMap.Values())
    if (c.CanAddress == ip && c.CanIndex == index) found.push_back(c);
  if (found.size() == 1) return found[0];
  if (found.empty()) return Error(gofmt::Sprintf("未匹配到IP:%s 通道：%d CAN信息 请检查CAN列表设置！", ip, index));
  return Error(gofmt::Sprintf("IP:%s 通道：%d CAN信息存在多个！ 请检查CAN列表设置！", ip, index));
}

void SetGatewayListenHost(std::string host) {
  std::lock_guard lk(net_mu);
  listen_host = std::move(host);
}

void initNetVodAderav() {
  auto server = ltcp::NewServer(ltcp::OnConnectOption(OnConnect), ltcp::OnErrorOption(OnError),
                                ltcp::OnCloseOption(OnClose), ltcp::OnMessageOption(OnMessage),
                                ltcp::CustomCodecOption(std::make_shared<GatewayStreamCodec>()),
                                ltcp::KnownOption(Known));
  std::lock_guard lk(net_mu);
  // The old cache is left in place for readers still holding it; it is never freed.
  retired_caches.push_back(net_cache);
  net_cache = new NetMapCache();
  net_ctl = std::make_shared<NetServer>(std::move(server));
}

void startNetVodAderav() {
  (void)pool::Submit([] {
    std::string host;
    {
      std::lock_guard lk(net_mu);
      host = listen_host;
    }
    auto l1 = ltcp::Listen(host + ":" + setup::Config.NetCan.Can1Port);
    if (!l1.ok()) qellog::Fatalf("监听 CAN1 端口 error %v", l1.error().text);
    auto l2 = ltcp::Listen(host + ":" + setup::Config.NetCan.Can2Port);
    if (!l2.ok()) qellog::Fatalf("监听 CAN2 端口 error %v", l2.error().text);
    initNetVodAderav();
    auto srv = NetCtl()->Server;
    std::thread([srv, l = l2.value()] {
      Status st = srv->Start(l);
      // At shut-down the server's Stop ends the process itself, with status 0.
      if (srv->Stopping()) return;
      qellog::Fatalf("开启监听 NETCAN 通道2 error %v", st.ErrorText());
    }).detach();
    Status st = srv->Start(l1.value());
    if (srv->Stopping()) return;
    qellog::Fatalf("开启监听 NETCAN 通道1 error %v", st.ErrorText());
  });
}

}  // namespace vdr::can
