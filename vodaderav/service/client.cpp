#include "vodaderav/service/client.h"

#include "pkg/setup/setup.h"
#include "qellib/common/settings/settings.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

std::string AccessErrorText(const std::string& url, const std::string& detail) {
  return gofmt::Sprintf("访问 %s 发生错误 %s ", url, detail);
}

std::string AccessFailText(const std::string& url, const std::string& msg) {
  return gofmt::Sprintf("访问 %s 发生失败 %s ", url, msg);
}

Status ShopClient::DeleteData(const std::string& url) const {
  http::Envelope<jsonx::Json> env;
  auto st = Remote(url).DeleteEntity(env);
  if (!st.ok()) return Error(AccessErrorText(url, st.ErrorText()));
  if (env.code != http::kCodeOK) return Error(env.msg);
  return {};
}

Endpoints GetEndpoints() {
  Endpoints e;
  e.Server = setup::Config.Server;
  e.HardwareServer = setup::Config.HardwareServer;
  e.AuxiliaryServer = setup::Config.AuxiliaryServer;
  e.FennServer = setup::Config.FennServer;
  e.ConfigServer = setup::Config.ConfigServer;
  e.RobotServer = settings::Get().RobotServer;
  return e;
}

void SetEndpoints(const Endpoints& e) {
  setup::Config.Server = e.Server;
  setup::Config.HardwareServer = e.HardwareServer;
  setup::Config.AuxiliaryServer = e.AuxiliaryServer;
  setup::Config.FennServer = e.FennServer;
  setup::Config.ConfigServer = e.ConfigServer;
  auto d = settings::Get();
  d.RobotServer = e.RobotServer;
  settings::Set(d);
}

}  // namespace vdr::service
