// Card reads of the seven rules. The rule event tables fill them; until then a card gets
// no reply.
#include "vodaderav/work/smart_work.h"

namespace vdr::work {

Reply LogeRule::ReadCard(uint8_t, const std::string&) { return SynBatchMessage; }
Reply RespondRule::ReadCard(uint8_t, const std::string&) { return SynBatchMessage; }
Reply RemindCleanRule::ReadCard(uint8_t, const std::string&) { return SynBatchMessage; }
Reply ShoesbarRule::ReadCard(uint8_t, const std::string&) { return SynBatchMessage; }
Reply HandBrandActivateRule::ReadCard(uint8_t, const std::string&) { return SynBatchMessage; }
Reply HandBrandDeActivateRule::ReadCard(uint8_t, const std::string&) { return SynBatchMessage; }
Reply RestaurantRule::ReadCard(uint8_t, const std::string&) { return SynBatchMessage; }

}  // namespace vdr::work
