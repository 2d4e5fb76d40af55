// Customer wristbands: the shop's list, the wristbands of a room's bill, activation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

struct HandBrand {
  std::string ID;
  std::string State;
  std::string CardID;
  std::string ShowID;
  std::string CabinetLockCardID;
  std::string Type;
};
VDR_JSON_NAMED(HandBrand, (ID, "id"), (State, "state"), (CardID, "cardId"), (ShowID, "showId"),
               (CabinetLockCardID, "cabinetLockCardId"), (Type, "type"))

// A wristband that holds a bill in a room.
struct ReceiveHandBrand {
  std::string ID;
  std::string ShowID;
  int64_t IsPlan = 0;
  std::string Datetime;  // local "2006-01-02 15:04:05"
};
VDR_JSON_NAMED(ReceiveHandBrand, (ID, "id"), (ShowID, "showId"), (IsPlan, "isPlan"), (Datetime, "datetime"))

struct HandBrandService : ShopClient {
  Result<std::vector<HandBrand>> GetAllByShop(const std::string& shopID) const;
  Result<std::vector<ReceiveHandBrand>> GetReceiveHandBrand(const std::string& shopID, const std::string& roomID) const;
  // The cloud's activation value, unchanged (0 not activated, negative faulty data).
  Result<int64_t> CheckHandBrandActivated(const std::string& handBrandID) const;
  // activate 1 issues, 0 collects. Code 400 fails with `msg` alone.
  Result<bool> ChangeHandBrandActivated(const std::string& handBrandID, const std::string& shopID, int activate) const;
};

}  // namespace vdr::service
