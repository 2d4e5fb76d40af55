// The room's undelivered tea list shown to the tea server. Its screen comes with the room
// screens; until then the step leaves no reply.
#include "vodaderav/work/smart_work.h"

namespace vdr::work {

void LogeRule::bringingTea(std::shared_ptr<Worker>, std::shared_ptr<service::RoomInfo>) {}

}  // namespace vdr::work
