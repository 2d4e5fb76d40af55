/*
 * Holds the parts of the cloud clients that need no template: failure texts, peer names, the
 * delete call and access to the base addresses. ShopClient::Remote asks PeerOf which peer a URL
 * belongs to. The addresses live in setup::Config and the deployment settings; GetEndpoints and
 * SetEndpoints gather and scatter them and keep no copy of their own.
 */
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

std::string PeerOf(const std::string& url) {
  struct Named {
    const char* path;
    const char* peer;
  };
  static constexpr Named kPeers[] = {
      {"/api/k7/operating", "reception"},  {"/api/k7/transfer-receive", "reception"},
      {"/api/k7/rcc-call", "bell-registry"}, {"/api/k7/att", "attendance"},
      {"/parameter/", "parameters"},       {"/saas-robot-service/", "robot"},
      {"/api/room_code/", "qr-links"},     {"/worker-id-rules", "staff-rules"},
  };
  // The first entry found anywhere in the URL wins, so table order decides between overlapping
  // paths. A URL with /api/k7/call/get matches none and falls to base-data.
  for (const auto& n : kPeers)
    if (url.find(n.path) != std::string::npos) return n.peer;
  return "base-data";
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
  // Only RobotServer changes, so the current settings are read first and written back whole; a
  // fresh record would reset whatever else they hold.
  auto d = settings::Get();
  d.RobotServer = e.RobotServer;
  settings::Set(d);
}

}  // namespace vdr::service
