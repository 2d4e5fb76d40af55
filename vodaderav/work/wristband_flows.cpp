// The customer wristband at room terminals (binding, keypad entry), the restaurant and the
// shoe bar. Stand-ins: until the flows are built each step answers nothing and changes
// nothing.
#include "vodaderav/work/smart_work.h"

namespace vdr::work {

using Values = std::shared_ptr<const events::CommandList>;

void LogeRule::otherReadCard(const std::string&) {}
void LogeRule::handbrandReceiveReminderBox(uint8_t, int, SmartOperate&) {}
void LogeRule::recBindHandBrand(const Values&) {}
void LogeRule::confirmInputRoomId(const Values&) {}
void LogeRule::taskSelectCardBindHandBrandId(const std::string&, SmartOperate&) {}

void ShoesbarRule::checkHandBrand(std::shared_ptr<HandBrand>) {}
void ShoesbarRule::confirmInputHandBrandOrJoinID(const Values&) {}
void ShoesbarRule::startJoin(SmartOperate&) {}
void ShoesbarRule::toJoin(SmartOperate&) {}

void RestaurantRule::workerReadCard(std::shared_ptr<Worker>) {}
void RestaurantRule::checkOtherCardId(std::shared_ptr<HandBrand>) {}
void RestaurantRule::recWorkerClock(const Values&) {}
void RestaurantRule::surfaceWorkerClock(SmartOperate&) {}
void RestaurantRule::openHandBrandReceive(SmartOperate&) {}

}  // namespace vdr::work
