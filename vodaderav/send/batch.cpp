// The composite reply and the room-control and smart-task steps: fixed order, fixed pauses,
// so that the terminal has time to act on each command.
#include <chrono>

#include "qellib/common/clock/clock.h"
#include "vodaderav/send/settings.h"
#include "vodaderav/send/usb_can_send.h"

namespace vdr::send {
namespace {

using std::chrono::milliseconds;

// Gap kept before the jump, most of the screen messages, the voice and the title of a reply,
// whatever frame interval is configured.
constexpr milliseconds kReplyStepPause{50};
constexpr milliseconds kDoorSoundPause{300};
constexpr uint8_t kDoorSoundInterval = 10;

// The interval is read afresh on each call, so a changed setting applies from the next pause on.
void PauseBetweenFrames() { clock::Sleep(milliseconds(CurrentSettings().frameIntervalMs)); }

// The pointer form of any_cast gives null for an empty value or another type instead of throwing.
// The stored type must match exactly; nothing is converted.
template <class T>
const T* As(const std::any& v) {
  return std::any_cast<T>(&v);
}

// The screen message of a reply, when SendValue holds the record its type calls for.
void SendScreenMessage(UsbCanSend& s, const SynBatchMessage& msg) {
  switch (msg.SendType) {
    case kSendReminderBox:
      if (auto* box = As<TReminderBox>(msg.SendValue)) {
        clock::Sleep(kReplyStepPause);
        s.ReminderBoxToDevice(*box);
      }
      break;
    case kSendCardEnable:
      if (auto* e = As<TCardEnable>(msg.SendValue)) {
        clock::Sleep(kReplyStepPause);
        s.CardEnableToDevice(*e);
      }
      break;
    // Both codes carry the same record. The title goes before the details, and SendType is passed
    // on so that one method serves both codes.
    case kSendWorkerClock:
    case kSendWorkerClockAlt:
      if (auto* d = As<WorkerConsumeDetail>(msg.SendValue)) {
        s.WorkerConsumeTitleToDevice(d->Title);
        s.WorkerConsumeInfoToDevice(d->Info, msg.SendType);
      }
      break;
    case kSendSelectBox:
      if (auto* box = As<TReminderSelectBox>(msg.SendValue)) {
        clock::Sleep(kReplyStepPause);
        s.ReminderSelectBoxToDevice(*box);
      }
      break;
    default:
      break;
  }
}

}  // namespace

// Runs the requested steps one after another on the calling thread, which sleeps through the
// pauses. With just a voice and a door sound set, it waits 50 ms, sends the voice, waits 300 ms
// and sends the sound.
void TransmitBatchMessage(const SynBatchMessage* msg) {
  if (!msg) return;
  UsbCanSend s = InitUsnSend(msg->Address);
  if (msg->IsJumpToOtherSuface) {
    clock::Sleep(kReplyStepPause);
    s.SendSufaceToDevice(msg->OtherSufaceCode);
  }
  SendScreenMessage(s, *msg);
  // The flag alone is not enough: without a voice record the step is skipped, which keeps the
  // dereference valid.
  if (msg->IsSendVoice && msg->Voice) {
    clock::Sleep(kReplyStepPause);
    s.SoundToDevice(*msg->Voice);
  }
  // A title never accompanies a reminder box.
  if (msg->IsCustomTitle && msg->SendType != kSendReminderBox) {
    clock::Sleep(kReplyStepPause);
    s.TransmitCustomTitleToDevice(msg->CustomTitle);
  }
  // A set flag without a record passes null, which TransmitSmartControl ignores.
  if (msg->IsSendSmartControl) s.TransmitSmartControl(msg->SmartControl ? &*msg->SmartControl : nullptr);
  if (msg->IsSendControlDoor) {
    PauseBetweenFrames();
    s.SetDoorState(msg->ControlDoorType);
  }
  if (msg->IsSendSoundDoor) {
    clock::Sleep(kDoorSoundPause);
    s.SetDoorSound(kDoorSoundInterval, msg->SoundDoorTimes);
  }
}

// The three parts are independent and may all be set. A single switch goes out after the scene,
// and the console's state is then read back.
void UsbCanSend::TransmitSmartControl(const SmartControlCmd* cmd) {
  if (!cmd) return;
  if (cmd->IsRoomLamp) {
    PauseBetweenFrames();
    ControlRoomLamp(cmd->RoomLampState);
  }
  if (cmd->IsConsoleModeSwitch) {
    PauseBetweenFrames();
    CenterConsoleModeSwitch(cmd->ConsoleModeIndex);
  }
  if (cmd->IsSendSmartSwitch) {
    PauseBetweenFrames();
    // Index and state are cut to their low byte, so 257 would go out as 1.
    CenterConsoleSingle(static_cast<uint8_t>(cmd->SmartSwitchIndex), static_cast<uint8_t>(cmd->SmartSwitchState));
    PauseBetweenFrames();
    CenterConsoleRead();
  }
}

void UsbCanSend::TransmitCustomTitleToDevice(std::string_view title) {
  DisplayCustomInfoToDevice({DisplayCustom{120, 5, 24, 3, std::string(title)}});
}

void TransmitBatchSmartTaskMessage(const BatchSmartTaskMessage* msg) {
  if (!msg) return;
  UsbCanSend s = InitUsnSend(msg->Address);
  if (msg->IsSendSmartVoice) {
    PauseBetweenFrames();
    s.SendExternalVoiceToDevice(msg->SmartVoiceInfo);
  }
  if (!msg->IsSendSmartSwitch) return;
  if (msg->SwitchType == 1) {
    // The console's state is asked for even when no switch was set.
    for (const auto& sw : msg->SmartSwitchs) {
      PauseBetweenFrames();
      s.CenterConsoleSingle(sw.Index, sw.State);
    }
    PauseBetweenFrames();
    s.CenterConsoleRead();
  } else if (!msg->SmartSwitchs.empty()) {
    // A scene task uses the first entry's SceneIndex and ignores the rest; the emptiness test
    // above is what makes front() valid.
    PauseBetweenFrames();
    s.CenterConsoleModeSwitch(static_cast<uint8_t>(msg->SmartSwitchs.front().SceneIndex));
  }
}

}  // namespace vdr::send
