// The sub-module states each terminal last reported, and the scene its console last
// reported. Header only, so the terminal-report handlers can use it without linking the
// registry; the module-state record itself belongs to the local records.
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/concurrent/concurrent_map.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "vodaderav/data/local/module_state.h"

namespace vdr::data {

using SmartModuleState = local::SmartModuleState;

struct SmartState {
  SmartModuleState ModuleState;
  int64_t CenterConsoleModeIndex = 0;
};

// Address text → last reported states.
inline NoDestroy<concurrent::ConcurrentMap<std::string, SmartState>> SmartStateMapHolder;
inline concurrent::ConcurrentMap<std::string, SmartState>& SmartStateMap = *SmartStateMapHolder;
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
