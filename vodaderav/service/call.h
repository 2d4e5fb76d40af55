// The call types a customer or worker can raise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

struct Call {
  int64_t AutoID = 0;
  std::string ShowName;
  std::string Type;
  std::string SoundMsg;
  std::string ShopID;
  std::string Remark;
  std::string CallBellAddress;
  int64_t Index = 0;  // position in the list, set by the service
};
VDR_JSON_NAMED(Call, (AutoID, "autoID"), (ShowName, "showName"), (Type, "type"), (SoundMsg, "soundMsg"),
               (ShopID, "shopID"), (Remark, "remark"), (CallBellAddress, "callBellAddress"), (Index, "index"))

// The built-in entry that always heads the list.
inline constexpr int64_t kCancelCallID = 9999;
inline constexpr const char* kCancelCallName = "取消呼叫";

struct CallService : ShopClient {
  // GET Server + "/api/k7/call/get?shopid=%s": the cancel entry (index 0), then the
  // downloaded entries in reply order, indexed 1, 2, 3 ...
  Result<std::vector<Call>> GetAllByShop(const std::string& shopID) const;
};

}  // namespace vdr::service
