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
  const std::string mqtt = "部署设置 MQTTServer 未提供（deployment.json \"MQTTServer\" 或 VDR_MQTTSERVER），config.json 也未给 MQTT.Client.Server，云端消息无法接收";
  const std::string deskey = "部署设置 DesKey 未提供（deployment.json \"DesKey\" 或 VDR_DESKEY），硬件配置服务的令牌将为空";
  const std::string cloud = "部署设置 CloudBase 未提供（deployment.json \"CloudBase\" 或 VDR_CLOUDBASE），config.json 也未给 Server 或 HardwareServer，基础数据无法下载";
  const std::string key_unset = "自升级已停用：部署设置 ReleaseKeyFile 未提供（deployment.json \"ReleaseKeyFile\" 或 VDR_RELEASEKEYFILE）";
  struct Case {
    const char* name;
    std::function<void(settings::Deployment&, setup::AppConfig&)> change;
    std::string file_error;
    ReleaseKey key;
    std::vector<ReportLine> want;
  };
  const Case cases[] = {
      {"everything given", nullptr, "", ReleaseKey::kLoaded, {}},
      {"no DesKey", [](auto& d, auto&) { d.DesKey.clear(); }, "", ReleaseKey::kLoaded, {{Level::Warn, deskey}}},
      {"no CloudBase, config has Server", [](auto& d, auto& c) { d.CloudBase.clear(); c.Server = "http://s"; }, "",
       ReleaseKey::kLoaded, {}},
      {"no CloudBase, config has HardwareServer", [](auto& d, auto& c) { d.CloudBase.clear(); c.HardwareServer = "http://h"; },
       "", ReleaseKey::kLoaded, {}},
      {"no cloud address at all", [](auto& d, auto&) { d.CloudBase.clear(); }, "", ReleaseKey::kLoaded, {{Level::Warn, cloud}}},
      {"no cloud broker", [](auto&, auto& c) { c.MQTT.Client.Server.clear(); }, "", ReleaseKey::kLoaded,
       {{Level::Warn, mqtt}}},
      {"release key not set", nullptr, "", ReleaseKey::kNotSet, {{Level::Info, key_unset}}},
      {"release key unreadable", nullptr, "", ReleaseKey::kUnreadable,
       {{Level::Info, "自升级已停用：部署设置 ReleaseKeyFile 指向的文件无法读取"}}},
      {"release key not a key", nullptr, "", ReleaseKey::kNotAKey,
       {{Level::Info, "自升级已停用：部署设置 ReleaseKeyFile 指向的文件不是 PEM 公钥"}}},
      {"broken file first", [](auto& d, auto&) { d.DesKey.clear(); }, "deployment.json: syntax error at line 2, column 9",
       ReleaseKey::kNotSet,
       {{Level::Error, "部署设置文件 ./deployment.json 无法使用（deployment.json: syntax error at line 2, column 9），改用环境变量和内置值"},
        {Level::Warn, deskey},
        {Level::Info, key_unset}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::Deployment d = all;
    setup::AppConfig cfg = config;
    if (c.change) c.change(d, cfg);
    auto got = SettingsReport(d, c.file_error, cfg, c.key);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].level, c.want[k].level) << k;
      EXPECT_EQ(got[k].text, c.want[k].text) << k;
      for (const char* secret : {"k-secret-1", "mq-secret-2", "cloud.example", "mq.example"}) EXPECT_EQ(got[k].text.find(secret), std::string::npos);
    }
  }
}

TEST(SettingsReport, ReleaseKeyFiles) {
  testkit::TempWorkDir dir;
  auto with = [](const std::string& path) {
    settings::Deployment d;
    d.ReleaseKeyFile = path;
    settings::Set(d);
    return LoadReleaseKey();
  };
  EXPECT_EQ(with(""), ReleaseKey::kNotSet);
  EXPECT_EQ(with("no-such.pem"), ReleaseKey::kUnreadable);
  dir.WriteFile("garbage.pem", "-----BEGIN PUBLIC KEY-----\nnot base64\n-----END PUBLIC KEY-----\n");
  EXPECT_EQ(with("garbage.pem"), ReleaseKey::kNotAKey);
  ASSERT_EQ(std::system("openssl ecparam -name prime256v1 -genkey -noout -out private.pem 2>/dev/null"), 0);
  ASSERT_EQ(std::system("openssl ec -in private.pem -pubout -out release.pem 2>/dev/null"), 0);
  EXPECT_EQ(with("release.pem"), ReleaseKey::kLoaded);
  settings::Set({});
}

}  // namespace
}  // namespace vdr::startup
