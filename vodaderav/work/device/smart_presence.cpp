// Terminal presence, the probes, the start-up preparation and the data-version check.
#include "vodaderav/work/device/smart_presence.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "pkg/setup/setup.h"
#include "pkg/tempfile/tempfile.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"
#include "vodaderav/events/peer_episode_log.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/service/room.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/rules/smart_address.h"
#include "vodaderav/work/device/smart_base_data.h"
#include "vodaderav/work/device/smart_delay_task.h"
#include "vodaderav/work/rules/smart_gate.h"
#include "vodaderav/work/device/smart_rcc_call.h"
#include "vodaderav/work/device/smart_syn_queue.h"

namespace vdr::work {

using namespace std::chrono_literals;

bool AutoSyncOn() {
  const std::string& v = setup::Config.Sync.AutoSyn;
  return v == "yes" || v == "all";
}

namespace {

// Marks a registered terminal online on its arrival channel and lets `change` set the
// reported field; an unregistered address changes nothing.
void markOnline(uint8_t address, uint32_t devIndex, uint32_t canIndex,
                const std::function<void(data::Smart&)>& change = nullptr) {
  data::CanSmartMap.UpdateIfPresent(std::to_string(address), [&](data::Smart& s) {
    s.State = 1;
    s.Dev.DevIndex = devIndex;
    s.Dev.CanIndex = canIndex;
    if (change) change(s);
  });
}

void markOffline(const std::string& key) {
  data::CanSmartMap.UpdateIfPresent(key, [](data::Smart& s) { s.State = 0; });
}

struct ProbeState {
  uint8_t code = 0;
  const char* text = "空闲";
};

// The probe's code for the cloud's state text of a room.
ProbeState probeStateOf(const std::string& state) {
  if (state == "已结账" || state == "待清扫") return {1, "清洁"};
  if (state == "空闲") return {0, "空闲"};
  if (state == "占用") return {4, "占用"};
  if (state == "已开房") return {5, "已开房"};
  if (state == "待结账" || state == "已完成") return {6, "待结账"};
  return {2, "使用"};
}

// Per address: when its last probe went out (steady nanoseconds), 0 once answered or never.
std::array<std::atomic<int64_t>, 256>& Probed() {
  static NoDestroy<std::array<std::atomic<int64_t>, 256>> probed;  // a process-wide table never destroyed
  return *probed;
}

int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::SteadyNow().time_since_epoch()).count();
}

// Whether the answer of `address` is the one its last probe asked for; it takes the probe.
bool AskedFor(uint8_t address) {
  const int64_t sent = Probed()[address].exchange(0);
  return sent != 0 && SteadyNanos() - sent <= std::chrono::nanoseconds(kProbeAnswerWindow).count();
}

}  // namespace

// --- device messages -----------------------------------------------------------------------------

void UpdateSmartListByAddress(uint8_t pvAddress, uint32_t pvDevInd, uint32_t pvCanIndex) {
  markOnline(pvAddress, pvDevInd, pvCanIndex);
  const std::string address = std::to_string(pvAddress);
  if (!AskedFor(pvAddress) && !events::PeerLog().Occurred(events::Repeat::kPresence, address)) {
    // A repetition: title and clock sent as always but without their lines, nothing for an
    // address nobody can reach.
    if (data::CanSmartMap.Load(address)) HandleCurrent(pvAddress, false);
    return;
  }
  qellog::Infof("地址: %s 已连接 ", address);
  HandleCurrent(pvAddress);
}

void TerminalHeard(uint8_t address, uint32_t devIndex, uint32_t canIndex) {
  const auto smart = data::CanSmartMap.Load(std::to_string(address));
  if (!smart || (smart->State == 1 && smart->Dev.DevIndex == devIndex && smart->Dev.CanIndex == canIndex)) return;
  markOnline(address, devIndex, canIndex);
}

void UpdateSerialNumber(uint8_t pvAddress, uint32_t pvDevInd, uint32_t pvCanIndex, const std::string& serialNumber) {
  markOnline(pvAddress, pvDevInd, pvCanIndex, [&](data::Smart& s) { s.Dev.SerialNumber = serialNumber; });
}

void UpdateSmartVersion(uint8_t pvAddress, uint32_t pvDevInd, uint32_t pvCanIndex, const std::string& version,
                        int64_t num) {
  markOnline(pvAddress, pvDevInd, pvCanIndex, [&](data::Smart& s) {
    s.Dev.Version = version;
    s.Dev.VersionNum = num;
  });
}

void UpdateSmartTemperature(uint8_t pvAddress, uint32_t pvDevInd, uint32_t pvCanIndex,
                            const std::string& temperature) {
  markOnline(pvAddress, pvDevInd, pvCanIndex, [&](data::Smart& s) { s.Dev.Temperature = temperature; });
}

