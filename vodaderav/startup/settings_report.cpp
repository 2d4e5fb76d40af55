#include "vodaderav/startup/settings_report.h"

#include <fstream>
#include <sstream>

#include "qellib/common/update/update.h"

namespace vdr::startup {
namespace {

// "部署设置 DesKey 未提供（deployment.json "DesKey" 或 VDR_DESKEY）"
std::string NotGiven(const std::string& name, const std::string& env) {
  return "部署设置 " + name + " 未提供（deployment.json \"" + name + "\" 或 " + env + "）";
}

}  // namespace

std::vector<ReportLine> SettingsReport(const settings::Deployment& d, const std::string& file_error,
                                       const setup::AppConfig& config, ReleaseKey key) {
  std::vector<ReportLine> out;
  if (!file_error.empty()) {
    out.push_back({qellog::Level::Error, std::string("部署设置文件 ") + settings::kDeploymentFile + " 无法使用（" +
                                             file_error + "），改用环境变量和内置值"});
  }
  if (d.DesKey.empty()) out.push_back({qellog::Level::Warn, NotGiven("DesKey", "VDR_DESKEY") + "，硬件配置服务的令牌将为空"});
  if (d.CloudBase.empty() && config.Server.empty() && config.HardwareServer.empty()) {
    out.push_back({qellog::Level::Warn, NotGiven("CloudBase", "VDR_CLOUDBASE") +
                                            "，config.json 也未给 Server 或 HardwareServer，基础数据无法下载"});
  }
  if (config.MQTT.Client.Server.empty()) {
    out.push_back({qellog::Level::Warn, NotGiven("MQTTServer", "VDR_MQTTSERVER") +
                                            "，config.json 也未给 MQTT.Client.Server，云端消息无法接收"});
  }
  const std::string disabled = "自升级已停用：";
  switch (key) {
    case ReleaseKey::kLoaded: break;
    case ReleaseKey::kNotSet:
      out.push_back({qellog::Level::Info, disabled + NotGiven("ReleaseKeyFile", "VDR_RELEASEKEYFILE")});
      break;
    case ReleaseKey::kUnreadable:
      out.push_back({qellog::Level::Info, disabled + "部署设置 ReleaseKeyFile 指向的文件无法读取"});
      break;
    case ReleaseKey::kNotAKey:
      out.push_back({qellog::Level::Info, disabled + "部署设置 ReleaseKeyFile 指向的文件不是 PEM 公钥"});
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
  if (!in) return ReleaseKey::kUnreadable;
  if (!update::IsPublicKeyPem(ss.str())) return ReleaseKey::kNotAKey;
  update::SetReleaseKey(ss.str());
  return ReleaseKey::kLoaded;
}

void ReportSettings(ReleaseKey key) {
  for (const auto& line : SettingsReport(settings::Get(), settings::FileError(), setup::Config, key)) {
    switch (line.level) {
      case qellog::Level::Error: qellog::Error(line.text); break;
      case qellog::Level::Warn: qellog::Warn(line.text); break;
      default: qellog::Info(line.text); break;
    }
  }
}

}  // namespace vdr::startup
