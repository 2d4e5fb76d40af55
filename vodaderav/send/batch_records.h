// The composite reply to a terminal event, and the room-control and smart-task records.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vodaderav/send/voice_records.h"

namespace vdr::send {

// Which screen message a reply's SendValue holds.
inline constexpr uint8_t kSendReminderBox = 0x31;
inline constexpr uint8_t kSendCardEnable = 0x34;
inline constexpr uint8_t kSendWorkerClock = 0x32;
inline constexpr uint8_t kSendWorkerClockAlt = 0x5B;
inline constexpr uint8_t kSendSelectBox = 0x5D;

// Room control: room-state lamp, console scene, one console switch.
struct SmartControlCmd {
  bool IsSendSmartSwitch = false;
  bool IsSendSmartVoice = false;  // carried, not acted on here
  bool IsSendDoorCard = false;    // carried, not acted on here
  int64_t SmartSwitchIndex = 0;
  int64_t SmartSwitchState = 0;
  bool IsConsoleModeSwitch = false;
  uint8_t ConsoleModeIndex = 0;
  bool IsRoomLamp = false;
  int64_t RoomLampState = 0;
};

// The composite reply: at most one per terminal event.
struct SynBatchMessage {
  uint8_t Address = 0;
  uint8_t SendType = 0;
  // TReminderBox (0x31), TCardEnable (0x34), WorkerConsumeDetail (0x32, 0x5B),
  // TReminderSelectBox (0x5D); anything else sends no screen message.
  std::any SendValue;
  std::optional<send::Voice> Voice;
  bool IsSendVoice = false;
  bool IsJumpToOtherSuface = false;
  uint8_t OtherSufaceCode = 0;
  bool IsSendSmartControl = false;
  std::optional<SmartControlCmd> SmartControl;
  bool IsCustomTitle = false;
  std::string CustomTitle;
  bool IsSendControlDoor = false;
  uint8_t ControlDoorType = 0;
  bool IsSendSoundDoor = false;
  uint8_t SoundDoorTimes = 0;
};

struct SmartSwitch {
  int64_t SceneIndex = 0;
  uint8_t Index = 0;
  uint8_t State = 0;
  bool IsSendSwitch = false;  // carried, not acted on here
};

// One step of a scheduled smart task: external music, then switches or a scene.
struct BatchSmartTaskMessage {
  uint8_t Address = 0;
  bool IsSendSmartVoice = false;
  bool IsSendSmartSwitch = false;
  send::SmartVoiceInfo SmartVoiceInfo;
  int64_t SwitchType = 0;  // 1: single switches; anything else: one scene
  std::vector<SmartSwitch> SmartSwitchs;
};

}  // namespace vdr::send
