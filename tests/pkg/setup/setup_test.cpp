/*
 * Checks how config.json in the working directory becomes the process-wide setup::Config, and how
 * shop identity is passed on to common. Load writes a file and expects it to be accepted;
 * FatalText expects the process to end and returns the last logged message. Values come from the
 * file first, then from the deployment settings for empty keys, then from built-in defaults. Since
 * both the record and the settings are global, each test has to start from a known state.
 */
#include "pkg/setup/setup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pkg/common/common.h"
#include "qellib/common/settings/settings.h"
#include "tests/support/testsupport.h"

using namespace vdr;

namespace {

class LoadConfigTest : public ::testing::Test {
 protected:
  testkit::TempWorkDir dir;
  // Deployment settings are global, so values set by one test would otherwise fill empty keys in
  // the next.
  void SetUp() override { settings::Set(settings::Deployment{}); }
  void Load(const std::string& text) {
    dir.WriteFile("config.json", text);
    setup::LoadConfig();
  }
  // The fatal text of a file that must not load.
  std::string FatalText(const std::string* text) {
    // A null text leaves the directory as it stands, which lets a test load with no file or with a
    // folder in its place.
    if (text) dir.WriteFile("config.json", *text);
    testkit::ExitTrap trap;
    testkit::LogCapture cap;
    try {
      setup::LoadConfig();
    } catch (const qellog::ExitCalled& e) {
      EXPECT_EQ(e.status, 1);
      auto msgs = cap.Messages();
      return msgs.empty() ? "" : msgs.back();
    }
    // Reached only when LoadConfig returned normally; the empty string then also fails the
    // caller's comparison.
    ADD_FAILURE() << "LoadConfig did not end the process";
    return "";
  }
};

TEST_F(LoadConfigTest, EmptyObjectGivesEveryDefault) {
  Load("{}");
  const auto& c = setup::Config;
  EXPECT_EQ(c.Port, 0);
  EXPECT_EQ(c.BrowserPort, 0);
  EXPECT_EQ(c.Server, "");
  EXPECT_EQ(c.HardwareServer, "");
  EXPECT_FALSE(c.ShowLog);
  EXPECT_TRUE(c.EnableSendQueue);
  EXPECT_FALSE(c.NewTCP);
  EXPECT_EQ(c.Sync.AutoSyn, "yes");
  EXPECT_EQ(c.Sync.Interval, 300);
  EXPECT_EQ(c.Sync.FrameInterval, 100);
  EXPECT_EQ(c.Url.SmartReceptionUrl, "");
  EXPECT_EQ(c.NetCan.Can1Port, "4001");
  EXPECT_EQ(c.NetCan.Can2Port, "4002");
  EXPECT_EQ(c.Log.MaxMegabytes, 2048);
  EXPECT_EQ(c.Log.BufferKiB, 1024);
  EXPECT_EQ(c.TCP.Host, "127.0.0.1");
  EXPECT_EQ(c.TCP.Port, "5201");
  EXPECT_EQ(c.TCP.Type, "");  // filled when the assistant link starts, not at load
  EXPECT_EQ(c.MQTT.Client.Port, "1883");
  EXPECT_EQ(c.MQTT.Client.Server, "");  // no deployment value given
  EXPECT_EQ(c.MQTT.Server.Port, "1883");
  EXPECT_EQ(c.MQTT.Server.WsAddr, "18080");
  EXPECT_EQ(c.MQTT.Server.WssAddr, "18081");
  EXPECT_EQ(c.ATT.Delay, 5);
  EXPECT_EQ(c.ATT.ErrorDelay, 10);
  EXPECT_EQ(c.ATT.TimeZone, 8);
  EXPECT_EQ(c.ATT.Realtime, 1);
  EXPECT_EQ(c.Caller.LineCount, 1);
  EXPECT_FALSE(c.Caller.Enable);
  EXPECT_EQ(c.HTTPConfig.Timeout, 30000);
  EXPECT_EQ(c.AuxiliaryServer, "");
  EXPECT_EQ(c.ConfigServer, "");
}

// Each key is filled on its own: the file's UserName stays "mine" while Server and Password beside
// it come from the deployment. ConfigServer still takes its dataId from the deployment's user
// name, giving "k7-config" and not "mine-config". CloudBase ends in a slash, and the service paths
// are joined to it without a second one.
TEST_F(LoadConfigTest, DeploymentValuesFillEmptyKeysOnly) {
  settings::Deployment d;
  d.CloudBase = "https://cloud.example/";
  d.MQTTServer = "broker.example";
  d.MQTTUserName = "k7";
  d.MQTTPassword = "12345678";
  settings::Set(d);
  Load(R"({"FennServer":"http://own/fenn","MQTT":{"Client":{"UserName":"mine"}}})");
  const auto& c = setup::Config;
  EXPECT_EQ(c.AuxiliaryServer, "https://cloud.example/saas-auxiliary-service");
  EXPECT_EQ(c.FennServer, "http://own/fenn");
  EXPECT_EQ(c.ConfigServer, "https://cloud.example/saas-acm-service/api/v1/correspond-data?dataId=k7-config");
  EXPECT_EQ(c.MQTT.Client.Server, "broker.example");
  EXPECT_EQ(c.MQTT.Client.UserName, "mine");
  EXPECT_EQ(c.MQTT.Client.Password, "12345678");
}

TEST_F(LoadConfigTest, KeysMatchInAnyCase) {
  Load(R"({"port":8081,"BROWSERPORT":8080,"tenantid":77,"sync":{"interval":50,"AUTOSYN":"all"},
           "mqtt":{"server":{"wsaddr":"9000"}},"tcp":{"host":"10.0.0.1"},"showlog":true})");
  const auto& c = setup::Config;
  EXPECT_EQ(c.Port, 8081);
  EXPECT_EQ(c.BrowserPort, 8080);
  EXPECT_EQ(c.TenantID, 77);
  // Loading also publishes the tenant id through common, not just in the record.
  EXPECT_EQ(common::CurTenantID(), 77);
  EXPECT_EQ(c.Sync.Interval, 50);
  EXPECT_EQ(c.Sync.AutoSyn, "all");
  EXPECT_EQ(c.MQTT.Server.WsAddr, "9000");
  EXPECT_EQ(c.TCP.Host, "10.0.0.1");
  EXPECT_TRUE(c.ShowLog);
}

// EnableSendQueue ends up true even when the file says false. A Delay of -3 and an ErrorDelay of 0
// fall back to 5 and 10, but a LineCount of -1 is kept: only some numbers are bounded. A Timeout
// of 45000 is above the minimum of 30000 and stays.
TEST_F(LoadConfigTest, ForcedAndBoundedValues) {
  Load(R"({"EnableSendQueue":false,"ATT":{"Delay":-3,"ErrorDelay":0,"TimeZone":9,"Realtime":2},
           "Caller":{"LineCount":-1,"Enable":true},"HTTPConfig":{"Timeout":45000,"Breaker":{"x":1}}})");
  const auto& c = setup::Config;
  EXPECT_TRUE(c.EnableSendQueue);
  EXPECT_EQ(c.ATT.Delay, 5);
  EXPECT_EQ(c.ATT.ErrorDelay, 10);
  EXPECT_EQ(c.ATT.TimeZone, 9);
  EXPECT_EQ(c.ATT.Realtime, 2);
  EXPECT_EQ(c.Caller.LineCount, -1);
  EXPECT_TRUE(c.Caller.Enable);
  EXPECT_EQ(c.HTTPConfig.Timeout, 45000);
}

