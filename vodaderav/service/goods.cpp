/*
 * Reads a shop's goods, time-period prices, menu categories and supplements as four separate
 * lists. Each method only builds a URL and hands it to GetData, so a failed request and a refusing
 * code both come back with the URL in the text. Nothing is joined or cached here, and each call
 * makes a new request.
 */
#include "vodaderav/service/goods.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

Result<std::vector<GoodsTsDetail>> GoodsService::GetGoodsTsDetail(const std::string& shopID) const {
  return GetData<std::vector<GoodsTsDetail>>(GetEndpoints().Server + "/api/k7/goods/ts/detail/get?shopid=" +
                                             http::Escape(shopID));
}

// Rules come grouped by goods, each GoodsTimeGroup holding the rules of its GoodsID.
Result<std::vector<GoodsTimeGroup>> GoodsService::GetGoodsTime(const std::string& shopID) const {
  return GetData<std::vector<GoodsTimeGroup>>(GetEndpoints().Server + "/api/k7/goodstime/get?shopid=" +
                                              http::Escape(shopID));
}

Result<std::vector<GoodsTsCategory>> GoodsService::GetGoodsTsCategory(const std::string& shopID) const {
  return GetData<std::vector<GoodsTsCategory>>(GetEndpoints().Server + "/api/k7/goods/ts/category/get?shopid=" +
                                               http::Escape(shopID));
}

Result<std::vector<GoodsPlus>> GoodsService::GetGoodsPlus(const std::string& shopID) const {
  return GetData<std::vector<GoodsPlus>>(GetEndpoints().Server + "/api/k7/goods/plus/get?shopid=" +
                                         http::Escape(shopID));
}

}  // namespace vdr::service
