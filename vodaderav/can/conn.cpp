#include "vodaderav/can/conn.h"

#include <exception>
#include <map>
#include <thread>

#include "pkg/setup/setup.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/fault.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/events/events.h"
#include "qellib/tools/pool/pool.h"
#include "vci/controlcan.h"
#include "vodaderav/can/address_fifo.h"
#include "vodaderav/can/can.h"
#include "vodaderav/can/decode.h"
#include "vodaderav/can/gateway_codec.h"
#include "vodaderav/can/net_server.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/send/settings.h"
#include "vodaderav/send/transmit.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::can {
namespace {

constexpr const char* kL = "》》》》》》》》》》";
constexpr const char* kR = "《《《《《《《《《《";

std::string Framed(const std::string& text) { return kL + text + kR; }

std::string What(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown fault";
  }
}

// The process-wide state below is never destroyed: channel threads and decoding tasks
// may still use it while the process runs its exit handlers.
std::mutex hook_mu;
NoDestroy<ReceiveHook> receive_hook_holder;
ReceiveHook& receive_hook = *receive_hook_holder;

bool HookInstalled() {
  std::lock_guard lk(hook_mu);
  return static_cast<bool>(receive_hook);
}

std::mutex manager_mu;
NoDestroy<std::shared_ptr<ConnManager>> manager_holder;
std::shared_ptr<ConnManager>& manager = *manager_holder;

// One lock per adapter around its fault path: both channels of an adapter share the
// device that the path closes and opens again.
std::mutex& AdapterLock(uint32_t devIndex) {
  static std::mutex mu;
  static NoDestroy<std::map<uint32_t, std::unique_ptr<std::mutex>>> locks_holder;
  auto& locks = *locks_holder;
  std::lock_guard lk(mu);
  auto& m = locks[devIndex];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

}  // namespace

concurrent::ConcurrentMap<std::string, std::shared_ptr<ReceiveQueue>>& ReceiveDataFrameMap() {
  static NoDestroy<concurrent::ConcurrentMap<std::string, std::shared_ptr<ReceiveQueue>>> m;
  return *m;
}

void SetReceiveHook(ReceiveHook hook) {
  std::lock_guard lk(hook_mu);
  receive_hook = std::move(hook);
}

std::shared_ptr<ConnManager> Manager() {
  std::lock_guard lk(manager_mu);
  return manager;
}

void SetManager(std::shared_ptr<ConnManager> cm) {
  std::lock_guard lk(manager_mu);
  manager = std::move(cm);
}

// --- channel -------------------------------------------------------------------------------
CanConn::CanConn(std::string key, service::CanInfo info, ConnManager* cm, std::shared_ptr<Scope> scope, bool quiet)
    : key_(std::move(key)), can_(std::move(info)), quiet_(quiet), cm_(cm), scope_(std::move(scope)) {}

void CanConn::RunTask(void (CanConn::*task)()) {
  wg_.Add();
  std::thread([self = shared_from_this(), task] { ((*self).*task)(); }).detach();
}

void CanConn::Start() { RunTask(&CanConn::receiveLoop); }

uint32_t CanConn::Read(vci::VCI_CAN_OBJ* buf) {
  {
    std::lock_guard lk(hook_mu);
    if (receive_hook)
      if (auto n = receive_hook(can_, buf, kReceiveBufferFrames)) return *n;
  }
  if (IsGateway()) return NetCache().Receive(can_.DevIndex, buf);
  auto ctl = vci::Ctl();
  if (!ctl) return vci::kReceiveFault;
  auto r = ctl->VciReceive(can_.DevType, can_.DevIndex, can_.CanIndex, buf, kReceiveBufferFrames, 0);
  return r.ok() ? r.value() : vci::kReceiveFault;
}

