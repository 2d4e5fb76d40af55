#include "vodaderav/service/fenn_service.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

Result<std::vector<RoomQrCode>> FennService::GetRoomQrCode() const {
  const std::string url = GetEndpoints().FennServer + "/api/room_code/k7/" + http::Escape(TenantID) + "/" +
                          http::Escape(ShopCode);
  // The tenant and shop travel in the path only: every header is sent empty.
  http::QelRemoteService remote{url, "", "", "", PeerOf(url)};
  std::vector<RoomQrCode> list;
  auto st = remote.GetEntity(list);
  if (!st.ok()) return Error(gofmt::Sprintf("获取包厢码报错：%v", st.ErrorText()));
  return list;
}

}  // namespace vdr::service
