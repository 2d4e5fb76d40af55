/*
 * Reads the card menus as two flat lists, entries and categories, through the shared GetData, so
 * errors carry the request URL and nothing is sorted or joined here.
 */
#include "vodaderav/service/card_ts.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

// Escaping keeps a reserved character in shopID from altering the query.
Result<std::vector<CardTsDetail>> CardService::GetCardTsDetail(const std::string& shopID) const {
  return GetData<std::vector<CardTsDetail>>(GetEndpoints().Server + "/api/k7/card/ts/detail/get?shopid=" +
                                            http::Escape(shopID));
}

Result<std::vector<CardTsCategory>> CardService::GetCardTsCategory(const std::string& shopID) const {
  return GetData<std::vector<CardTsCategory>>(GetEndpoints().Server + "/api/k7/card/ts/category/get?shopid=" +
                                              http::Escape(shopID));
}

}  // namespace vdr::service