bool CanConn::Reopen(int& attempts, vci::VCI_ERR_INFO& err) {
  std::lock_guard lk(mu_);
  std::lock_guard adapter(AdapterLock(can_.DevIndex));
  auto ctl = vci::Ctl();
  if (ctl) (void)ctl->VciReadErrInfo(can_.DevType, can_.DevIndex, can_.CanIndex, &err);
  ++attempts;
  qellog::Errorf(Framed("设备%d CAN%d已经异常退出 错误：%v 第%d次尝试连接中"), can_.DevIndex,
                 can_.CanIndex, vci::GoString(err), attempts);
  bool opened = false;
  if (ctl) {
    (void)ctl->VciCloseDevice(can_.DevType, can_.DevIndex);
    auto r = ctl->VCIOpenDevice(can_.DevType, can_.DevIndex, 0);
    opened = r.ok() && r.value() == 1;
  }
  if (opened) {
    // Closing the adapter stopped both of its channels: each running one is initialised
    // and started again before reading goes on.
    vci::VCI_INIT_CONFIG cfg = initCanConfig();
    for (const auto& c : cm_->Conns()) {
      const auto& i = c->Info();
      if (c->IsGateway() || i.DevIndex != can_.DevIndex) continue;
      auto init = ctl->VciInitCAN(i.DevType, i.DevIndex, i.CanIndex, &cfg);
      if (!init.ok() || init.value() != 1) {
        qellog::Errorf("USB-CAN设备%d 初始化通道：%d  config:%v 发生错误！ 请检查USBCAN 连接", i.DevIndex,
                       i.CanIndex, InitConfigText(cfg));
        continue;
      }
      auto start = ctl->VciStartCAN(i.DevType, i.DevIndex, i.CanIndex);
      if (!start.ok() || start.value() != 1)
        qellog::Errorf("USB-CAN设备%d 启动通道：%d 发生错误！ 请检查USBCAN 连接", i.DevIndex, i.CanIndex);
    }
    qellog::Infof(Framed("设备%d CAN%d尝试连接成功"), can_.DevIndex, can_.CanIndex);
    attempts = 0;
    return true;
  }
  if (attempts < kReopenLimit) return true;
  qellog::Errorf(Framed("10次尝试重新连接设备%d发生错误！CAN%d将关闭"), can_.DevIndex, can_.CanIndex);
  return false;
}

void CanConn::receiveLoop() {
  try {
    std::vector<vci::VCI_CAN_OBJ> buf(kReceiveBufferFrames);
    vci::VCI_ERR_INFO err{};
    Reassembler partials(can_.DevIndex, can_.CanIndex);
    {
      std::lock_guard lk(mu_);  // Close reads the queues it must remove
      // The dispatcher and the transmitter sleep while their queue is empty; its first
      // item wakes them.
      rxQueue_ = query::Create<ReceiveDataFrame>();
      rxQueue_->SetOnNonEmpty([scope = scope_] { scope->Notify(); });
      // A channel closed before it got here registers nothing: the loop ends at once.
      if (!scope_->Cancelled()) ReceiveDataFrameMap().Store(key_, rxQueue_);
      RunTask(&CanConn::doeReceived);
      if (setup::Config.EnableSendQueue) {
        txQueue_ = std::make_shared<send::TransmitQueue>(key_);
        txQueue_->SetOnNonEmpty([scope = scope_] { scope->Notify(); });
        if (!scope_->Cancelled()) send::TransmitDataFrameMap().Store(key_, txQueue_);
        RunTask(&CanConn::doTransmit);
      }
    }
    if (!quiet_) qellog::Infof("receiveLoop【%s】 已启动", key_);
    events::ChannelStarted(can_.AutoID);

    int overSize = 0, attempts = 0;
    query::DropEpisode full(kReceiveQueueLimit);
    Ticker tick(kReceivePeriod);
    // A gateway's frames arrive through the frame cache, which can wake this loop: while
    // the cache is empty a poll would find nothing, so the loop sleeps until a frame
    // comes and then polls on the tick it would have polled on anyway. An adapter has no
    // such wake-up and is polled on every tick.
    const int64_t gatewayId = can_.DevIndex;
    if (IsGateway()) NetCache().SetOnFrames(gatewayId, [scope = scope_] { scope->Notify(); });
    while (true) {
      if (IsGateway() && !HookInstalled() && NetCache().Empty(gatewayId)) {
        if (scope_->WaitReady([&] { return !NetCache().Empty(gatewayId); })) tick.Resume();
      }
      if (!tick.Next(*scope_)) {  // at once when the wait above ended by cancellation
        if (!quiet_) qellog::Info(Framed(scope_->ParentCancelled() ? "【receiveLoop】接收到连接管理器的取消事件"
                                                      : "【receiveLoop】接收到CAN连接的取消事件"));
        break;
      }
      partials.Sweep(clock::Now());
      const uint32_t got = Read(buf.data());
      if (got == vci::kReceiveFault && !IsGateway()) {
        if (!Reopen(attempts, err)) break;
        continue;
      }
      attempts = 0;
      const int64_t n = static_cast<int32_t>(got);
      if (n <= 0) continue;
      if (n <= kReceiveBufferFrames) {
        std::lock_guard lk(mu_);
        const auto now = clock::Now();
        for (int64_t i = 0; i < n; ++i) {
          if (IsGateway() && IsDroppedMarker(buf[i])) {
            partials.Drop(buf[i].ID);  // the damaged record was a frame of it
            continue;
          }
          if (auto done = partials.Feed(buf[i], now)) {
            if (ReceiveDataFrameMap().Contains(key_)) Enqueue(std::move(*done), full);
          }
        }
        overSize = 0;
        continue;
      }
      if (++overSize >= kOverSizeLimit) {
        std::lock_guard lk(mu_);
        qellog::Errorf(Framed("连续50次收到长度:%d数据包，设备连接出现异常 CAN%d将关闭"), n, can_.CanIndex);
        break;
      }
    }
  } catch (...) {
    qellog::Faultf("receive panics: %v", What(std::current_exception()));
  }
  if (IsGateway()) NetCache().SetOnFrames(can_.DevIndex, nullptr);
  wg_.Done();
  if (!quiet_) qellog::Info(Framed("消息接收线程【receiveLoop】已经退出"));
  Close();
}

