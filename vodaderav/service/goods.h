// Goods of the touch-screen menus, their time-period prices and supplements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

// Carries its own ID beside GoodsID. The two must not be swapped when matching prices or
// supplements, which refer to goods by GoodsID.
struct GoodsTsDetail {
  std::string ID;
  std::string CategoryID;
  std::string GoodsID;
  std::string GoodsName;
  int64_t Index = 0;
  std::string ShopID;
  // Sent under the key "price", the one member here whose key is not its own name in another case.
  double GoodsPrice = 0;
  double StartTimes = 0;  // starting duration of a timed service
  std::string GoodsTypeID;
  std::string GoodsType1ID;
  std::string GoodsType1Name;
  std::string GoodsShowID;
  // An integer, unlike the boolean IsSoldOut, so the two decode from different JSON types.
  int64_t IsSmallGood = 0;
  std::string PolyPhone;  // pronunciation text of the name
  bool IsSoldOut = false;
};
// Key case varies within the record: "categoryID" and "goodsID", but "shopId". Keep each spelling
// as the cloud sends it.
VDR_JSON_NAMED(GoodsTsDetail, (ID, "id"), (CategoryID, "categoryID"), (GoodsID, "goodsID"), (GoodsName, "goodsName"),
               (Index, "index"), (ShopID, "shopId"), (GoodsPrice, "price"), (StartTimes, "startTimes"),
               (GoodsTypeID, "goodsTypeID"), (GoodsType1ID, "goodsType1ID"), (GoodsType1Name, "goodsType1Name"),
               (GoodsShowID, "goodsShowID"), (IsSmallGood, "isSmallGood"), (PolyPhone, "polyPhone"),
               (IsSoldOut, "isSoldOut"))

struct GoodsTsCategory {
  std::string ID;
  std::string TypeID;
  std::string CategoryName;
  int64_t Index = 0;
  std::string ShopID;
  std::string Remark;
  std::string AddDateTime;  // RFC 3339, empty when absent
};
// Here the type key is "typeId", whereas GoodsTsDetail uses "goodsTypeID".
VDR_JSON_NAMED(GoodsTsCategory, (ID, "id"), (TypeID, "typeId"), (CategoryName, "categoryName"), (Index, "index"),
               (ShopID, "shopId"), (Remark, "remark"), (AddDateTime, "addDateTime"))

// One time-period price rule of a goods.
struct GoodsTimeInfo {
  int64_t AutoID = 0;
  // The spelling is repeated in the JSON key "starPeriodtTime", so changing the key would stop the
  // start time from being read.
  std::string StarPeriodtTime;  // RFC 3339; only the time of day matters
  std::string EndPeriodTime;    // RFC 3339
  double StartTimes = 0;        // starting minutes within the period
  std::string GoodsID;
  double StartTimesPrice = 0;
  double ClientStartTimesPrice = 0;
  double TimesPrice = 0;  // price per further unit
};
VDR_JSON_NAMED(GoodsTimeInfo, (AutoID, "autoId"), (StarPeriodtTime, "starPeriodtTime"),
               (EndPeriodTime, "endPeriodTime"), (StartTimes, "startTimes"), (GoodsID, "goodsId"),
               (StartTimesPrice, "startTimesPrice"), (ClientStartTimesPrice, "clientStartTimesPrice"),
               (TimesPrice, "timesPrice"))

struct GoodsTimeGroup {
  // The goods id is held twice, on the group under "goodsID" and on each rule under "goodsId"; the
  // keys differ in case.
  std::string GoodsID;
  std::vector<GoodsTimeInfo> Data;
};
VDR_JSON_NAMED(GoodsTimeGroup, (GoodsID, "goodsID"), (Data, "data"))

struct GoodsPlus {
  std::string ID;
  std::string GoodsPlusID;
  std::string GoodsID;
  // The only numeric identifier here; the others are text.
  int64_t LevelID = 0;
  std::string ShopID;
  std::string HeadShipID;
};
VDR_JSON_NAMED(GoodsPlus, (ID, "id"), (GoodsPlusID, "goodsPlusID"), (GoodsID, "goodsID"), (LevelID, "levelID"),
               (ShopID, "shopId"), (HeadShipID, "headShipID"))

struct GoodsService : ShopClient {
  Result<std::vector<GoodsTsDetail>> GetGoodsTsDetail(const std::string& shopID) const;
  Result<std::vector<GoodsTimeGroup>> GetGoodsTime(const std::string& shopID) const;
  Result<std::vector<GoodsTsCategory>> GetGoodsTsCategory(const std::string& shopID) const;
  Result<std::vector<GoodsPlus>> GetGoodsPlus(const std::string& shopID) const;
};

}  // namespace vdr::service
