// Supervisor positions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

struct ResultData;  // result_data.h

// The elements of resultData of the supervisor positions call.
struct HeadshipItem {
  std::string ID;
  std::string Name;
};
VDR_JSON_NAMED(HeadshipItem, (ID, "id"), (Name, "name"))

struct MinisterHeadship {
  std::string HeadShipID;
  std::string HeadShipName;
  std::string ShopID;
  int64_t Available = 0;
  int64_t OrderIndex = 0;
  std::vector<HeadshipItem> HeadshipList;
};
VDR_JSON_NAMED(MinisterHeadship, (HeadShipID, "headShipId"), (HeadShipName, "headShipName"), (ShopID, "shopId"),
               (Available, "available"), (OrderIndex, "orderIndex"), (HeadshipList, "headshipList"))

struct HeadShipService : ShopClient {
  // GET Server + "/api/k7/ministerheadshipList?shopId=" + shop id; the ResultData unchanged.
  Result<ResultData> GetMinisterHeadship(const std::string& shopID) const;
};

}  // namespace vdr::service
