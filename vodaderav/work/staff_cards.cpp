// The staff-card flows at room terminals (floor manager, technician, cleaner, small-item
// worker) and their dialog keys. Stand-ins: until the flows are built each step answers
// nothing and changes nothing.
#include "vodaderav/work/smart_work.h"

namespace vdr::work {

void LogeRule::ministerReadCard(std::shared_ptr<Worker>, std::shared_ptr<service::RoomInfo>) {}
void LogeRule::artificerReadCard(std::shared_ptr<Worker>, std::shared_ptr<service::RoomInfo>) {}
void LogeRule::dustManReadCard(std::shared_ptr<Worker>, std::shared_ptr<service::RoomInfo>) {}
void LogeRule::pedicureReadCard(std::shared_ptr<Worker>, std::shared_ptr<service::RoomInfo>) {}
void LogeRule::dealWithArtificerCard(std::shared_ptr<Worker>, std::shared_ptr<service::RoomInfo>) {}
void LogeRule::ministerReceiveReminderBox(uint8_t, int, SmartOperate&) {}
void LogeRule::artificerReceiveReminderBox(int, SmartOperate&) {}
void LogeRule::dustManReceiveReminderBox(uint8_t, int, SmartOperate&) {}
void LogeRule::pedicureReceiveReminderBox(uint8_t, int, SmartOperate&) {}
void LogeRule::workerCleanRoomState(SmartOperate&) {}

}  // namespace vdr::work
