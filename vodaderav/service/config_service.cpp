/*
 * Fetches the offline configuration in two decoding steps, because data.config holds JSON as text
 * inside the JSON reply.
 */
#include "vodaderav/service/config_service.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

Result<OfflineConfig> ConfigService::GetConf() const {
  const std::string url = GetEndpoints().ConfigServer;
  ConfigRes res;
  auto st = Remote(url).GetEntity(res);
  if (!st.ok()) return Error(AccessErrorText(url, st.ErrorText()));
  if (res.Code != http::kCodeOK) return Error(AccessFailText(url, res.Msg));
  OfflineConfig conf;
  auto parsed = http::QelRemoteService::ParseBody(res.Data.Config);
  // ok() is tested before value() is used; is_object() also turns away valid JSON such as an array
  // or a bare number.
  if (!parsed.ok() || !jsonx::Decode(parsed.value(), conf).ok() || !parsed.value().is_object())
    return Error(gofmt::Sprintf("配置文件 OfflineConfig 转换失败 %s", res.Data.Config));
  return conf;
}

}  // namespace vdr::service
