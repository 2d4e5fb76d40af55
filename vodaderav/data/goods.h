// Goods panels (0 tea, 1 potions, 2 services): categories and items, the translation of a
// terminal's selection into a goods id, goods information, time prices, price-level
// surcharges and the tea sold-out marks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/concurrent/concurrent_map.h"
#include "vodaderav/data/local/tea_appraise.h"
#include "vodaderav/service/goods.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::data {

using local::TeaAppraise;
using local::TeaAppraiseItem;

// The goods information the workflows use.
struct GoodsTsInfo {
  std::string CategoryType;
  int64_t CategoryIndex = 0;
  int64_t DetailIndex = 0;
  double GoodsPrice = 0;
  double StartTimes = 0;
  std::string GoodsName;
  std::string GoodsTypeID;
  std::string GoodsType1ID;
  std::string GoodsType1Name;
  std::string GoodsShowID;
  int64_t IsSmallGood = 0;
  std::string PolyPhone;
  bool IsSoldOut = false;
};

// "kind:categoryIndex:itemIndex" → item.
inline NoDestroy<concurrent::ConcurrentMap<std::string, service::GoodsTsDetail>> GoodsTsDetailMapHolder;
inline concurrent::ConcurrentMap<std::string, service::GoodsTsDetail>& GoodsTsDetailMap = *GoodsTsDetailMapHolder;
// Goods id → information (an item in several categories keeps the last one processed).
inline NoDestroy<concurrent::ConcurrentMap<std::string, GoodsTsInfo>> GoodsInfoMapHolder;
inline concurrent::ConcurrentMap<std::string, GoodsTsInfo>& GoodsInfoMap = *GoodsInfoMapHolder;
// Goods id → its time periods.
inline NoDestroy<concurrent::ConcurrentMap<std::string, std::vector<service::GoodsTimeInfo>>> GoodsTimeMapHolder;
inline concurrent::ConcurrentMap<std::string, std::vector<service::GoodsTimeInfo>>& GoodsTimeMap = *GoodsTimeMapHolder;
// Tea category index → its sold-out marks.
inline NoDestroy<concurrent::ConcurrentMap<int64_t, TeaAppraise>> TeaAppraiseMapHolder;
inline concurrent::ConcurrentMap<int64_t, TeaAppraise>& TeaAppraiseMap = *TeaAppraiseMapHolder;
// Categories, items, surcharges and time prices; then lookups, the four goods checksums
// and the sold-out marks. A failed refresh of categories, items or times keeps all.
void InitGoods(bool isFirst);

// Categories of a panel kind, in list order (all of them for a negative kind).
std::vector<service::GoodsTsCategory> GetGoodsCategory(int kind);
// Items of a category, in list order (all for an empty id).
std::vector<service::GoodsTsDetail> GetGoodsDetail(const std::string& categoryID);
// Surcharges of a goods (all for an empty id).
std::vector<service::GoodsPlus> GetGoodsPlus(const std::string& goodsID);
// The goods id of a terminal's selection, "" when unknown.
std::string GetGoodsIdByType(uint8_t kind, uint8_t categoryIndex, uint8_t itemIndex);
std::optional<GoodsTsInfo> GetGoodsTsInfo(const std::string& goodsID);
std::vector<service::GoodsTimeInfo> GetGoodsTime(const std::string& goodsID);
std::vector<TeaAppraise> GetTeaAppraise();

}  // namespace vdr::data
