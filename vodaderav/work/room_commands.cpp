// The room terminal's dispatch, booking, clock, item, room and reservation commands.
// Stand-ins: until the flows are built each step answers nothing and changes nothing.
#include "vodaderav/work/smart_work.h"

namespace vdr::work {

using Values = std::shared_ptr<const events::CommandList>;

void LogeRule::recAddClock(const Values&) {}
void LogeRule::recPlanClock(const Values&) {}
void LogeRule::recrecommendBySex(const Values&) {}
void LogeRule::recClock(const Values&, int) {}
void LogeRule::recRecrecommendById(const Values&) {}
void LogeRule::recProcessDestine(const Values&) {}
void LogeRule::recChangeGoods(const Values&) {}
void LogeRule::recChangRoom(const Values&) {}
void LogeRule::recWorkerClock(const Values&) {}
void LogeRule::recDestine(const Values&) {}
void LogeRule::addClock(const std::string&, const std::string&, double, double, SmartOperate&) {}
void LogeRule::processAddHalfClockByArtificer(SmartOperate&) {}
void LogeRule::processChangeRoom(const std::string&, const std::string&, SmartOperate&) {}
void LogeRule::processReceiveTransfer(SmartOperate&) {}

}  // namespace vdr::work