// Ignored sections may hold a value of any type, here object, list, text, number and null, without
// the type errors that known keys give.
TEST_F(LoadConfigTest, IgnoredSectionsAndUnknownKeysAreAccepted) {
  Load(R"({"Port":1,"MongoConfig":{"Uri":"mongodb://x"},"RedisConfig":[1,2],"Sentry":"dsn","Kafka":5,
           "AcmConfig":null,"SomethingElse":{"deep":[true]},"HTTPConfig":{"Timeout":10}})");
  EXPECT_EQ(setup::Config.Port, 1);
  EXPECT_EQ(setup::Config.HTTPConfig.Timeout, 30000);  // raised to the client's minimum
}

// Reading stops after the first complete JSON value, so what follows is not even parsed: the
// second file loads although its tail is not JSON.
TEST_F(LoadConfigTest, OnlyTheFirstValueIsRead) {
  Load("{\"Port\":8081} {\"Port\":9999}");
  EXPECT_EQ(setup::Config.Port, 8081);
  Load("{\"Port\":8082}\nthis is not json at all");
  EXPECT_EQ(setup::Config.Port, 8082);
}

// Without the clearing, Server and Port from the first file would survive a second file that
// leaves them out.
TEST_F(LoadConfigTest, ReloadClearsTheRecordFirst) {
  Load(R"({"Server":"http://a","Port":5})");
  Load("{}");
  EXPECT_EQ(setup::Config.Server, "");
  EXPECT_EQ(setup::Config.Port, 0);
}

// Text holding digits is not converted to a number; the message names the key, the expected type
// and the type found.
TEST_F(LoadConfigTest, QuotedPortIsFatal) {
  std::string text = R"({"Port":"8081"})";
  EXPECT_EQ(FatalText(&text), "打开配置文件报错：./config.json 的 Port 应为整数，文件中是文本");
}

TEST_F(LoadConfigTest, WrongTypeInSectionIsFatal) {
  std::string text = R"({"Sync":{"Interval":"300"}})";
  std::string msg = FatalText(&text);
  EXPECT_EQ(msg, "打开配置文件报错：./config.json 的 Sync.Interval 应为整数，文件中是文本");
  // The first pair is spelled out so that the element type can be deduced; the braced entries
  // after it take that type. The last entry fails at the root, so its message has no key name.
  for (const auto& [json, line] : {std::pair{R"({"ShowLog":1})", "./config.json 的 ShowLog 应为布尔值（true 或 false），文件中是整数"},
                                   {R"({"Server":80})", "./config.json 的 Server 应为文本，文件中是整数"},
                                   {R"({"Port":80.5})", "./config.json 的 Port 应为整数，文件中是小数 80.5"},
                                   {R"({"MQTT":"x"})", "./config.json 的 MQTT 应为对象 {...}，文件中是文本"},
                                   {R"([1])", "./config.json 应为一个对象 {...}，文件中是列表"}}) {
    std::string t = json;
    EXPECT_EQ(FatalText(&t), std::string("打开配置文件报错：") + line) << json;
  }
}

TEST_F(LoadConfigTest, MissingAndMalformedFilesAreFatal) {
  // Must come first, while the fresh directory still has no config.json; the later cases create
  // one.
  EXPECT_EQ(FatalText(nullptr), "打开配置文件报错：open ./config.json: no such file or directory");
  std::string truncated = R"({"Port":80)";
  EXPECT_EQ(FatalText(&truncated), "打开配置文件报错：./config.json: unexpected EOF");
  // A file of nothing but whitespace counts as empty and gets its own message, not the "unexpected
  // EOF" of a truncated object.
  std::string empty = "  \n";
  EXPECT_EQ(FatalText(&empty), "打开配置文件报错：./config.json 是空的");
  // The file has to go before a folder can take its name, and the folder has to go again before
  // the last case can write a file.
  std::filesystem::remove(dir.Path() / "config.json");
  std::filesystem::create_directory(dir.Path() / "config.json");
  EXPECT_EQ(FatalText(nullptr), "打开配置文件报错：./config.json 不是文件（是文件夹）");
  std::filesystem::remove(dir.Path() / "config.json");
  std::string garbage = "port=80";
  std::string msg = FatalText(&garbage);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // parser's own wording is left open; it just must not be empty.
  EXPECT_EQ(msg.rfind("打开配置文件报错：", 0), 0u);
  EXPECT_GT(msg.size(), std::string("打开配置文件报错：").size());
}

TEST(ShopIdentity, CopiedFromTheRecord) {
  setup::AppConfig c;
  c.TenantID = 12;
  c.TenantCode = "T1";
  c.ShopID = "S1";
  c.ShopCode = "SC1";
  c.ShopName = "一号店";
  setup::SetShopIdentity(c, "3.6.2.92");
  EXPECT_EQ(common::CurTenantID(), 12);
  // The one numeric TenantID is served in two forms, as the number 12 and as the text "12".
  EXPECT_EQ(common::CurTenantIDText(), "12");
  EXPECT_EQ(common::CurTenantCode(), "T1");
  EXPECT_EQ(common::CurShopID(), "S1");
  EXPECT_EQ(common::CurShopCode(), "SC1");
  EXPECT_EQ(common::CurShopName(), "一号店");
  EXPECT_EQ(common::ServerVer(), "3.6.2.92");
}

TEST(HexStrs, SixteenDigits) {
  ASSERT_EQ(common::HexStrs.size(), 16u);
  EXPECT_EQ(common::HexStrs.at(0), "0");
  EXPECT_EQ(common::HexStrs.at(9), "9");
  EXPECT_EQ(common::HexStrs.at(10), "A");
  EXPECT_EQ(common::HexStrs.at(15), "F");
}

}  // namespace
