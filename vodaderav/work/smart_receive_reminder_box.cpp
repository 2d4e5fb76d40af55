// Dialog keys of the seven rules (after the keys WorkContext handles itself). The rule
// event tables fill them; until then a key gets no reply.
#include "vodaderav/work/smart_work.h"

namespace vdr::work {

Reply LogeRule::ReceiveReminderBox(uint8_t, int, SmartOperate&) { return SynBatchMessage; }
Reply RespondRule::ReceiveReminderBox(uint8_t, int, SmartOperate&) { return SynBatchMessage; }
Reply RemindCleanRule::ReceiveReminderBox(uint8_t, int, SmartOperate&) { return SynBatchMessage; }
Reply ShoesbarRule::ReceiveReminderBox(uint8_t, int, SmartOperate&) { return SynBatchMessage; }
Reply HandBrandActivateRule::ReceiveReminderBox(uint8_t, int, SmartOperate&) { return SynBatchMessage; }
Reply HandBrandDeActivateRule::ReceiveReminderBox(uint8_t, int, SmartOperate&) { return SynBatchMessage; }
Reply RestaurantRule::ReceiveReminderBox(uint8_t, int, SmartOperate&) { return SynBatchMessage; }

}  // namespace vdr::work
