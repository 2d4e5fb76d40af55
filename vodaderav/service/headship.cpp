#include "vodaderav/service/headship.h"

#include "vodaderav/service/endpoints.h"
#include "vodaderav/service/result_data.h"

namespace vdr::service {

Result<ResultData> HeadShipService::GetMinisterHeadship(const std::string& shopID) const {
  // The shop id goes straight behind "shopId=", with no formatting step.
  return GetData<ResultData>(GetEndpoints().Server + "/api/k7/ministerheadshipList?shopId=" + http::Escape(shopID));
}

}  // namespace vdr::service
