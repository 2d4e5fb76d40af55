/*
 * Exercises the start-up and saving of the local records, above all usbcan-config, against a
 * temporary database and a fake cloud. FirstInitData(false) fills missing rows with defaults and
 * publishes the records without calling the cloud; with true it also tries to bring them level
 * with the cloud's copies. The tests then cover retries, refused or malformed answers, missing
 * fields and values out of range. Saving goes to the cloud first, and only an accepted save
 * reaches the row and the published record. The tea list, the panel password and the purge of old
 * jobs have tests of their own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "local_fixture.h"
#include "qellib/common/settings/settings.h"
#include "pkg/db/qel_service.h"
#include "vodaderav/data/local/first_init.h"
#include "vodaderav/data/local/panel_password.h"
#include "vodaderav/data/local/tea_appraise.h"

namespace vdr::local {
namespace {

// The exact text of a default usbcan-config row. The tests compare it as one string, so adding,
// renaming or reordering an encoded field, or changing a default, means changing this literal too.
const char* kDefaultConfigJson =
    R"({"usbCan":{"accCode":"00000000","accMask":"FFFFFFFF","filter":0,"baudrate":50,"mode":0,"frameType":0,)"
    R"("frameFormat":0,"frameDelay":5},"voice":{"available":"FFFFFFFF","isPlayArtificer":true,"isBuzzerSound":false,)"
    R"("buzzerSoundFilterRoomTypeId":""},"parameter":{"welcomeTitle":"欢迎使用岚拓软件",)"
    R"("adText":"岚拓 tovira 就是这么容易","screenSaver":10,"defaultPassword":"20571346","volume":50,)"
    R"("msgBoxShowTime":10,"brightness":50,"screenSaverMode":1}})";

// The GET paths of the four records read from the cloud at start-up. The fifth record,
// tea-appraise, has no path here.
const char* kSyncedPaths[] = {"/api/k7/composite-config", "/api/k7/function-switch-config",
                              "/api/k7/room-composite-config", "/api/k7/control-panel"};

TEST_F(LocalTest, EmptyDatabaseGetsTheFiveRecordsWithDefaults) {
  FirstInitData(false);
  EXPECT_EQ(db::DataModelTable().GetAll()->size(), 5u);
  EXPECT_EQ(Row("usbcan-config"), kDefaultConfigJson);

  TouchSmartConfig ts;
  ASSERT_TRUE(jsonx::DecodeText(Row("touch-smart"), ts).ok());
  EXPECT_TRUE(ts.IsNTC);
  EXPECT_EQ(ts.Human.Human1Delay, 5);
  EXPECT_EQ(ts.SwitchPanel.Switch2.Value, -1);
  EXPECT_EQ(ts.DoorCard.DoorCardSwitchIndex, -1);

  // This stored key begins with a capital letter, unlike newCenterConsoleShowModelIndex below. The
  // search is case-sensitive, so changing the key's case fails the test.
  EXPECT_NE(Row("room-state-work").find(R"("NoConsumeColor1":"0000FF")"), std::string::npos);
  EXPECT_NE(Row("room-state-work").find(R"("newCenterConsoleShowModelIndex":[0,1,2,3])"), std::string::npos);
  EXPECT_NE(Row("switch-template").find(R"("temperature":{"value":25,"name":"℃","number":18,"enable":false})"),
            std::string::npos);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The rest of the row is the time of writing and differs from run to run.
  EXPECT_EQ(Row("tea-appraise").rfind(R"({"value":[],"update_time":")", 0), 0u) << Row("tea-appraise");

  EXPECT_EQ(Config()->UsbCan.Baudrate, 50);
  EXPECT_EQ(SmartConfig()->Human.Human2Delay, 5);
  EXPECT_EQ(RoomStateWork()->Center.Special2EndTime, "04:30:00");
  ASSERT_TRUE(SwitchTemplate());
  EXPECT_EQ(SwitchTemplate()->EightSwitch.LED.Name, "LED灯带");
  EXPECT_TRUE(cloud_.Requests().empty());
}

TEST_F(LocalTest, UnreachableCloudIsReadElevenTimesAndTheLocalRecordsStay) {
  for (const char* p : kSyncedPaths) cloud_.Fail("GET", p, fakecloud::Reply{502, "bad gateway"});
  testkit::LogCapture logs;
  FirstInitData(true);
  // One first read and ten repeats make eleven GETs for each record.
  for (const char* p : kSyncedPaths) EXPECT_EQ(cloud_.Count("GET", p), 11) << p;
  EXPECT_EQ(Row("usbcan-config"), kDefaultConfigJson);
  EXPECT_EQ(Config()->UsbCan.FrameDelay, 5);
  // Each record logs its retry line once, before its ten repeats, then its failure line;
  // the retry line carries the failure's text.
  for (const char* prefix : {"获取远端CAN配置 出现异常：", "获取远端外设配置 出现异常：", "获取远端房态业务配置 出现异常：",
                             "获取远端模板名称 出现异常："}) {
    // Both kinds of line begin with the same prefix. The retry line is told apart by its extra
    // ending and is logged at Info, the final failure at Error. A line at any other level lands in
    // neither list and so fails the size checks.
    std::vector<std::string> retries, failures;
    for (const auto& [level, text] : logs.Entries()) {
      if (text.rfind(prefix, 0) != 0) continue;
      const bool retry = text.find("尝试修复访问机制") != std::string::npos;
      if (retry && level == qellog::Level::Info) retries.push_back(text);
      if (!retry && level == qellog::Level::Error) failures.push_back(text);
    }
    ASSERT_EQ(retries.size(), 1u) << prefix;
    ASSERT_EQ(failures.size(), 1u) << prefix;
    EXPECT_EQ(retries[0], failures[0] + " 尝试修复访问机制") << prefix;
  }
  // Two lines with this prefix, the retry and the failure. The next count is one retry line for
  // each of the four records.
  EXPECT_EQ(logs.Count("获取远端CAN配置 出现异常："), 2);
  EXPECT_EQ(logs.Count("尝试修复访问机制"), 4);
  EXPECT_TRUE(logs.Contains("获取远端模板名称 出现异常："));
  EXPECT_FALSE(logs.Contains("读取 Config 配置发生错误"));
}

TEST_F(LocalTest, CloudAnsweringOnTheThirdReadIsTaken) {
  // The failure is limited to two answers, so the third GET receives the record served below and
  // the repeats stop there.
  cloud_.Fail("GET", "/api/k7/composite-config", fakecloud::Reply{502, "x"}, 2);
  ServeRecord("/api/k7/composite-config", R"({"usbCan":{"baudrate":100,"frameDelay":7},"voice":{},"parameter":{}})");
  ConfigService s;
  s.InitData(CreateConfig());
  auto loaded = s.GetConfig(true);
  EXPECT_EQ(cloud_.Count("GET", "/api/k7/composite-config"), 3);
  EXPECT_EQ(loaded.record.UsbCan.Baudrate, 100);
}

TEST_F(LocalTest, DifferingCloudCopyIsTakenAndSaved) {
  ServeRecord("/api/k7/composite-config",
              R"({"usbCan":{"accCode":"00000000","accMask":"FFFFFFFF","baudrate":100,"frameDelay":5},)"
              R"("voice":{"available":"0000000F","isPlayArtificer":false},"parameter":{"welcomeTitle":"欢迎",)"
              R"("defaultPassword":"11112222","volume":60,"screenSaverMode":2}})");
  // The baud rate of 100 differs from the default 50, so the cloud's copy is published and also
  // written to the row. The row is decoded below because a later start without the cloud depends
  // on it.
  FirstInitData(true);
  EXPECT_EQ(Config()->UsbCan.Baudrate, 100);
  EXPECT_EQ(Config()->Voice.Available, "0000000F");
  EXPECT_EQ(Config()->Parameter.Volume, 60);
  ConfigData stored;
  ASSERT_TRUE(jsonx::DecodeText(Row("usbcan-config"), stored).ok());
  EXPECT_EQ(stored.UsbCan.Baudrate, 100);
  EXPECT_FALSE(stored.Voice.IsPlayArtificer);
  EXPECT_EQ(stored.Parameter.WelcomeTitle, "欢迎");
}

TEST_F(LocalTest, RejectedCloudReplyIsLoggedAndLocalRecordUsed) {
  // The outer envelope reports 200. Only the inner resultCode is 500, and resultData then carries
  // the message text instead of a record. Such an answer is a decision of the cloud and not a
  // failed call, so it is read once and not repeated as a 502 is.
  ServeRecord("/api/k7/composite-config", R"("店铺不存在")", "500");
  testkit::LogCapture logs;
  ConfigService s;
  s.InitData(CreateConfig());
  auto loaded = s.GetConfig(true);
  EXPECT_TRUE(loaded.status.ok());
  EXPECT_TRUE(logs.Contains("获取远端CAN配置 出现异常：店铺不存在"));
  EXPECT_EQ(cloud_.Count("GET", "/api/k7/composite-config"), 1);
  EXPECT_EQ(loaded.record.UsbCan.Baudrate, 50);
}

// The text "fast" cannot become a number, so the whole copy is dropped and the local record stays
// in use. The log line quotes the JSON as received, which shows which value was wrong.
TEST_F(LocalTest, CloudCopyOfWrongTypeIsAConversionError) {
  ServeRecord("/api/k7/composite-config", R"({"usbCan":{"baudrate":"fast"}})");
  testkit::LogCapture logs;
  ConfigService s;
  s.InitData(CreateConfig());
  auto loaded = s.GetConfig(true);
  EXPECT_TRUE(logs.Contains("获取远端CAN配置[{\"usbCan\":{\"baudrate\":\"fast\"}}] 转换发生错误： "));
  EXPECT_EQ(loaded.record.UsbCan.Baudrate, 50);
  EXPECT_EQ(Row("usbcan-config"), kDefaultConfigJson);
}

// One field of the wrong type discards the whole stored record. The defaults are published and
// also written back, so the next start finds a readable row.
TEST_F(LocalTest, UndecodableStoredRecordFallsBackToDefaultsAndIsRepaired) {
  StoreRow("usbcan-config", R"({"usbCan":{"baudrate":"oops"}})");
  testkit::LogCapture logs;
  FirstInitData(false);
  EXPECT_EQ(Config()->UsbCan.Baudrate, 50);
  EXPECT_EQ(Config()->UsbCan.FrameDelay, 5);
  EXPECT_TRUE(logs.Contains("usbcan-config 数据解析错误，已恢复默认值："));
  EXPECT_EQ(Row("usbcan-config"), kDefaultConfigJson);
}

// The row is decoded over a record of defaults. The baud rate of 125 is taken from the row, while
// the absent frameDelay stays at 5.
TEST_F(LocalTest, StoredRecordWithMissingFieldsKeepsTheirDefaults) {
  StoreRow("usbcan-config", R"({"usbCan":{"baudrate":125}})");
  auto loaded = ConfigService().GetConfig(false);
  ASSERT_TRUE(loaded.status.ok());
  EXPECT_EQ(loaded.record.UsbCan.Baudrate, 125);
  EXPECT_EQ(loaded.record.UsbCan.FrameDelay, 5);
}

TEST_F(LocalTest, CloudCopyWithMissingFieldsKeepsTheirDefaults) {
  // The local delay of 9 tells apart the possible sources of a field the cloud leaves out. The
  // result is 5, so the cloud's copy is decoded over fresh defaults, not over the local record,
  // and that 5 then replaces the 9 in the row.
  StoreRow("usbcan-config", R"({"usbCan":{"baudrate":125,"frameDelay":9}})");
  ServeRecord("/api/k7/composite-config", R"({"usbCan":{"baudrate":100},"voice":{},"parameter":{}})");
  auto loaded = ConfigService().GetConfig(true);
  ASSERT_TRUE(loaded.status.ok());
  EXPECT_EQ(loaded.record.UsbCan.Baudrate, 100);
  EXPECT_EQ(loaded.record.UsbCan.FrameDelay, 5);  // the default, not zero
  ConfigData stored;
  ASSERT_TRUE(jsonx::DecodeText(Row("usbcan-config"), stored).ok());
  EXPECT_EQ(stored.UsbCan.FrameDelay, 5);
}

// Each field is judged by itself: filter 7, frameType 9 and the huge delay fall back to their
// defaults, while mode 2 and the baud rate of 125 are kept. Unlike a row that cannot be decoded,
// this one is not rewritten, so the replacement happens when the row is read.
TEST_F(LocalTest, StoredAdapterSettingsOutOfRangeAreReadAsTheirDefaults) {
  const std::string stored =
      R"({"usbCan":{"accCode":"00000000","accMask":"FFFFFFFF","filter":7,"baudrate":125,"mode":2,)"
      R"("frameType":9,"frameFormat":1,"frameDelay":9223372036854775807}})";
  StoreRow("usbcan-config", stored);
  testkit::LogCapture logs;
  FirstInitData(false);
  const UsbCanConfig& c = Config()->UsbCan;
  EXPECT_EQ(c.FrameDelay, 5);
  EXPECT_EQ(c.Filter, 0);
  EXPECT_EQ(c.FrameType, 0);
  EXPECT_EQ(c.Mode, 2);  // in range: kept
  EXPECT_EQ(c.FrameFormat, 1);
  EXPECT_EQ(c.Baudrate, 125);
  EXPECT_TRUE(logs.Contains("usbcan-config 的 frameDelay=9223372036854775807 超出范围(1-1000) 已使用默认值5"));
  EXPECT_TRUE(logs.Contains("usbcan-config 的 filter=7 超出范围(0-2) 已使用默认值0"));
  EXPECT_EQ(Row("usbcan-config"), stored) << "the row is left as it is";

  // The largest delay is kept.
  StoreRow("usbcan-config", R"({"usbCan":{"frameDelay":1000}})");
  EXPECT_EQ(ConfigService().GetConfig(false).record.UsbCan.FrameDelay, 1000);
}

// --- adapter settings saver --------------------------------------------------------

struct BadCan {
  // Printed when a case fails, since the error text is the same for every case.
  const char* name;
  // Changes one field of a default record. The lambdas in the table capture nothing, which lets
  // them convert to this plain function pointer.
  void (*spoil)(UsbCanConfig&);
};

TEST_F(LocalTest, SaveCanConfigRefusesEachInvalidFieldAndSendsNothing) {
  FirstInitData(false);
  AcceptSave("/api/k7/can-config/save");
  const BadCan cases[] = {
      {"frameDelay 0", [](UsbCanConfig& c) { c.FrameDelay = 0; }},
      {"frameDelay -1", [](UsbCanConfig& c) { c.FrameDelay = -1; }},
      {"filter 3", [](UsbCanConfig& c) { c.Filter = 3; }},
      {"mode 3", [](UsbCanConfig& c) { c.Mode = 3; }},
      {"frameType 2", [](UsbCanConfig& c) { c.FrameType = 2; }},
      {"frameFormat 2", [](UsbCanConfig& c) { c.FrameFormat = 2; }},
      {"frameDelay 1001", [](UsbCanConfig& c) { c.FrameDelay = 1001; }},
      {"frameDelay max", [](UsbCanConfig& c) { c.FrameDelay = INT64_MAX; }},
  };
  for (const auto& bad : cases) {
    // A new record for each case, so that an earlier bad value cannot cause the refusal.
    UsbCanConfig c;
    bad.spoil(c);
    EXPECT_EQ(ConfigService().SaveCanConfig(c).ErrorText(), "检测参数存在错误！") << bad.name;
  }
  // The check runs before anything is sent or stored; one POST from any of the cases would show up
  // here.
  EXPECT_TRUE(cloud_.Requests().empty());
  EXPECT_EQ(Row("usbcan-config"), kDefaultConfigJson);
}

TEST_F(LocalTest, SaveCanConfigSendsTheAdapterSettingsThenSavesAndPublishes) {
  FirstInitData(false);
  AcceptSave("/api/k7/can-config/save");
  UsbCanConfig c;
  c.Baudrate = 5;  // only the REST field rule refuses this
  c.Filter = 2;
  c.FrameDelay = 9;
  ASSERT_TRUE(ConfigService().SaveCanConfig(c).ok());
  auto sent = cloud_.Requests("POST", "/api/k7/can-config/save");
  ASSERT_EQ(sent.size(), 1u);
  // The body is the adapter group alone, without the voice and parameter groups of the full
  // record.
  EXPECT_EQ(sent[0].body, R"({"accCode":"00000000","accMask":"FFFFFFFF","filter":2,"baudrate":5,"mode":0,)"
                          R"("frameType":0,"frameFormat":0,"frameDelay":9})");
  EXPECT_EQ(Config()->UsbCan.Baudrate, 5);
  ConfigData stored;
  ASSERT_TRUE(jsonx::DecodeText(Row("usbcan-config"), stored).ok());
  EXPECT_EQ(stored.UsbCan.FrameDelay, 9);
  // The saved group is put into the existing record, so the voice settings that were not part of
  // the call survive in the row.
  EXPECT_EQ(stored.Voice.Available, "FFFFFFFF");
  // The saver accepted a baud rate of 5, but the field rule refuses it. The two checks are
  // separate, and passing one says nothing about the other.
  EXPECT_FALSE(CheckUsbCanFieldRules(c).ok());
}

TEST_F(LocalTest, SaveCanConfigRefusedByTheCloudChangesNothingLocally) {
  FirstInitData(false);
  // The call itself succeeds and the envelope carries code 500. The caller gets the cloud's own
  // message, and both the row and the published record stay at 50.
  cloud_.SetJSON("POST", "/api/k7/can-config/save", fakecloud::EnvelopeText(500, "null", "参数错误"));
  UsbCanConfig c;
  c.Baudrate = 100;
  EXPECT_EQ(ConfigService().SaveCanConfig(c).ErrorText(), "参数错误");
  EXPECT_EQ(Row("usbcan-config"), kDefaultConfigJson);
  EXPECT_EQ(Config()->UsbCan.Baudrate, 50);
}

TEST(LocalFieldRules, UsbCanCodesAndBitRate) {
  UsbCanConfig c;
  EXPECT_TRUE(CheckUsbCanFieldRules(c).ok());
  // Eight blanks have the right length and are still refused.
  c.AccCode = "        ";
  EXPECT_FALSE(CheckUsbCanFieldRules(c).ok());
  c = UsbCanConfig{};
  c.AccMask = "FFFFFFF";
  EXPECT_FALSE(CheckUsbCanFieldRules(c).ok());
  // Eight characters, not eight bytes.
  for (const auto& [code, ok] : std::vector<std::pair<std::string, bool>>{
           {"0000000红", true}, {"FFFF红", false}, {"红绿", false}, {"红绿蓝黄青紫白黑", true}}) {
    // "0000000红" is eight characters in ten bytes and passes. "FFFF红" is five characters and
    // fails, and so does "红绿" with two.
    c = UsbCanConfig{};
    c.AccMask = code;
    EXPECT_EQ(CheckUsbCanFieldRules(c).ok(), ok) << code;
  }
  c = UsbCanConfig{};
  // 1000 is the highest accepted bit rate, and 1001 is refused.
  c.Baudrate = 1000;
  EXPECT_TRUE(CheckUsbCanFieldRules(c).ok());
  c.Baudrate = 1001;
  EXPECT_FALSE(CheckUsbCanFieldRules(c).ok());
}

TEST_F(LocalTest, PanelPasswordIsADeploymentSetting) {
  auto before = settings::Get();
  auto d = before;
  d.PanelPassword = "87654321";
  settings::Set(d);
  testkit::LogCapture logs;
  FirstInitData(false);
  EXPECT_EQ(Config()->Parameter.DefaultPassword, "87654321");
  // The password must reach the published record without its value appearing in any log message.
  for (const auto& m : logs.Messages()) EXPECT_EQ(m.find("87654321"), std::string::npos) << m;

  d.PanelPassword = "1234";  // not eight digits: the built-in default, reported once
  settings::Set(d);
  EXPECT_EQ(CreateConfig().Parameter.DefaultPassword, "20571346");
  // The second call gives the same default and must not add a second warning, which the count of
  // one below confirms.
  EXPECT_EQ(CreateConfig().Parameter.DefaultPassword, "20571346");
  EXPECT_EQ(logs.Count("面板默认密码设置不是8位数字"), 1);
  // The settings are shared by the whole process. Left changed, they would alter the default
  // record that other tests compare with kDefaultConfigJson.
  settings::Set(before);
}

// --- tea sold-out list ---------------------------------------------------------------

TEST_F(LocalTest, TeaListSaveReplacesTheListAndStampsTheTime) {
  testkit::FakeClockScope clk(clock::FromLocal(2024, 5, 10, 14, 3, 9));
  TeaAppraiseService tea;
  // Save replaces the list in an existing row and does not create one, so InitData has to come
  // first.
  EXPECT_EQ(tea.Save({}).ErrorText(), "record not found");
  tea.InitData(TeaAppraiseList{{}, Instant::Now()});
  // The fake clock moves from 14:03:09 to 14:03:10.5. The stored time must be the moment of the
  // save, not that of InitData, and it keeps the half second.
  clk->Advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(tea.Save({TeaAppraise{2, {TeaAppraiseItem{1, true}}}}).ok());
  EXPECT_EQ(Row("tea-appraise"),
            R"({"value":[{"category_index":2,"data":[{"detail_index":1,"is_soldout":true}]}],)"
            R"("update_time":"2024-05-10T14:03:10.5+08:00"})");
  auto got = tea.Get();
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->Value[0].Data[0].IsSoldout);
}

// --- start-up purge ------------------------------------------------------------------

TEST_F(LocalTest, StartUpPurgesAssistantJobsOlderThanThreeDays) {
  testkit::FakeClockScope clk(clock::FromLocal(2024, 5, 10, 14, 0, 0));
  db::QelServiceTable jobs;
  db::QelServiceModel old, kept;
  // With the clock at 14:00 on the 10th, the limit is the start of the 7th and not 14:00 on that
  // day. The job received at midnight is therefore kept although it is more than 72 hours old, and
  // the one from a second earlier is removed.
  old.ReceiveDateTime = "2024-05-06 23:59:59";
  kept.ReceiveDateTime = "2024-05-07 00:00:00";
  ASSERT_TRUE(jobs.Save("old", old).ok());
  ASSERT_TRUE(jobs.Save("kept", kept).ok());
  FirstInitData(false);
  auto all = jobs.GetAll();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].ID, "kept");
}

}  // namespace
}  // namespace vdr::local

namespace vdr::local {
namespace {

TEST_F(LocalTest, StartUpWithoutADatabaseLogsAndPublishesDefaults) {
  // Closing the database that SetUp opened makes every record read fail. Start-up must still
  // publish usable defaults. No cloud request is made even though true is passed, because no local
  // record was read that could be compared.
  db::Close();
  testkit::LogCapture logs;
  FirstInitData(true);
  EXPECT_TRUE(logs.Contains("读取 Config 配置发生错误："));
  EXPECT_TRUE(logs.Contains("读取 SwitchTemplate 配置发生错误："));
  EXPECT_EQ(Config()->UsbCan.Baudrate, 50);
  EXPECT_EQ(Config()->UsbCan.FrameDelay, 5);
  ASSERT_TRUE(SwitchTemplate());
  EXPECT_EQ(SwitchTemplate()->MainSwitch.Name, "总开关");
  EXPECT_TRUE(cloud_.Requests().empty());  // nothing to bring level
}

}  // namespace
}  // namespace vdr::local
