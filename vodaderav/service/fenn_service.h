// The rooms' QR-code links, from the room QR-code web service (no reply envelope).
#pragma once

#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

struct RoomQrCode {
  std::string RoomSysID;
  std::string RoomID;
  std::string URL;
  std::string URL2;
};
VDR_JSON_NAMED(RoomQrCode, (RoomSysID, "roomSysId"), (RoomID, "roomId"), (URL, "url"), (URL2, "url2"))

struct FennService : ShopClient {
  // GET FennServer + "/api/room_code/k7/%s/%s" (tenant id, shop code), sent with empty
  // tenantId, shopCode and Authorization headers; every failure reads "获取包厢码报错：%v".
  Result<std::vector<RoomQrCode>> GetRoomQrCode() const;
};

}  // namespace vdr::service
