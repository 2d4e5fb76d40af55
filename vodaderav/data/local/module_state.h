// The sub-module states a terminal reports: the record the module-online table stores
// and the registry's SmartStateMap holds (data::SmartModuleState names it there).
#pragma once

#include <cstdint>

#include "qellib/common/jsonx/record.h"

namespace vdr::local {

// One integer per sub-module; 0 means not connected.
struct SmartModuleState {
  int64_t Smart = 0;  // firmware
  int64_t CenterConsole = 0;
  int64_t RCCall = 0;
  int64_t IRC = 0;
  int64_t RoomLamp = 0;
  int64_t Relay = 0;
  int64_t DoorCard = 0;
  int64_t PMMonitor = 0;
  int64_t Human1 = 0;
  int64_t Human2 = 0;
  int64_t AllColorRoomLamp = 0;
  int64_t BlueToothAudio = 0;
  int64_t SwitchPanel = 0;
  int64_t VoiceAssistant = 0;
};
VDR_JSON_NAMED(SmartModuleState, (Smart, "firmware"), (CenterConsole, "centerConsole"), (RCCall, "rcCall"),
               (IRC, "irc"), (RoomLamp, "roomLamp"), (Relay, "relay"), (DoorCard, "doorCard"),
               (PMMonitor, "pmMonitor"), (Human1, "human1"), (Human2, "human2"),
               (AllColorRoomLamp, "allColorRoomLamp"), (BlueToothAudio, "blueToothAudio"),
               (SwitchPanel, "switchPanel"), (VoiceAssistant, "voiceAssistant"))

}  // namespace vdr::local
