/*
 * Reads a shop's wristbands, the ones on a room's bill and their activation state, and changes
 * that state. The reads go through GetData; the change handles its own reply because it treats
 * code 400 apart from other refusals.
 */
#include "vodaderav/service/hand_brand.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

Result<std::vector<HandBrand>> HandBrandService::GetAllByShop(const std::string& shopID) const {
  return GetData<std::vector<HandBrand>>(GetEndpoints().Server + "/api/k7/handbrand/get?shopid=" +
                                         http::Escape(shopID));
}

Result<std::vector<ReceiveHandBrand>> HandBrandService::GetReceiveHandBrand(const std::string& shopID,
                                                                            const std::string& roomID) const {
  return GetData<std::vector<ReceiveHandBrand>>(GetEndpoints().Server + "/api/k7/receive/handbrand/get?shopid=" +
                                                http::Escape(shopID) + "&roomid=" + http::Escape(roomID));
}

// The number is passed through uninterpreted, so a successful Result may still hold 0 or a
// negative value that the caller must check.
Result<int64_t> HandBrandService::CheckHandBrandActivated(const std::string& handBrandID) const {
  return GetData<int64_t>(GetEndpoints().Server + "/api/k7/receive/handbrand/activated?id=" +
                          http::Escape(handBrandID));
}

Result<bool> HandBrandService::ChangeHandBrandActivated(const std::string& handBrandID, const std::string& shopID,
                                                        int activate) const {
  const std::string url = GetEndpoints().Server + "/api/k7/receive/change-handbrand/activated?id=" +
                          http::Escape(handBrandID) + "&activate=" + std::to_string(activate) +
                          "&shopId=" + http::Escape(shopID);
  http::Envelope<jsonx::Json> env;
  // This GET changes state in the cloud, so it is not a plain read that can be repeated freely.
  auto st = Remote(url).GetEntity(env);
  if (!st.ok()) return Error(AccessErrorText(url, st.ErrorText()));
  if (env.code == http::kCodeOK) return true;
  // Code 400 gives the caller the cloud's message without the URL; a code such as 500 yields the
  // longer AccessFailText form.
  if (env.code == 400) return Error(env.msg);
  return Error(AccessFailText(url, env.msg));
}

}  // namespace vdr::service
