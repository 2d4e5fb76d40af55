/*
 * Encrypts what HardwareTokenPlain builds; the moment passed in decides which day the token
 * carries.
 */
#include "vodaderav/service/hardware.h"

#include "qellib/common/des/des.h"

namespace vdr::service {

std::string HardwareToken(int64_t tenantID, const std::string& shopCode, clock::TimePoint at) {
  return des::EntryptDesECB(HardwareTokenPlain(tenantID, shopCode, at), des::DesKey());
}

}  // namespace vdr::service
