#include "vodaderav/can/net_server.h"

#include <thread>
#include <vector>

#include "pkg/ltcp/options.h"
#include "pkg/setup/setup.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"
#include "vodaderav/can/can.h"
#include "vodaderav/can/conn.h"
#include "vodaderav/can/gateway_codec.h"
#include "vodaderav/data/can_smart.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::can {
namespace {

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

bool OnConnect(const ltcp::WriteCloserPtr& wc) {
  auto conn = ltcp::AsServerConn(wc);
  if (!conn) return false;
  const NetCanCon c = readNetCanCon(*conn);
  auto matched = matchNetCan(c.SA[0], c.CanIndex);
  if (!matched.ok()) {
    qellog::Error(matched.error().text);
    return false;
  }
  Can()->registerNetCan(c.SA[0]);
  service::CanInfo info = matched.value();
  info.DevIndex = static_cast<uint32_t>(c.ID);
  info.IsConn = true;
  data::CanMap.Store(info.AutoID, info);
  if (auto srv = NetCtl()) srv->Bind(c.ID);
  if (auto cm = Manager()) cm->Conn(info);
  return true;
}

void OnMessage(const ltcp::MessagePtr& msg, const ltcp::WriteCloserPtr& wc) {
  auto m = std::dynamic_pointer_cast<const Message>(msg);
  auto conn = ltcp::AsServerConn(wc);
  if (!m || !conn) return;
  const auto& f = m->Content;
  if (f.DataLen == 0 || f.ID == 0) return;
  auto srv = NetCtl();
  if (!srv || !srv->IsBound(conn->NetID())) return;
  NetCache().Set(conn->NetID(), f);
}

void OnClose(const ltcp::WriteCloserPtr& wc) {
  auto conn = ltcp::AsServerConn(wc);
  if (!conn) return;
  const NetCanCon c = readNetCanCon(*conn);
  qellog::Errorf("客户端关闭了:%d", c.ID);
  if (auto srv = NetCtl()) srv->Unbind(c.ID);
  NetCache().Clean(c.ID);
  auto matched = matchNetCan(c.SA[0], c.CanIndex);
  if (!matched.ok()) {
    qellog::Error(matched.error().text);
    return;
  }
  service::CanInfo info = matched.value();
  info.DevIndex = static_cast<uint32_t>(c.ID);
  if (auto cm = Manager())
    if (auto ch = cm->GetConn(info)) ch->Close();
}

void OnError(const ltcp::WriteCloserPtr& wc) {
  auto conn = ltcp::AsServerConn(wc);
  if (!conn) return;
  const NetCanCon c = readNetCanCon(*conn);
  qellog::Errorf("NET CAN %s:%s 通道：%d 发生错误", c.SA[0], c.SA[1], c.ID);
}

}  // namespace

// --- frame cache ---------------------------------------------------------------------------
std::shared_ptr<NetMapCache::Frames> NetMapCache::Queue(int64_t id, bool make) {
  std::lock_guard lk(mu_);
  auto it = queues_.find(id);
  if (it != queues_.end()) return it->second;
  if (!make) return nullptr;
  auto q = std::make_shared<Frames>();
  queues_.emplace(id, q);
  return q;
}

void NetMapCache::Set(int64_t id, const vci::VCI_CAN_OBJ& frame) {
  bool first = false;  // the queue was empty: its reader may be asleep
  {
    std::lock_guard hold(locks_.KeyLocker(id));
    auto q = Queue(id, true);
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
  std::lock_guard hold(locks_.KeyLocker(id));
  auto q = Queue(id, false);
  if (!q) return 0;
  uint32_t n = 0;
  while (n < kGatewayPollFrames) {
    auto f = q->queue.Poll();
    if (!f) break;
    buf[n++] = *f;
  }
  return n;
}

void NetMapCache::Clean(int64_t id) {
  std::lock_guard hold(locks_.KeyLocker(id));
  std::lock_guard lk(mu_);
  queues_.erase(id);
}

bool NetMapCache::Has(int64_t id) const {
  std::lock_guard lk(mu_);
  return queues_.count(id) != 0;
}

bool NetMapCache::Empty(int64_t id) const {
  std::lock_guard lk(mu_);
  auto it = queues_.find(id);
  return it == queues_.end() || it->second->queue.IsEmpty();
}

void NetMapCache::SetOnFrames(int64_t id, std::function<void()> wake) {
  std::lock_guard lk(mu_);
  if (wake) {
    wakes_[id] = std::move(wake);
  } else {
    wakes_.erase(id);
  }
}

// --- server --------------------------------------------------------------------------------
bool NetServer::Transmit(int64_t id, const vci::VCI_CAN_OBJ& frame) {
  if (!Server || !Server->Conn(id)) return false;
  (void)Server->Unicast(id, std::make_shared<Message>(frame));
  return true;
}

void NetServer::Broadcast(const vci::VCI_CAN_OBJ& frame) {
  std::set<int64_t> ids;
  {
    std::lock_guard lk(mu_);
    ids = bound_;
  }
  auto msg = std::make_shared<Message>(frame);
  for (int64_t id : ids) (void)Server->Unicast(id, msg);
}

void NetServer::CloseConn(int64_t id) {
  if (!Server) return;
  if (auto c = Server->Conn(id)) c->Close();
}

void NetServer::Bind(int64_t id) {
  std::lock_guard lk(mu_);
  bound_.insert(id);
}

void NetServer::Unbind(int64_t id) {
  std::lock_guard lk(mu_);
  bound_.erase(id);
}

bool NetServer::IsBound(int64_t id) const {
  std::lock_guard lk(mu_);
  return bound_.count(id) != 0;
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
                                ltcp::CustomCodecOption(std::make_shared<MyTypeCodec>()));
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
