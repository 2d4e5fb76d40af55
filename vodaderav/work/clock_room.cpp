// The clock-room rule's steps. Stand-ins: until the rule is built each step answers
// nothing and changes nothing.
#include "vodaderav/work/smart_work.h"

namespace vdr::work {

void RespondRule::workerReadCard(std::shared_ptr<Worker>) {}
void RespondRule::processOutgoing(SmartOperate&, int) {}
void RespondRule::artificerOffClock(SmartOperate&) {}
void RespondRule::attendance(int, SmartOperate&) {}
void RespondRule::applyOverTime(const std::string&, SmartOperate&) {}

}  // namespace vdr::work
