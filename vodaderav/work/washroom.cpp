// The washroom's cleaning check. Stand-ins: until the rule is built each step answers
// nothing and changes nothing.
#include "vodaderav/work/smart_work.h"

namespace vdr::work {

void RemindCleanRule::workerReadCard(std::shared_ptr<Worker>) {}
void RemindCleanRule::dustManClean(std::shared_ptr<Worker>, SmartOperate&) {}

}  // namespace vdr::work
