// Screen codes of the seven rules (other than 10 and 11, only with a context). The rule
// event tables fill them; until then a screen code gets no reply.
#include "vodaderav/work/smart_work.h"

namespace vdr::work {

Reply LogeRule::ReceiveSurfaceCode(int, SmartOperate&) { return SynBatchMessage; }
Reply RespondRule::ReceiveSurfaceCode(int, SmartOperate&) { return SynBatchMessage; }
Reply RemindCleanRule::ReceiveSurfaceCode(int, SmartOperate&) { return SynBatchMessage; }
Reply ShoesbarRule::ReceiveSurfaceCode(int, SmartOperate&) { return SynBatchMessage; }
Reply HandBrandActivateRule::ReceiveSurfaceCode(int, SmartOperate&) { return SynBatchMessage; }
Reply HandBrandDeActivateRule::ReceiveSurfaceCode(int, SmartOperate&) { return SynBatchMessage; }
Reply RestaurantRule::ReceiveSurfaceCode(int, SmartOperate&) { return SynBatchMessage; }

}  // namespace vdr::work
