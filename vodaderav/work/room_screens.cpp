// The room terminal's screens (room states, staff clocks, waiting rooms, messages, room
// checks, room reset) and the shared step that ends a clock with a foreman's authority.
// Stand-ins: until the screens are built each step answers nothing and changes nothing.
#include "vodaderav/work/smart_work.h"

namespace vdr::work {

void LogeRule::surfaceRoomState(const std::string&, SmartOperate&) {}
void LogeRule::surfaceWorkerClock(SmartOperate&) {}
void LogeRule::surfacePedicureWaiting(SmartOperate&) {}
void LogeRule::surfaceSmartMessage(SmartOperate&) {}
void LogeRule::surfaceRoomCheckLog(SmartOperate&) {}
void LogeRule::roomStatusReset(SmartOperate&, bool) {}
void LogeRule::selectRoomCheckType(const std::string&, SmartOperate&) {}
void LogeRule::artificerOffClock(SmartOperate&, int) {}

}  // namespace vdr::work