void RecVersion(uint8_t address) {
  HandleCurrent(address);
  auto s = send::InitUsnSend(address);
  FramePause();
  s.AskBoardInfo(2);
  FramePause();
  s.AskBoardInfo(1);
  FramePause();
  const auto smart = data::GetSmartByAddress(address);
  if (!smart) return;
  if (!smart->RoomID.empty()) {
    AskSmartExistsAndSetRoomState(address, smart->RoomID, smart->Dev.VersionNum < kNewVersionNum);
    FramePause();
    s.TransmitTeaAppraiseToDevice(false);
  }
  if (AutoSyncOn()) {
    FramePause();
    TimedExecGetConfigData(address, 5s);
  }
}

void RecConfigUpdateResult(uint8_t address) {
  qellog::Infof("设备: [%d] 配置信息已更新成功 即将重启设备", address);
  send::InitUsnSend(address).SendSoftReset();
}

// --- probing and preparation ------------------------------------------------------------------------

void AskSmartExistsAndSetRoomState(uint8_t address, const std::string& roomID, bool isOldVersion) {
  ProbeState state;
  bool calling = false;
  uint8_t index = 255;
  std::string showID;
  if (const auto room = data::GetRoomById(roomID)) {
    index = static_cast<uint8_t>(room->Index);
    showID = room->ShowID;
    const service::RoomService svc{data::ShopClientNow()};
    if (auto info = svc.GetRoomStateInfo(room->ID); info.ok()) {
      state = probeStateOf(info->State);
      calling = info->CallAmount > 0;
    }
  }
  qellog::Infof("检测在线 设备:%d  房间:%s index=%d 状态: %s", address, showID, index, state.text);
  if (isOldVersion && (state.code == 5 || state.code == 6)) state.code = 2;
  auto s = send::InitUsnSend(address);
  Probed()[address].store(std::max<int64_t>(SteadyNanos(), 1));
  s.TestExistDevice(state.code, index);
  if (calling && local::SmartConfig()->External.IsRoomLamp) {
    FramePause();
    s.ControlRoomLamp(4);
  }
}

namespace {
// Whether the start-up pass has begun probing: a channel started later probes its own.
std::atomic<bool> startupProbing{false};

// The channels whose probe pass runs, each with whether it is to run once more.
struct ChannelPasses {
  std::mutex mu;
  std::map<int64_t, bool> again;
};
ChannelPasses& Passes() {
  static NoDestroy<ChannelPasses> p;  // a process-wide table never destroyed
  return *p;
}

void probeChannelTerminals(int64_t channelID) {
  int count = 0;
  for (const auto& [key, smart] : data::CanSmartMap.Snapshot()) {
    const auto address = ParseBusAddress(smart.Address);
    if (!address || smart.CanListID != channelID) continue;
    markOffline(key);
    clock::Sleep(50ms);
    AskSmartExistsAndSetRoomState(*address, smart.RoomID, smart.Dev.VersionNum < kNewVersionNum);
    ++count;
  }
  qellog::Infof("- - - - - - - - - -通道%d 设备在线检测 总数：%d- - - - - - - - - -", channelID, count);
}
}  // namespace

void ProbeChannel(int64_t channelID) {
  if (!startupProbing.load()) return;
  {
    std::lock_guard lk(Passes().mu);
    auto [it, fresh] = Passes().again.try_emplace(channelID, false);
    if (!fresh) {
      it->second = true;
      return;
    }
  }
  const auto run = [channelID] {
    for (;;) {
      probeChannelTerminals(channelID);
      std::lock_guard lk(Passes().mu);
      auto it = Passes().again.find(channelID);
      if (!std::exchange(it->second, false)) {
        Passes().again.erase(it);
        return;
      }
    }
  };
  if (!pool::Submit(run).ok()) {
    std::lock_guard lk(Passes().mu);
    Passes().again.erase(channelID);
  }
}

void WorkerFirstInit(int addr) {
  if (addr == 0) {
    SetRccCallRegModel(initRccCallRegModel());
    initSynQueue();
  }
  send::InitVoiceConfig();
  auto s = send::InitUsnSend(static_cast<uint8_t>(addr));
  checkLocalVersion(s);
  clock::Sleep(50ms);
  s.TransmitTeaAppraiseToDevice(false);
  clock::Sleep(50ms);
  s.NowDateTime();

  if (addr == 0) startupProbing = true;
  int count = 0;
  for (const auto& [key, smart] : data::CanSmartMap.Snapshot()) {
    const auto address = ParseBusAddress(smart.Address);
    if (!address) continue;
    if (addr != 0 && *address != addr) continue;
    markOffline(key);
    clock::Sleep(50ms);
    AskSmartExistsAndSetRoomState(*address, smart.RoomID, addr != 0 && smart.Dev.VersionNum < kNewVersionNum);
    ++count;
    if (addr != 0) break;
  }
  clock::Sleep(50ms);
  s.AskBoardInfo(2);
  clock::Sleep(50ms);
  s.AskBoardInfo(1);
  if (addr != 0) return;
  qellog::Infof("- - - - - - - - - -房间设备总数：%d- - - - - - - - - -", count);
  if (AutoSyncOn()) TimedExecGatherSmartData(5s);
}

