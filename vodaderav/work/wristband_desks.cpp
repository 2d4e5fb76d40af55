// The wristband issue and collection desks. Stand-ins: until they are built each step
// answers nothing and changes nothing.
#include "vodaderav/work/smart_work.h"

namespace vdr::work {

void HandBrandActivateRule::activate(std::shared_ptr<HandBrand>) {}
void HandBrandDeActivateRule::deActivate(std::shared_ptr<HandBrand>) {}

}  // namespace vdr::work
