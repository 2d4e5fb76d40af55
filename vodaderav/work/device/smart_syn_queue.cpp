// The configuration-sync queue and its worker.
#include "vodaderav/work/device/smart_syn_queue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/device/smart_base_data.h"
#include "vodaderav/work/device/smart_delay_task.h"
#include "vodaderav/work/rules/smart_gate.h"

namespace vdr::work {

using namespace std::chrono_literals;

namespace {

std::atomic<int64_t> synQueueFlag{0};
NoDestroy<smartSynInfo> synQueueHolder;

// One push of the table: its flag and its action over the job's sender.
struct SynAction {
  bool smartSynItem::*flag;
  void (*run)(send::UsbCanSend&);
};

constexpr SynAction kActions[] = {
    {&smartSynItem::isSendTeaToSmart,
     [](send::UsbCanSend& s) {
       s.TransmitTeaToDevice();
       FramePause();
       s.TransmitTeaAppraiseToDevice(false);
     }},
    {&smartSynItem::isSendGoodsToSmart, [](send::UsbCanSend& s) { s.TransmitPotionToDevice(); }},
    {&smartSynItem::isSendServerToSmart, [](send::UsbCanSend& s) { s.TransmitServiceToDevice(); }},
    {&smartSynItem::isSendCardsToSmart, [](send::UsbCanSend& s) { s.TransmitCardToDevice(); }},
    {&smartSynItem::isSendCallToSmart, [](send::UsbCanSend& s) { s.CallToDevice(); }},
    {&smartSynItem::isSendRoomToSmart, [](send::UsbCanSend& s) { s.RoomToDevice(); }},
    {&smartSynItem::isSendPriceTimeToSmart, [](send::UsbCanSend& s) { s.TransmitGoodsTimePriceToDevice(); }},
    {&smartSynItem::isExecSettingDevice,
     [](send::UsbCanSend& s) {
       const auto cfg = local::SmartConfig();
       s.SettingDevice(cfg->Compatible.IsNewRelay, cfg->Compatible.IsNewRoomLamp, cfg->Compatible.IsNewDevice);
       s.SettingTemprature(cfg->IsNTC);
     }},
    {&smartSynItem::isExecSmartHuman, [](send::UsbCanSend& s) { HandleHuman(s); }},
    {&smartSynItem::isExecSmartSwitchPanel, [](send::UsbCanSend& s) { HandleSwitchPanel(s); }},
    {&smartSynItem::isExecSmartDoorCard, [](send::UsbCanSend& s) { HandleDoorCard(s); }},
    {&smartSynItem::isExecSmartExternal, [](send::UsbCanSend& s) { HandleSmartExternal(s); }},
    {&smartSynItem::isSendSmartIRC, [](send::UsbCanSend& s) { HandleTIRC(s); }},
    {&smartSynItem::isSendBluetoothModule, [](send::UsbCanSend& s) { HandleBluetoothModule(s); }},
    {&smartSynItem::isSendRoomLampConfig, [](send::UsbCanSend& s) { HandleRoomLamp(s); }},
    {&smartSynItem::isExecSmartParameter, [](send::UsbCanSend& s) { HandleSmartParameter(s.Address()); }},
    {&smartSynItem::isSendConsoleShowModelIndexSet, [](send::UsbCanSend& s) { s.CenterConsoleShowModelIndexSet(); }},
    {&smartSynItem::isSendSceneModelToSmart, [](send::UsbCanSend& s) { HandleSceneModel(s); }},
};

// Takes the address out of `keys` when the job ends, whichever way.
class KeyRelease {
 public:
  explicit KeyRelease(int64_t address) : address_(address) {}
  ~KeyRelease() {
    auto& q = synQueue();
    std::lock_guard lock(q.mu);
    q.keys.erase(address_);
  }

