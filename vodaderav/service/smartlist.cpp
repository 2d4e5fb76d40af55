/*
 * Reads the shop's terminal list with one request and keeps nothing, so a caller wanting fresh
 * data calls again.
 */
#include "vodaderav/service/smartlist.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

Result<std::vector<SmartList>> SmartListService::GetAllByShop(const std::string& shopID) const {
  return GetData<std::vector<SmartList>>(GetEndpoints().Server + "/api/k7/smart/get?shopid=" + http::Escape(shopID));
}

}  // namespace vdr::service
