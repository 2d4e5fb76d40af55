// Room automation: what a room's state lamp, console scene and fog glass should show for
// the room's state in the cloud, compared with what was last sent to that room.
//
// checkRoomSmartControl reads the room's state, decides, and answers a control record in
// which only the parts that changed are marked (possibly none); it answers nothing only
// when the cloud read fails, logged at Error as "检查房间[%s]设备中控状态异常: %s ".
// One room's decisions run one at a time, from the cloud read to the stored memory, so an
// overlapping decision compares with what the earlier one remembered; rooms never wait for
// each other. The operator lines are published from a pool task, after the room's lock is
// released:
//   "特殊情景模式 时段1设置错误 %s-%s" (and 时段2): a window time that does not read as
//       hours:minutes:seconds; the window does not match;
//   "情景模式%d 超出索引限制,不会发送此控制": a plan outside 0-15 while plans are in use;
//   "房间：%s 情景模式发生变化 %d-》%d  即将进行切换" / "房间：%s 情景模式切换至 -》%d".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qellib/common/clock/clock.h"
#include "qellib/common/concurrent/concurrent_map.h"
#include "vodaderav/data/local/room_state_work.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/service/room.h"
#include "vodaderav/send/batch_records.h"

namespace vdr::work {

// 0 for every ordinary decision; 2 when a cleaner has just started cleaning the room.
using RoomOperatingStatus = int;
inline constexpr RoomOperatingStatus kRoomOperatingCleaning = 2;

// What was last sent to a room; memory only, empty at every start.
struct RoomPlanIndex {
  int64_t LastPlanIndex = -1;
  int64_t LastRoomState = 0;
  int64_t LastSmartSwitchIndex = -1;
  int64_t LastSmartSwitchState = 0;
  bool operator==(const RoomPlanIndex&) const = default;
};
concurrent::ConcurrentMap<std::string, RoomPlanIndex>& smartControlMap();

// The lamp code of a cloud state text: 3 cleaning, 1 free, 5 reserved, 6 opened, 7
// finished, 2 (in use) for any other text; 4 (call) is set for open calls afterwards.
int64_t RoomLampState(std::string_view state);

struct RoomControlDecision {
  send::SmartControlCmd Control;
  std::optional<RoomPlanIndex> Remember;  // the memory to store, when anything changed
  std::vector<std::string> Lines;         // operator lines, in order
};
// The decision itself, from the room's state, its terminal's fog-glass settings, the time
// and the room's memory.
RoomControlDecision DecideRoomControl(const std::string& roomID, const service::K7RoomSateInfo& info,
                                      RoomOperatingStatus status, const local::RoomStateCenterConsoleConfig& center,
                                      const std::optional<data::FogGlassConfig>& fogGlass, clock::TimePoint now,
                                      const std::optional<RoomPlanIndex>& memory);

// The full decision: cloud read, plans, fog glass, memory.
std::optional<send::SmartControlCmd> RoomSmartControl(const std::string& roomID, RoomOperatingStatus status);

}  // namespace vdr::work