// Only the receive loop appends, so the sizes it reads can only shrink before the append.
void CanConn::Enqueue(ReceiveDataFrame msg, query::DropEpisode& full) {
  const uint8_t address = msg.Address;
  TerminalShare& share = shares_[address];
  const auto mine = share.full.Offer(share.queued.load());
  if (mine.started)
    qellog::Warnf("receiveLoop【%s】 终端%d 接收份额已满(%d条) 丢弃新消息", key_, address, kTerminalReceiveShare);
  if (mine.ended) qellog::Warnf("receiveLoop【%s】 终端%d 接收份额恢复 共丢弃%d条消息", key_, address, mine.ended);
  if (!mine.take) return;
  const auto a = full.Offer(rxQueue_->Size());
  if (a.started) qellog::Warnf("receiveLoop【%s】 接收队列已满(%d条) 丢弃新消息", key_, kReceiveQueueLimit);
  if (a.ended) qellog::Warnf("receiveLoop【%s】 接收队列恢复 共丢弃%d条消息", key_, a.ended);
  if (!a.take) return;
  ++share.queued;  // before the append: the dispatcher counts down only what it took
  rxQueue_->Offer(std::move(msg));
}

void CanConn::doeReceived() {
  Pacer pace(kDispatchPeriod);
  while (scope_->WaitReady([&] { return !rxQueue_->IsEmpty(); }) && pace.Wait(*scope_)) {
    try {
      auto q = ReceiveDataFrameMap().Load(key_);
      if (auto msg = q && *q ? (*q)->Poll() : std::nullopt) {
        if (*q == rxQueue_) --shares_[msg->Address].queued;
        ReceiveFifo().Offer(std::move(*msg));
      }
    } catch (...) {
      qellog::Faultf("doeReceived key=%s panics: %v", key_, What(std::current_exception()));
    }
    pace.Went();
  }
  if (!quiet_) qellog::Infof(Framed("【doeReceived:%s】接收到CAN连接的取消事件"), key_);
  wg_.Done();
  if (!quiet_) qellog::Infof(Framed("消息处理线程【doeReceived:%s】已经退出"), key_);
}

bool CanConn::Send(vci::VCI_CAN_OBJ& frame) {
  if (IsGateway()) {
    auto srv = NetCtl();
    if (!srv) return false;
    if (frame.ID == 0) {
      srv->Broadcast(frame);
      return true;
    }
    return srv->Transmit(can_.DevIndex, frame);
  }
  auto ctl = vci::Ctl();
  if (!ctl) return false;
  auto r = ctl->VciTransmit(can_.DevType, can_.DevIndex, can_.CanIndex, &frame, 1);
  return r.ok() && r.value() != 0;
}