 private:
  int64_t address_;
};

// Waits on the process clock until `deadline` (false: stopped first); with a test clock it
// looks again every few milliseconds, so a clock that stands still keeps the worker idle
// instead of spinning.
bool waitUntil(clock::TimePoint deadline, const std::atomic<bool>& stop) {
  // Held, never destroyed: the sync worker never ends and may wait here while the process exits.
  static NoDestroy<std::mutex> mu;
  static NoDestroy<std::condition_variable> cv;  // never notified: a paced wait
  std::unique_lock lock(*mu);
  for (;;) {
    if (stop.load()) return false;
    const auto now = clock::Now();
    if (now >= deadline) return true;
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    if (!dynamic_cast<clock::RealClock*>(clock::GetSource().get()) && wait > 5ms) wait = 5ms;
    cv->wait_for(lock, wait);
  }
}

// Never stopped in the service: the worker runs for the life of the process.
void worker(const std::shared_ptr<std::atomic<bool>>& stop) {
  auto tick = clock::Now() + 1s;
  bool held = false;
  for (;;) {
    if (!held) {
      if (!waitUntil(tick, *stop)) return;
      tick += 1s;
    }
    held = false;
    try {
      SynQueueTick();
    } catch (const std::exception& e) {
      qellog::Error(std::string("配置同步任务发生错误:") + e.what());
    } catch (...) {
      qellog::Error("配置同步任务发生错误");
    }
    const auto after = NextSynTick(tick, clock::Now());
    held = after.held;
    tick = after.next;
  }
}

}  // namespace

SynTickAfter NextSynTick(clock::TimePoint tick, clock::TimePoint now) {
  if (tick > now) return {false, tick};
  // One tick fell due meanwhile: it is taken at once, the later ones are dropped.
  const auto behind = std::chrono::duration_cast<std::chrono::seconds>(now - tick) + 1s;
  return {true, tick + behind};
}

bool smartSynItem::Any() const {
  for (const auto& a : kActions)
    if (this->*a.flag) return true;
  return false;
}

bool smartSynInfo::Offer(const smartSynItem& item) {
  {
    std::lock_guard lock(mu);
    if (!keys.emplace(item.address, item.address).second) return false;
  }
  query->Offer(item);
  return true;
}

bool smartSynInfo::Queued(int64_t address) {
  std::lock_guard lock(mu);
  return keys.count(address) > 0;
}

smartSynInfo& synQueue() { return *synQueueHolder; }

SynPauseHold::SynPauseHold() { synQueueFlag.fetch_add(1); }
SynPauseHold::~SynPauseHold() { synQueueFlag.fetch_sub(1); }

bool SynQueuePaused() { return synQueueFlag.load() > 0; }
int64_t SynQueuePauseHolders() { return synQueueFlag.load(); }

namespace {
// The running worker's stop flag; only StopSynQueueForTest sets it.
std::mutex g_worker_mu;
std::shared_ptr<std::atomic<bool>> g_worker_stop;
}  // namespace

void initSynQueue() {
  std::lock_guard lock(g_worker_mu);
  if (g_worker_stop) return;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  if (auto st = pool::Submit([stop] { worker(stop); }); !st.ok()) {
    qellog::Error("配置同步任务启动失败:" + st.ErrorText());
    return;
  }
  g_worker_stop = std::move(stop);
}

void StopSynQueueForTest() {
  std::lock_guard lock(g_worker_mu);
  if (g_worker_stop) g_worker_stop->store(true);
  g_worker_stop.reset();
}

void RunSynJob(const smartSynItem& item) {
  auto s = send::InitUsnSend(static_cast<uint8_t>(item.address));
  // A terminal no longer registered gets nothing; its pushes must not turn into the
  // address-0 walks over every terminal.
  if (!s.Mode) return;
  for (const auto& a : kActions) {
    if (!(item.*a.flag)) continue;
    FramePause();
    a.run(s);
  }
}

bool SynQueueTick() {
  // A firmware transfer has the bus: no job starts until it ends.
  if (SynQueuePaused() || recModel().load() == kRecModelUpgrade) return false;
  auto& q = synQueue();
  const auto job = q.query->Poll();
  if (!job) return false;
  const KeyRelease key(job->address);
  clock::TimePoint start;
  {
    const TerminationHold hold(job->address);
    qellog::Infof("发送数据到设备:%d", job->address);
    start = clock::Now();
    clock::Sleep(500ms);
    try {
      RunSynJob(*job);
    } catch (const std::exception& e) {
      qellog::Errorf("设备:%d 数据同步发生错误:%s", job->address, e.what());
      return true;
    } catch (...) {
      qellog::Errorf("设备:%d 数据同步发生错误:%s", job->address, "unknown");
      return true;
    }
  }
  qellog::Infof("设备:%d 数据发送完成 耗时 %v\n", job->address, clock::Now() - start);
  if (job->isSendRoomToSmart || job->isExecSmartExternal || job->isExecSmartParameter)
    TimedExecReboot(static_cast<uint8_t>(job->address), 3s);
  return true;
}

}  // namespace vdr::work