void RefAllSmartStats() {
  auto s = send::InitUsnSend(0);
  s.NowDateTime();
  clock::Sleep(100ms);
  int count = 0;
  for (const auto& [key, smart] : data::CanSmartMap.Snapshot()) {
    const auto address = ParseBusAddress(smart.Address);
    if (!address) continue;
    markOffline(key);
    clock::Sleep(100ms);
    AskSmartExistsAndSetRoomState(*address, smart.RoomID, false);
    ++count;
  }
  qellog::Infof("- - - - - - - - - -刷新设备在线状态 总数：%d- - - - - - - - - -", count);
}

// --- data-version check ----------------------------------------------------------------------------

namespace {

// The stored checksums and those of this moment; an unreadable file is logged and gives nothing.
struct Versions {
  tempfile::RecListVersion old, now;
  bool Same() const {
    return old.RoomHash == now.RoomHash && old.TeaHash == now.TeaHash && old.GoodsHash == now.GoodsHash &&
           old.PriceTimeHash == now.PriceTimeHash && old.ServeHash == now.ServeHash && old.CardHash == now.CardHash &&
           old.CallHash == now.CallHash;
  }
};

std::optional<Versions> ReadVersions() {
  auto stored = tempfile::GetLocalRecListVersion();
  if (!stored.ok()) {
    qellog::Error("读取本地基础数据版本发生错误:" + stored.ErrorText());
    return std::nullopt;
  }
  Versions v{stored.value(), {}};
  v.now.RoomHash = data::RoomHashValue.load();
  v.now.TeaHash = data::TeaHashValue.load();
  v.now.GoodsHash = data::GoodsHashValue.load();
  v.now.PriceTimeHash = data::PriceTimeHashValue.load();
  v.now.ServeHash = data::ServeHashValue.load();
  v.now.CardHash = data::CardHashValue.load();
  v.now.CallHash = data::CallHashValue.load();
  return v;
}

// Whether a push to one terminal may run now: not while an upgrade or a sync holds the
// whole shop, which `wait` waits out as the whole-shop check would.
bool TerminalFree(RecModelHold::Wait wait) {
  if (wait == RecModelHold::kAfterAnyHold) WaitWhileHeld();
  if (wait == RecModelHold::kAfterUpgrade) WaitWhileUpgrade();
  const auto [reason, busy] = DetectionRec({});
  if (busy) qellog::Info(reason);
  return !busy;
}

}  // namespace

void checkLocalVersion(send::UsbCanSend& usbSend, RecModelHold::Wait wait) {
  auto versions = ReadVersions();
  if (!versions || versions->Same()) return;

  // A push to one terminal holds only that terminal, as its own data request does: the
  // whole-shop sync mode would drop every other terminal's messages and refuse other hosts'
  // routes for the seconds the pushes take. Only a push to every terminal takes the mode.
  const int64_t one = usbSend.Mode ? usbSend.Mode->Address : 0;
  std::optional<RecModelHold> mode;
  std::optional<TerminationHold> terminal;
  std::optional<SynPauseHold> pause;
  if (one != 0) {
    if (!TerminalFree(wait)) return;
    terminal.emplace(one);
  } else {
    // A check due during a firmware transfer runs after it instead of being lost; the
    // delayed check also waits out a sync.
    mode.emplace(kRecModelSync, wait);
    if (!mode->Held()) {
      qellog::Info(mode->Reason());
      return;
    }
  }
  // What another check or a refresh did meanwhile is not pushed twice.
  versions = ReadVersions();
  if (!versions || versions->Same()) return;
  const tempfile::RecListVersion& old = versions->old;
  const tempfile::RecListVersion& now = versions->now;
  // Only a push to every terminal may move the shared record on.
  if (usbSend.Mode && one == 0) {
    if (auto st = tempfile::SaveLocalRecListVersion(now); !st.ok())
      qellog::Error("保存本地基础数据版本发生错误:" + st.ErrorText());
  }
  if (one == 0) pause.emplace();

  if (old.RoomHash != now.RoomHash) usbSend.RoomToDevice();
  struct Category {
    int64_t tempfile::RecListVersion::*hash;
    void (send::UsbCanSend::*push)();
  };
  static constexpr Category rest[] = {
      {&tempfile::RecListVersion::TeaHash, &send::UsbCanSend::TransmitTeaToDevice},
      {&tempfile::RecListVersion::GoodsHash, &send::UsbCanSend::TransmitPotionToDevice},
      {&tempfile::RecListVersion::PriceTimeHash, &send::UsbCanSend::TransmitGoodsTimePriceToDevice},
      {&tempfile::RecListVersion::ServeHash, &send::UsbCanSend::TransmitServiceToDevice},
      {&tempfile::RecListVersion::CardHash, &send::UsbCanSend::TransmitCardToDevice},
      {&tempfile::RecListVersion::CallHash, &send::UsbCanSend::CallToDevice},
  };
  for (const auto& c : rest) {
    if (old.*c.hash == now.*c.hash) continue;
    IntervalPause();
    (usbSend.*c.push)();
  }
}

}  // namespace vdr::work
