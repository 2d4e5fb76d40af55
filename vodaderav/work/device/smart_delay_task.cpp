// The delayed terminal tasks.
#include "vodaderav/work/device/smart_delay_task.h"

#include <atomic>
#include <chrono>
#include <functional>

#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/rules/smart_address.h"
#include "vodaderav/work/device/smart_base_data.h"
#include "vodaderav/work/rules/smart_gate.h"
#include "vodaderav/work/device/smart_presence.h"
#include "vodaderav/work/device/smart_syn_queue.h"

namespace vdr::work {

using namespace std::chrono_literals;

namespace {

// The tea flag of the pending version check: every request ORs its flag in, the check
// takes it when it starts.
std::atomic<bool> pendingTeaAppraise{false};

// A unique entry "<prefix><address>" whose job runs `push` over a sender for the address.
void addressTask(const std::string& prefix, uint8_t address, clock::Duration delay,
                 std::function<void(send::UsbCanSend&)> push, bool unique = true) {
  // The address in the key makes uniqueness count per terminal: prefix "SendSmartHuman_" with
  // address 5 gives "SendSmartHuman_5", which does not block the same task for address 6.
  addDelayTask(
      prefix + std::to_string(address), delay,
      [address, push = std::move(push)](const yaxslot::Params&) {
        // The sender is made when the job fires and lives only for this call, so `push` must not
        // keep the reference after it returns.
        auto s = send::InitUsnSend(address);
        push(s);
      },
      {address}, unique);
}

}  // namespace

void addDelayTask(const std::string& key, clock::Duration delay, yaxslot::TaskFunc job, yaxslot::Params params,
                  bool unique) {
  // The wheel takes a point in time rather than a delay, so the delay counts from this call.
  const auto st = yaxslot::AddTask(clock::Now() + delay, key, std::move(job), std::move(params), unique);
  if (!st.ok()) qellog::Info(st.ErrorText());
}

void TimedExecSendSmartConfig(uint8_t address, clock::Duration delay, bool unique) {
  addDelayTask(
      "SendSmartConfig", delay,
      [address](const yaxslot::Params&) {
        auto s = send::InitUsnSend(address);
        // Read when the job runs, not when it is scheduled, so settings saved during the delay are
        // the ones sent.
        const auto cfg = local::SmartConfig();
        s.SettingDevice(cfg->Compatible.IsNewRelay, cfg->Compatible.IsNewRoomLamp, cfg->Compatible.IsNewDevice);
        s.SettingTemprature(cfg->IsNTC);
        HandleDoorCard(s);
        // The three one-second gaps space out the groups of frames, so the job holds its task for
        // at least three seconds.
        clock::Sleep(1s);
        HandleTIRC(s);
        clock::Sleep(1s);
        HandleSmartExternal(s);
        clock::Sleep(1s);
        HandleSwitchPanel(s);
      },
      {address}, unique);
}

// The job carries only the address. HandleRoomLamp is called when the delay ends, so no lamp
// settings are fixed at scheduling time.
void TimedExecSendRoomLampConfig(uint8_t address, clock::Duration delay) {
  addressTask("SendRoomLampConfig_", address, delay, [](send::UsbCanSend& s) { HandleRoomLamp(s); });
}

void TimedExecCenterConsoleShowModelIndexSet(uint8_t address, clock::Duration delay) {
  addressTask("SendConsoleShowModelIndexSet_", address, delay,
              [](send::UsbCanSend& s) { s.CenterConsoleShowModelIndexSet(); });
}

void TimedExecSmartTaskMusic(const ReceiveTaskMessage& message, const send::SmartVoiceInfo& info,
                             clock::Duration delay) {
  // Different tracks for one bill line can wait side by side, while a repeat of the same track is
  // refused. Address 5, line "A1" and index 2 give "SmartTaskMusic_5_A1_2".
  const std::string key = "SmartTaskMusic_" + std::to_string(message.Address) + "_" + message.ConsumeId + "_" +
                          std::to_string(info.MusicIndex);
  addDelayTask(
      key, delay,
      [key, message, info](const yaxslot::Params&) {
        const business::ReceiveBusiness bills;  // acting for no staff member
        // Checked when the music is due, because the line may have been changed or moved to
        // another room during the delay. The message is captured by value, so it is compared as it
        // was when scheduled.
        if (bills.IsConsumeChanged(message.ReceiveId, message.ConsumeId, message.GoodsId, message.RoomID)) return;
        qellog::Info("房间播放音乐任务【" + key + "】 " + std::to_string(message.Address) + "】,接待单:" +
                     message.ReceiveId + "; 项目:" + message.GoodsId);
        send::InitUsnSend(message.Address).SendExternalVoiceToDevice(info);
      },
      {message.Address}, true);
}

void TimedExecSmartHuman(uint8_t address, clock::Duration delay) {
  addressTask("SendSmartHuman_", address, delay, [](send::UsbCanSend& s) { HandleHuman(s); });
}

void TimedExecGatherSmartData(clock::Duration delay) {
  addDelayTask("SendGatherAllSmartData", delay, [](const yaxslot::Params&) { GatherSmartData(); }, {}, true);
}

void TimedExecCheckLocalVersion(clock::Duration delay, bool IsNeedTeaAppraise) {
  // Set before the entry is added. In the other order, a job firing in between would miss the
  // request. If the entry is refused, the pending job still finds the flag.
  if (IsNeedTeaAppraise) pendingTeaAppraise.store(true);
  addDelayTask(
      "SendCheckLocalVersion", delay,
      [](const yaxslot::Params&) {
        // Reads and clears the flag in one step. With a separate read and write, a request
        // arriving between the two would be wiped out; this way it stays set for the next run.
        const bool tea = pendingTeaAppraise.exchange(false);
        auto s = send::InitUsnSend(0);
        // A whole-shop push holding the mode when the check comes due is waited out.
        checkLocalVersion(s, RecModelHold::kAfterAnyHold);
        // Uses the value taken at the start, so a tea request that arrives during the version
        // check does not change this run.
        if (tea) s.TransmitTeaAppraiseToDevice(false);
      },
      {}, true);
}

void TimedExecSmartDoorCard(uint8_t address, clock::Duration delay) {
  addressTask("SendSmartDoorCard_", address, delay, [](send::UsbCanSend& s) { HandleDoorCard(s); });
}

void TimedExecGetConfigData(uint8_t address, clock::Duration delay) {
  addressTask("SendGetConfigData_", address, delay, [](send::UsbCanSend& s) { s.SendGetConfigData(); });
}

void TimedExecSendCenterSwitchNameToSmart(uint8_t address, clock::Duration delay) {
  addressTask("SendCenterSwitchNameToSmart_", address, delay,
              [](send::UsbCanSend& s) { HandleCenterSwitchName(s); });
}

void TimedExecSendSmartVoice(uint8_t address, clock::Duration delay, bool /*unique: always*/) {
  addressTask("SendSmartVoice_", address, delay,
              [](send::UsbCanSend& s) { s.SoundToDevice(send::GetSound(26, {}, {})); });
}

void TimedExecReboot(uint8_t address, clock::Duration delay) {
  addressTask("SendExecReboot_", address, delay, [](send::UsbCanSend& s) { s.SendSoftReset(); });
}

void GatherSmartData() {
  // Waited out before the pause is taken, so the gather does not hold up syncing for the whole
  // length of a transfer.
  WaitWhileUpgrade();  // a gather due during a firmware transfer starts after it
  // Held by scope until the function returns, which covers the sleeps between terminals and an
  // early exit by exception.
  SynPauseHold pause;
  for (const auto& [key, smart] : data::CanSmartMap.Snapshot()) {
    const auto address = ParseBusAddress(smart.Address);
    // An entry whose address cannot be parsed is skipped before the sleep, so it costs no time.
    if (!address) continue;
    // Spreads the requests so the terminals do not all answer at once. Thirty terminals take at
    // least thirty seconds, with syncing paused throughout.
    clock::Sleep(std::chrono::seconds(1));
    send::InitUsnSend(*address).SendGetConfigData();
  }
}

}  // namespace vdr::work
