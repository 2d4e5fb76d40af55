/*
 * Checks the lines that report missing or unusable settings at startup, and the loading of the
 * release key whose outcome they mention. The table test starts from complete deployment settings
 * and configuration, applies one change per case to fresh copies, and compares the resulting lines
 * in number, order, level and text. The key's state is passed in there, so that test needs no key
 * file. The second test writes real key files and goes through the shared deployment settings,
 * which it resets at its end.
 */
#include "vodaderav/startup/settings_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "qellib/common/update/update.h"
#include "tests/support/testsupport.h"

namespace vdr::startup {
namespace {

using qellog::Level;

// Each setting empty or given: the line it gives, or none.
TEST(SettingsReport, Table) {
  settings::Deployment all;
  all.DesKey = "k-secret-1";
  all.CloudBase = "https://cloud.example";
  all.MQTTPassword = "mq-secret-2";
  setup::AppConfig config;
  config.MQTT.Client.Server = "mq.example";
  config.Server = config.HardwareServer = "https://cloud.example/saas";
  config.AuxiliaryServer = "https://cloud.example/saas-auxiliary-service";  // as derived from the base
  config.FennServer = "https://cloud.example/fenn-service";
  config.Port = 8081;
  config.BrowserPort = 18088;
  config.TenantID = 12;
  config.ShopID = "1001";
  config.ShopCode = "S1";
  config.ShopName = "演示门店";
  // Only the text of this path matters: the two cases with an unusable key expect it in their
  // line.
  all.ReleaseKeyFile = "/opt/k7/release.pub";
  const std::string mqtt = "部署设置 MQTTServer 未提供（deployment.json \"MQTTServer\" 或 VDR_MQTTSERVER），config.json 也未给 MQTT.Client.Server，云端消息无法接收";
  const std::string deskey = "部署设置 DesKey 未提供（deployment.json \"DesKey\" 或 VDR_DESKEY），硬件配置服务的令牌将为空";
  // Stops before the address names, so that a case can append the one or two addresses that
  // neither source gives.
  const std::string cloud = "部署设置 CloudBase 未提供（deployment.json \"CloudBase\" 或 VDR_CLOUDBASE），config.json 也未给 ";
  const std::string server = "配置 Server 未设置（config.json \"Server\" 或离线配置的 SaasServer），基础数据无法下载";
  const std::string hardware =
      "配置 HardwareServer 未设置（config.json \"HardwareServer\" 或离线配置的 HardwareServer），硬件配置无法下载";
  const std::string key_unset = "自升级已停用：部署设置 ReleaseKeyFile 未提供（deployment.json \"ReleaseKeyFile\" 或 VDR_RELEASEKEYFILE）";
  // Clearing CloudBase alone brings no line as long as the configuration holds both derived
  // addresses, so all three have to go.
  const auto no_base = [](settings::Deployment& d, setup::AppConfig& c) {
    d.CloudBase.clear();
    c.AuxiliaryServer.clear();
    c.FennServer.clear();
  };
  struct Case {
    const char* name;
    // Null where a case keeps the complete settings; the loop tests it before the call, since
    // calling an empty std::function throws.
    std::function<void(settings::Deployment&, setup::AppConfig&)> change;
    std::string file_error;
    ReleaseKey key;
    std::vector<ReportLine> want;
  };
  const Case cases[] = {
      {"everything given", nullptr, "", ReleaseKey::kLoaded, {}},
      {"no DesKey", [](auto& d, auto&) { d.DesKey.clear(); }, "", ReleaseKey::kLoaded, {{Level::Warn, deskey}}},
      {"no CloudBase, config gives its addresses", [](auto& d, auto&) { d.CloudBase.clear(); }, "", ReleaseKey::kLoaded, {}},
      {"no CloudBase, config gives FennServer",
       [&](auto& d, auto& c) {
         // Starts from no addresses and gives one back, so the line must name AuxiliaryServer
         // alone.
         no_base(d, c);
         c.FennServer = "http://f";
       },
       "", ReleaseKey::kLoaded, {{Level::Warn, cloud + "AuxiliaryServer，其服务无法使用"}}},
      {"no CloudBase at all", no_base, "", ReleaseKey::kLoaded,
       {{Level::Warn, cloud + "AuxiliaryServer、FennServer，其服务无法使用"}}},
      // Only config.json or the offline configuration give these; the base does not.
      {"CloudBase alone", [](auto&, auto& c) { c.Server.clear(), c.HardwareServer.clear(); }, "", ReleaseKey::kLoaded,
       {{Level::Warn, server}, {Level::Warn, hardware}}},
      {"no cloud broker", [](auto&, auto& c) { c.MQTT.Client.Server.clear(); }, "", ReleaseKey::kLoaded,
       {{Level::Warn, mqtt}}},
      {"ports not set", [](auto&, auto& c) { c.Port = c.BrowserPort = 0; }, "", ReleaseKey::kLoaded,
       {{Level::Warn, "配置 Port 未设置（config.json \"Port\"），REST 服务监听系统分配的端口"},
        {Level::Warn, "配置 BrowserPort 未设置（config.json \"BrowserPort\"），管理服务监听系统分配的端口"}}},
      {"shop identity not set",
       [](auto&, auto& c) {
         // A tenant number of 0 counts as not set, as an empty text does for the other three; each
         // missing part gets its own line.
         c.TenantID = 0;
         c.ShopID.clear(), c.ShopCode.clear(), c.ShopName.clear();
       },
       "", ReleaseKey::kLoaded,
       {{Level::Warn, "配置 TenantID 未设置（config.json \"TenantID\"），门店身份不全，云端无法识别本门店"},
        {Level::Warn, "配置 ShopID 未设置（config.json \"ShopID\"），门店身份不全，云端无法识别本门店"},
        {Level::Warn, "配置 ShopCode 未设置（config.json \"ShopCode\"），门店身份不全，云端无法识别本门店"},
        {Level::Warn, "配置 ShopName 未设置（config.json \"ShopName\"），门店身份不全，云端无法识别本门店"}}},
      {"shop name alone not set", [](auto&, auto& c) { c.ShopName.clear(); }, "", ReleaseKey::kLoaded,
       {{Level::Warn, "配置 ShopName 未设置（config.json \"ShopName\"），门店身份不全，云端无法识别本门店"}}},
      {"release key not set", nullptr, "", ReleaseKey::kNotSet, {{Level::Info, key_unset}}},
      // Asked for and unusable: a warning naming the file.
      {"release key unreadable", nullptr, "", ReleaseKey::kUnreadable,
       {{Level::Warn, "自升级已停用：部署设置 ReleaseKeyFile 指向的文件 /opt/k7/release.pub 无法读取"}}},
      {"release key not a key", nullptr, "", ReleaseKey::kNotAKey,
       {{Level::Warn, "自升级已停用：部署设置 ReleaseKeyFile 指向的文件 /opt/k7/release.pub 不是 PEM 公钥"}}},
      // The values may be in the file that could not be read: the lines say so.
      {"broken file first", [](auto& d, auto&) { d.DesKey.clear(); }, "deployment.json: syntax error at line 2, column 9",
       ReleaseKey::kNotSet,
       {{Level::Error, "部署设置文件 ./deployment.json 无法使用（deployment.json: syntax error at line 2, column 9），改用环境变量和内置值"},
        {Level::Warn, "部署设置 DesKey 无法得到（./deployment.json 无法读取，VDR_DESKEY 也未给），硬件配置服务的令牌将为空"},
        {Level::Info, "自升级已停用：部署设置 ReleaseKeyFile 无法得到（./deployment.json 无法读取，VDR_RELEASEKEYFILE 也未给）"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for each case, so that one case's cleared fields do not reach the next.
    settings::Deployment d = all;
    setup::AppConfig cfg = config;
    if (c.change) c.change(d, cfg);
    auto got = SettingsReport(d, c.file_error, cfg, c.key);
    // Stops here on a different count, because the loop below indexes both vectors with the same
    // k.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].level, c.want[k].level) << k;
      EXPECT_EQ(got[k].text, c.want[k].text) << k;
      // The lines may name a setting but not show its value: neither the key and password nor the
      // server addresses. The release key's path is not in this list, because two lines have to
      // show it.
      for (const char* secret : {"k-secret-1", "mq-secret-2", "cloud.example", "mq.example"}) EXPECT_EQ(got[k].text.find(secret), std::string::npos);
    }
  }
}

// The files are written through dir and then opened by relative name, which works because the
// temporary directory is also the working directory.
TEST(SettingsReport, ReleaseKeyFiles) {
  testkit::TempWorkDir dir;
  // LoadReleaseKey takes no argument and reads the path from the shared settings, so each path has
  // to be stored before the call.
  auto with = [](const std::string& path) {
    settings::Deployment d;
    d.ReleaseKeyFile = path;
    settings::Set(d);
    return LoadReleaseKey();
  };
  EXPECT_EQ(with(""), ReleaseKey::kNotSet);
  EXPECT_EQ(with("no-such.pem"), ReleaseKey::kUnreadable);
  // The PEM frame is right and the file can be read, but its body cannot be decoded. That
  // separates kNotAKey from kUnreadable.
  dir.WriteFile("garbage.pem", "-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n");
  EXPECT_EQ(with("garbage.pem"), ReleaseKey::kNotAKey);
  // Makes a fresh P-256 key pair, which needs the openssl program on the machine. A failure stops
  // the test, since the next command reads private.pem.
  ASSERT_EQ(std::system("openssl ecparam -name prime256v1 -genkey -noout -out private.pem 2>/dev/null"), 0);
  ASSERT_EQ(std::system("openssl ec -in private.pem -pubout -out release.pem 2>/dev/null"), 0);
  EXPECT_EQ(with("release.pem"), ReleaseKey::kLoaded);
  // Puts the shared settings back to their defaults, so that later tests in this process do not
  // see release.pem.
  settings::Set({});
}

}  // namespace
}  // namespace vdr::startup
