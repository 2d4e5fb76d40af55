// The assistant-job topic's handler.
#include "vodaderav/work/cloud_topics.h"

namespace vdr::work {

// Assistant jobs and reminders are not handled yet: the message is dropped here.
void handlerSmartRemindData(const emqtt::Message&) {}

}  // namespace vdr::work
