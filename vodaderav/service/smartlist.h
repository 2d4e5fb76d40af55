// The shop's registered terminals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

struct SmartList {
  std::string ID;
  std::string Address;  // bus address, decimal
  int64_t ComID = 0;
  std::string RoomID;
  int64_t Type = 0;     // terminal kind
  std::string ShopID;
  std::string Remark;
  int64_t State = 0;
  std::string IP;
  std::string SmartType;  // terminal model
  int64_t CanListID = 0;  // autoID of its channel
  std::string RoomTypeID;
};
VDR_JSON_NAMED(SmartList, (ID, "id"), (Address, "address"), (ComID, "comID"), (RoomID, "roomID"), (Type, "type"),
               (ShopID, "shopID"), (Remark, "remark"), (State, "state"), (IP, "ip"), (SmartType, "smartType"),
               (CanListID, "canListID"), (RoomTypeID, "roomTypeID"))

struct SmartListService : ShopClient {
  // GET Server + "/api/k7/smart/get?shopid=%s".
  Result<std::vector<SmartList>> GetAllByShop(const std::string& shopID) const;
};

}  // namespace vdr::service