void CanConn::doTransmit() {
  try {
    if (!quiet_) qellog::Infof("消息发送线程【doTransmit:%s】已启动", key_);
    Pacer pace(kTransmitPeriod);
    while (scope_->WaitReady([&] { return !txQueue_->IsEmpty(); }) && pace.Wait(*scope_)) {
      auto q = send::TransmitDataFrameMap().Load(key_);
      auto item = q && *q ? (*q)->Poll() : std::nullopt;
      if (!item) {
        pace.Went();
        continue;
      }
      bool went = false;
      for (const auto& payload : item->Data) {
        // The adapter settings are read for every frame, as the direct path reads them.
        vci::VCI_CAN_OBJ frame = send::BuildFrame(item->ID, payload);
        // The item's first frame marks its slot, as it goes out: whoever sees the frame
        // arrive sees the slot taken.
        if (!went) pace.Went();
        went = true;
        const bool sent = Send(frame);
        if (!sent) {
          const std::vector<uint8_t> bytes(payload.begin(), payload.end());
          (void)pool::Submit([d = can_.DevIndex, c = can_.CanIndex, a = item->ID, bytes] {
            qellog::Infof("CAN{设备:%d, 通道:%d}  地址: %d 发送失败 %X ", d, c, a, bytes);
          });
        }
        clock::Sleep(std::chrono::milliseconds(send::CurrentSettings().frameDelayMs));
      }
      if (!went) pace.Went();
    }
    if (!quiet_) qellog::Infof(Framed("【doTransmit:%s】接收到CAN连接的取消事件"), key_);
  } catch (...) {
    qellog::Faultf("doTransmit key=%s panics: %v", key_, What(std::current_exception()));
  }
  wg_.Done();
  if (!quiet_) qellog::Infof(Framed("消息发送线程【doTransmit:%s】已经退出"), key_);
}

void CanConn::Close() {
  std::call_once(once_, [this] { CloseOnce(); });
}

void CanConn::CloseOnce() {
  if (!quiet_) qellog::Infof(Framed("【CanConn.Close】类型：%d 设备:%d CAN%d 开始关闭！"), can_.DevType, can_.DevIndex,
                can_.CanIndex);
  {
    std::lock_guard lk(mu_);
    cm_->Remove(key_, this);
    if (IsGateway())
      if (auto srv = NetCtl()) srv->CloseConn(can_.DevIndex);
    // A gateway channel whose binding a newer connection has taken over leaves that
    // connection's state alone.
    data::CanMap.UpdateIfPresent(can_.AutoID, [&](service::CanInfo& c) {
      if (!IsGateway() || c.DevIndex == can_.DevIndex) c.IsConn = false;
    });
    // Only this channel's own queues leave the tables; a channel started since under the
    // same key keeps its own.
    auto rx = rxQueue_;
    ReceiveDataFrameMap().Update(key_, [&](std::optional<std::shared_ptr<ReceiveQueue>>& q) {
      if (q && *q == rx) q.reset();
    });
    // The send queue goes too: nobody would drain it, and the protocol appends only to
    // queues that exist.
    if (txQueue_) {
      auto tx = txQueue_;
      send::TransmitDataFrameMap().Update(key_, [&](std::optional<std::shared_ptr<send::TransmitQueue>>& q) {
        if (q && *q == tx) q.reset();
      });
    }
  }
  {
    std::lock_guard lk(mu_);
    scope_->Cancel();
  }
  wg_.Wait();
  cm_->ChannelDone();
  if (!quiet_) qellog::Infof(Framed("【CanConn.Close】类型：%d 设备:%d CAN%d 关闭完成！"), can_.DevType, can_.DevIndex,
                can_.CanIndex);
}

// --- manager -------------------------------------------------------------------------------
ConnManager::ConnManager() : root_(Scope::Root()) {}
ConnManager::~ConnManager() = default;

void ConnManager::Conn(const service::CanInfo& info, bool quiet) {
  const std::string key = info.GetKey();
  auto c = std::make_shared<CanConn>(key, info, this, root_->Child(), quiet);
  conns_.Store(key, c);
  wg_.Add();
  c->Start();
}

std::shared_ptr<CanConn> ConnManager::GetConn(const service::CanInfo& info) const {
  auto c = conns_.Load(info.GetKey());
  return c ? *c : nullptr;
}

std::vector<std::shared_ptr<CanConn>> ConnManager::Conns() const { return conns_.Values(); }

void ConnManager::Remove(const std::string& key, const CanConn* conn) {
  conns_.Update(key, [&](std::optional<std::shared_ptr<CanConn>>& c) {
    if (c && c->get() == conn) c.reset();
  });
}

void ConnManager::Release() {
  qellog::Info(Framed("【ConnManager.Close】 服务开始关闭！"));
  {
    std::lock_guard lk(mu_);
    root_->Cancel();
  }
  wg_.Wait();
  {
    std::lock_guard lk(mu_);
    auto ctl = Can();
    if (ctl && ctl->CanType == kNetCan) {
      if (auto srv = NetCtl()) srv->Server->Stop();
    } else if (ctl) {
      auto lib = vci::Ctl();
      for (const auto& d : ctl->Cans())
        if (lib && d.IsOpen && d.DevType == vci::kUsbCanDevType) (void)lib->VciCloseDevice(4, d.DevIndex);
    }
  }
  qellog::Info(Framed("【ConnManager.Close】 服务已经关闭！"));
}

}  // namespace vdr::can
