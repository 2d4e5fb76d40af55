/*
 * Downloads a shop's call types and puts the built-in cancel entry in front, so a successful
 * result is never empty.
 */
#include "vodaderav/service/call.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

Result<std::vector<Call>> CallService::GetAllByShop(const std::string& shopID) const {
  auto list = GetData<std::vector<Call>>(GetEndpoints().Server + "/api/k7/call/get?shopid=" + http::Escape(shopID));
  if (!list.ok()) return list.error();
  std::vector<Call> out;
  out.reserve(list->size() + 1);
  Call cancel;
  cancel.AutoID = kCancelCallID;
  cancel.ShowName = kCancelCallName;
  cancel.Index = 0;
  out.push_back(cancel);
  int64_t index = 0;
  for (auto& c : list.value()) {
    // Overwrites any index the cloud sent; counting from 1 leaves 0 to the cancel entry.
    c.Index = ++index;
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace vdr::service
