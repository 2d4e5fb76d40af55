// The card touch-screen menus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

// One menu entry. It refers to its category by ID only, so the name has to be looked up in the
// separately downloaded CardTsCategory list.
struct CardTsDetail {
  std::string ID;
  std::string CategoryID;
  std::string Name;
  int64_t Position = 0;
  std::string ShopID;
  std::string Remark;
  int64_t Code = 0;
};
// The keys are the wire names and their case is not uniform: "categoryId" ends in Id while
// "shopID" ends in ID. Renaming a member leaves the JSON alone, changing a key does not.
VDR_JSON_NAMED(CardTsDetail, (ID, "id"), (CategoryID, "categoryId"), (Name, "name"), (Position, "position"),
               (ShopID, "shopID"), (Remark, "remark"), (Code, "code"))

struct CardTsCategory {
  std::string ID;
  std::string CategoryName;
  int64_t Index = 0;
  std::string Remark;
  std::string ShopID;
  std::string AddDateTime;  // RFC 3339, empty when absent
  std::string CardEnable;
};
VDR_JSON_NAMED(CardTsCategory, (ID, "id"), (CategoryName, "categoryName"), (Index, "index"), (Remark, "remark"),
               (ShopID, "shopID"), (AddDateTime, "addDateTime"), (CardEnable, "cardEnable"))

struct CardService : ShopClient {
  Result<std::vector<CardTsDetail>> GetCardTsDetail(const std::string& shopID) const;
  Result<std::vector<CardTsCategory>> GetCardTsCategory(const std::string& shopID) const;
};

}  // namespace vdr::service
