/*
 * Searches a shop's reservations, with mode telling the cloud how to read key.
 */
#include "vodaderav/service/destine_order.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

// Mode 1, key 88 and shop 5 give ?mode=1&key=88&shopId=5; key is escaped because it may be text a
// terminal user entered.
Result<std::vector<DestineInfo>> DestineOrderService::GetDestineInfo(int mode, const std::string& shopID,
                                                                     const std::string& key) const {
  return GetData<std::vector<DestineInfo>>(GetEndpoints().Server + "/api/k7/destine_order/search/get?mode=" +
                                           std::to_string(mode) + "&key=" + http::Escape(key) +
                                           "&shopId=" + http::Escape(shopID));
}

}  // namespace vdr::service
