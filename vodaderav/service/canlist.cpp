/*
 * Downloads a shop's channel records and converts each one into a CanInfo that starts out
 * unconnected.
 */
#include "vodaderav/service/canlist.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

CanInfo ToCanInfo(const CanList& c) {
  CanInfo info;
  info.AutoID = c.AutoID;
  info.CanAddress = c.CanAddress;
  // The casts wrap negative input: -1 becomes 4294967295.
  info.CanIndex = static_cast<uint32_t>(c.Channel);
  info.DevType = static_cast<uint32_t>(c.Type);
  // The cloud's CanID is the device index, not the channel: Type 4, CanID 0 and Channel 1 give the
  // key 401.
  info.DevIndex = static_cast<uint32_t>(c.CanID);
  info.IsConn = false;
  info.IsExistsSmart = true;
  return info;
}

Result<std::vector<CanInfo>> CanListService::GetAllByShop(const std::string& shopID) const {
  auto list = GetData<std::vector<CanList>>(GetEndpoints().Server + "/api/k7/can/get?shopid=" + http::Escape(shopID));
  if (!list.ok()) return list.error();
  std::vector<CanInfo> out;
  out.reserve(list->size());
  for (const auto& c : list.value()) out.push_back(ToCanInfo(c));
  return out;
}

}  // namespace vdr::service
