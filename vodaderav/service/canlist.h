// The shop's CAN channels: the cloud's channel records and the channel as the service keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

// One configured channel as the cloud sends it.
struct CanList {
  int64_t AutoID = 0;
  std::string CanAddress;  // adapter serial number, or the network gateway's address
  int64_t Type = 0;        // device type: 4 USB adapter, 17 network gateway
  int64_t Channel = 0;     // CAN channel index on the adapter
  std::string ShopID;
  int64_t CanID = 0;       // adapter device index
};
VDR_JSON_NAMED(CanList, (AutoID, "autoID"), (CanAddress, "canAddress"), (Type, "type"), (Channel, "channel"),
               (ShopID, "shopID"), (CanID, "canID"))

// A configured channel as the service keeps it.
struct CanInfo {
  int64_t AutoID = 0;
  std::string CanAddress;
  uint32_t CanIndex = 0;
  uint32_t DevType = 0;
  uint32_t DevIndex = 0;
  bool IsConn = false;        // the channel is open
  bool IsExistsSmart = true;  // terminals are registered on it (not part of the JSON)

  // The channel key: decimal device type, device index and channel index joined (4,0,1 → "401").
  std::string GetKey() const {
    return std::to_string(DevType) + std::to_string(DevIndex) + std::to_string(CanIndex);
  }
};
VDR_JSON_NAMED(CanInfo, (AutoID, "autoID"), (CanAddress, "canAddress"), (CanIndex, "canIndex"),
               (DevType, "devType"), (DevIndex, "devIndex"), (IsConn, "isConn"))

// The downloaded record as a channel: not connected, terminals assumed present.
CanInfo ToCanInfo(const CanList& c);

struct CanListService : ShopClient {
  // GET Server + "/api/k7/can/get?shopid=%s"; the channels in reply order.
  Result<std::vector<CanInfo>> GetAllByShop(const std::string& shopID) const;
};

}  // namespace vdr::service
