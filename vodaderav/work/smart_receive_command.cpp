// Business commands of the seven rules. The rule event tables fill them; until then a
// command gets no reply.
#include "vodaderav/work/smart_work.h"

namespace vdr::work {

Reply LogeRule::ReceiveCommand(const InboundCommand&) { return SynBatchMessage; }
Reply RespondRule::ReceiveCommand(const InboundCommand&) { return SynBatchMessage; }
Reply RemindCleanRule::ReceiveCommand(const InboundCommand&) { return SynBatchMessage; }
Reply ShoesbarRule::ReceiveCommand(const InboundCommand&) { return SynBatchMessage; }
Reply HandBrandActivateRule::ReceiveCommand(const InboundCommand&) { return SynBatchMessage; }
Reply HandBrandDeActivateRule::ReceiveCommand(const InboundCommand&) { return SynBatchMessage; }
Reply RestaurantRule::ReceiveCommand(const InboundCommand&) { return SynBatchMessage; }

}  // namespace vdr::work
