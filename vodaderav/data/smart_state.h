// The sub-module states each terminal last reported, and the scene its console last
// reported. Header only, so the terminal-report handlers and the local records can share
// the record without linking the registry.
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/data/concurrent_map.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::data {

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

struct SmartState {
  SmartModuleState ModuleState;
  int64_t CenterConsoleModeIndex = 0;
};

// Address text → last reported states.
inline NoDestroy<ConcurrentMap<std::string, SmartState>> SmartStateMapHolder;
inline ConcurrentMap<std::string, SmartState>& SmartStateMap = *SmartStateMapHolder;
// Resets the fourteen module states to 0, keeping each scene index: every terminal for
// an empty address, else only that exact key (nothing when it has no record).
inline void CleanSmartStates(const std::string& address) {
  auto reset = [](SmartState& s) { s.ModuleState = SmartModuleState{}; };
  if (!address.empty()) {
    SmartStateMap.UpdateIfPresent(address, reset);
    return;
  }
  for (const auto& [key, unused] : SmartStateMap.Snapshot()) SmartStateMap.UpdateIfPresent(key, reset);
}

}  // namespace vdr::data
