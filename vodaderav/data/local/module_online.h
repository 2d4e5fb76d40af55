// When each terminal's sub-modules were last seen connected: stored per terminal in
// SMART_MODULE_ONLINE and kept in SmartModuleOnlineMap. A sub-module once seen stays,
// with its last-seen time; readers judge presence by its age.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "pkg/db/db.h"
#include "pkg/db/model.h"
#include "qellib/common/concurrent/concurrent_map.h"
#include "vodaderav/data/local/instant.h"
#include "vodaderav/data/local/module_state.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::local {

// Sub-module codes recorded.
inline constexpr int64_t kModuleCenterConsole = 80;
inline constexpr int64_t kModuleRoomLamp = 40;
inline constexpr int64_t kModuleRCCall = 70;
inline constexpr int64_t kModuleIRC = 111;
inline constexpr int64_t kModuleSwitchPanel = 45;
inline constexpr int64_t kModuleBlueToothAudio = 120;

struct OnlineInfo {
  std::map<int64_t, Instant> Modules;  // JSON: {"Modules": {"80": "2024-05-10T14:03:09.12+08:00"}}
};
void to_json(jsonx::OJson& j, const OnlineInfo& v);
void to_json(jsonx::Json& j, const OnlineInfo& v);
bool DecodeValue(const jsonx::Json& j, OnlineInfo& v, jsonx::Ctx& ctx);

// Address text → last-seen times.
inline NoDestroy<concurrent::ConcurrentMap<std::string, OnlineInfo>> SmartModuleOnlineMapHolder;
inline concurrent::ConcurrentMap<std::string, OnlineInfo>& SmartModuleOnlineMap = *SmartModuleOnlineMapHolder;
class SmartModuleOnlineService {
 public:
  explicit SmartModuleOnlineService(std::shared_ptr<db::Database> d = nullptr) : table_(std::move(d)) {}
  // Records the sub-modules now connected (state > 0) with the current time.
  Status Online(const std::string& address, const SmartModuleState& state) const;
  // Fills SmartModuleOnlineMap from the table; rows that do not decode are skipped.
  void InitModuleOnline() const;

 private:
  db::SmartModuleOnline table_;
};

}  // namespace vdr::local
