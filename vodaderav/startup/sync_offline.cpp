// The offline configuration from the cloud: its non-empty fields override the server
// addresses and the cloud broker settings of the configuration file.
#include "pkg/common/common.h"
#include "pkg/setup/setup.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/service/config_service.h"
#include "vodaderav/startup/startup.h"

namespace vdr::startup {

// The four addresses are tested one by one, so a configuration that gives only SaasServer leaves
// the other three in `c` as they were.
void ApplyOfflineConf(const service::OfflineConfig& oc, setup::AppConfig& c) {
  if (!oc.SaasServer.empty()) c.Server = oc.SaasServer;
  if (!oc.FennServer.empty()) c.FennServer = oc.FennServer;
  if (!oc.AuxiliaryServer.empty()) c.AuxiliaryServer = oc.AuxiliaryServer;
  if (!oc.HardwareServer.empty()) c.HardwareServer = oc.HardwareServer;
  const auto& m = oc.MQTT;
  if (m.Port != 0 || !m.Server.empty() || !m.UserName.empty() || !m.Password.empty()) {
    if (!m.Server.empty()) c.MQTT.Client.Server = m.Server;
    if (!m.Password.empty()) c.MQTT.Client.Password = m.Password;
    // The port is a number in the offline configuration but text in AppConfig, so 1883 is stored
    // as "1883". Zero or a negative number keeps the port already configured.
    if (m.Port > 0) c.MQTT.Client.Port = std::to_string(m.Port);
    if (!m.UserName.empty()) c.MQTT.Client.UserName = m.UserName;
  }
}

// The tenant and shop are set on the service before GetConf is called. A failed fetch returns
// before ApplyOfflineConf, so setup::Config keeps every value it had.
Status syncOfflineConf() {
  service::ConfigService svc;
  svc.TenantID = common::CurTenantIDText();
  svc.ShopCode = common::CurShopCode();
  auto conf = svc.GetConf();
  if (!conf.ok()) {
    qellog::Error("同步acm 参数失败：" + conf.ErrorText());
    return conf.error();
  }
  ApplyOfflineConf(conf.value(), setup::Config);
  qellog::Info("----------同步acm配置成功----------");
  return {};
}

// `fetched` only widens the list of places where Server could have been set. A failed `offline`
// status takes precedence over the hint about the missing SaasServer, so at most one of the two
// endings is added.
std::string ServerUnsetText(const Status& offline, bool fetched) {
  std::string text = "更新基础数据 sysParameters 出现异常：配置 Server 未设置（config.json \"Server\"";
  text += fetched ? " 或离线配置的 SaasServer）" : "）";
  if (!offline.ok()) text += "，离线配置获取失败：" + offline.ErrorText();
  else if (fetched) text += "，离线配置也未给 SaasServer";
  return text;
}

}  // namespace vdr::startup
