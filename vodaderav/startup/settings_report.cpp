/*
 * Turns gaps in the installation's settings into log lines and loads the public key of the
 * self-update. LoadReleaseKey runs first, because its outcome is an argument of ReportSettings.
 * That function hands the process-wide settings and configuration to SettingsReport, then logs the
 * lines it gets back in their order. Wording and severity are decided in SettingsReport alone, and
 * ReportSettings only routes by level.
 */
#include "vodaderav/startup/settings_report.h"

#include <fstream>
#include <sstream>

#include "qellib/common/update/update.h"

namespace vdr::startup {
namespace {

// "部署设置 DesKey 未提供（deployment.json "DesKey" 或 VDR_DESKEY）"; when the file could not
// be read, the value may well be in it: "部署设置 DesKey 无法得到（./deployment.json 无法读取，
// VDR_DESKEY 也未给）".
std::string NotGiven(const std::string& name, const std::string& env, bool file_unread) {
  if (file_unread)
    return "部署设置 " + name + " 无法得到（" + settings::kDeploymentFile + " 无法读取，" + env + " 也未给）";
  return "部署设置 " + name + " 未提供（deployment.json \"" + name + "\" 或 " + env + "）";
}

// "配置 Port 未设置（config.json "Port"）"
std::string Unset(const std::string& key, const std::string& sources) { return "配置 " + key + " 未设置（" + sources + "）"; }

}  // namespace

// Works from its arguments alone and logs nothing. With no file error, every checked value given
// and the key loaded, the result is empty.
std::vector<ReportLine> SettingsReport(const settings::Deployment& d, const std::string& file_error,
                                       const setup::AppConfig& config, ReleaseKey key) {
  std::vector<ReportLine> out;
  // Kept for the whole report: it changes the wording of each deployment setting's line below, not
  // whether the line appears.
  const bool unread = !file_error.empty();
  if (unread) {
    out.push_back({qellog::Level::Error, std::string("部署设置文件 ") + settings::kDeploymentFile + " 无法使用（" +
                                             file_error + "），改用环境变量和内置值"});
  }
  if (d.DesKey.empty())
    out.push_back({qellog::Level::Warn, NotGiven("DesKey", "VDR_DESKEY", unread) + "，硬件配置服务的令牌将为空"});
  // The addresses derived from the cloud base, when neither it nor config.json gives them.
  std::string underived;
  // The pairs hold pointers, so the configuration's strings are not copied. With both empty,
  // underived becomes "AuxiliaryServer、FennServer"; with only the second empty, "FennServer".
  for (const auto& [name, value] : {std::pair{"AuxiliaryServer", &config.AuxiliaryServer}, {"FennServer", &config.FennServer}})
    if (value->empty()) underived += (underived.empty() ? "" : "、") + std::string(name);
  // An empty CloudBase does no harm when config.json gives both addresses, so it is reported only
  // together with an address that is still empty.
  if (d.CloudBase.empty() && !underived.empty()) {
    out.push_back({qellog::Level::Warn, NotGiven("CloudBase", "VDR_CLOUDBASE", unread) + "，config.json 也未给 " +
                                            underived + "，其服务无法使用"});
  }
  // Only config.json or the offline configuration give these two.
  if (config.Server.empty()) {
    // Only a warning here, although Main later ends the start with a fatal line when Server is
    // still empty.
    out.push_back({qellog::Level::Warn,
                   Unset("Server", "config.json \"Server\" 或离线配置的 SaasServer") + "，基础数据无法下载"});
  }
  if (config.HardwareServer.empty()) {
    out.push_back({qellog::Level::Warn, Unset("HardwareServer", "config.json \"HardwareServer\" 或离线配置的 HardwareServer") +
                                            "，硬件配置无法下载"});
  }
  // Tests the resulting configuration value, not the deployment setting, so a broker address from
  // either source suppresses the line.
  if (config.MQTT.Client.Server.empty()) {
    out.push_back({qellog::Level::Warn, NotGiven("MQTTServer", "VDR_MQTTSERVER", unread) +
                                            "，config.json 也未给 MQTT.Client.Server，云端消息无法接收"});
  }
  // The shop's identity: without it the cloud cannot tell which shop asks.
  for (const auto& [key, unset] : {std::pair{"TenantID", config.TenantID == 0}, {"ShopID", config.ShopID.empty()},
                                   {"ShopCode", config.ShopCode.empty()}, {"ShopName", config.ShopName.empty()}}) {
    // One line per missing field: TenantID 0 and an empty ShopName give two. TenantID is a number,
    // so zero stands for unset.
    if (unset)
      out.push_back({qellog::Level::Warn, Unset(key, std::string("config.json \"") + key + "\"") +
                                              "，门店身份不全，云端无法识别本门店"});
  }
  if (config.Port == 0)
    out.push_back({qellog::Level::Warn, Unset("Port", "config.json \"Port\"") + "，REST 服务监听系统分配的端口"});
  if (config.BrowserPort == 0)
    out.push_back({qellog::Level::Warn, Unset("BrowserPort", "config.json \"BrowserPort\"") + "，管理服务监听系统分配的端口"});
  const std::string disabled = "自升级已停用：";
  switch (key) {
    case ReleaseKey::kLoaded: break;
    case ReleaseKey::kNotSet:
      // Info level keeps this line off standard error in ReportSettings, even when the deployment
      // file was unreadable.
      out.push_back({qellog::Level::Info, disabled + NotGiven("ReleaseKeyFile", "VDR_RELEASEKEYFILE", unread)});
      break;
    case ReleaseKey::kUnreadable:
      out.push_back({qellog::Level::Warn, disabled + "部署设置 ReleaseKeyFile 指向的文件 " + d.ReleaseKeyFile + " 无法读取"});
      break;
    case ReleaseKey::kNotAKey:
      out.push_back({qellog::Level::Warn, disabled + "部署设置 ReleaseKeyFile 指向的文件 " + d.ReleaseKeyFile + " 不是 PEM 公钥"});
      break;
  }
  return out;
}

ReleaseKey LoadReleaseKey() {
  std::string path = settings::Get().ReleaseKeyFile;
  if (path.empty()) return ReleaseKey::kNotSet;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  if (in) ss << in.rdbuf();
  // True when the file did not open. An empty file leaves `in` good, since the failed insertion
  // marks `ss`, and goes on to the PEM check as empty text.
  if (!in) return ReleaseKey::kUnreadable;
  // Checked before the hand-over, so the self-update receives a key only on the path that returns
  // kLoaded.
  if (!update::IsPublicKeyPem(ss.str())) return ReleaseKey::kNotAKey;
  update::SetReleaseKey(ss.str());
  return ReleaseKey::kLoaded;
}

void ReportSettings(ReleaseKey key, bool to_stderr) {
  for (const auto& line : SettingsReport(settings::Get(), settings::FileError(), setup::Config, key)) {
    if (to_stderr && line.level != qellog::Level::Info) qellog::StdLog(line.text);
    switch (line.level) {
      case qellog::Level::Error: qellog::Error(line.text); break;
      case qellog::Level::Warn: qellog::Warn(line.text); break;
      default: qellog::Info(line.text); break;
    }
  }
}

}  // namespace vdr::startup
