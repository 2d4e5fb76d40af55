// What start-up says, in one place, about the installation settings this configuration
// needs and has not been given: one line per missing setting (its name, deployment.json
// key and environment variable, and what will not work), never a value, never a line for
// a setting that is given.
#pragma once

#include <string>
#include <vector>

#include "pkg/setup/setup.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/settings/settings.h"

namespace vdr::startup {

// How the release key of the self-update came out.
enum class ReleaseKey { kLoaded, kNotSet, kUnreadable, kNotAKey };

struct ReportLine {
  qellog::Level level;
  std::string text;
};

// The lines, in this order:
//   Error "部署设置文件 ./deployment.json 无法使用（<why>），改用环境变量和内置值"
//   Warn  "部署设置 DesKey 未提供（deployment.json \"DesKey\" 或 VDR_DESKEY），硬件配置服务的令牌将为空"
//   Warn  "部署设置 CloudBase 未提供（…），config.json 也未给 AuxiliaryServer、FennServer，其服务无法使用"
//         (the addresses derived from the base that are still empty)
//   Warn  "配置 Server 未设置（config.json \"Server\" 或离线配置的 SaasServer），基础数据无法下载"
//   Warn  "配置 HardwareServer 未设置（config.json \"HardwareServer\" 或离线配置的 HardwareServer），硬件配置无法下载"
//   Warn  "部署设置 MQTTServer 未提供（…），config.json 也未给 MQTT.Client.Server，云端消息无法接收"
//   Warn  "配置 TenantID 未设置（config.json \"TenantID\"），门店身份不全，云端无法识别本门店"
//         (the same for ShopID, ShopCode and ShopName)
//   Warn  "配置 Port 未设置（config.json \"Port\"），REST 服务监听系统分配的端口"
//   Warn  "配置 BrowserPort 未设置（config.json \"BrowserPort\"），管理服务监听系统分配的端口"
//   Info  "自升级已停用：部署设置 ReleaseKeyFile 未提供（deployment.json \"ReleaseKeyFile\" 或 VDR_RELEASEKEYFILE）"
//         (Warn "…指向的文件 <path> 无法读取", "…指向的文件 <path> 不是 PEM 公钥": self-update is off
//         although the installation asked for it)
// When the file could not be read, a deployment setting's line says so instead of "未提供":
//   "部署设置 DesKey 无法得到（./deployment.json 无法读取，VDR_DESKEY 也未给）…"
// `config` is the configuration after its defaults and the offline configuration.
std::vector<ReportLine> SettingsReport(const settings::Deployment& d, const std::string& file_error,
                                       const setup::AppConfig& config, ReleaseKey key);

// Reads the release key named by the settings into the self-update.
ReleaseKey LoadReleaseKey();

// Logs the report for the process's settings and configuration; with `to_stderr` (normal
// mode, whose log goes to logs/) its warnings and errors go to standard error as well, so
// that a missing setting is named there before any failure it causes.
void ReportSettings(ReleaseKey key, bool to_stderr);

}  // namespace vdr::startup
