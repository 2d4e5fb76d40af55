// Configuration reports: the comparison with the service's settings, flag by flag, the
// queue it fills, and the report handlers with the hardware service behind them.
#include <gtest/gtest.h>

#include "pkg/setup/setup.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/data/local/room_state_work.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/data/smart_state.h"
#include "vodaderav/send/console.h"
#include "vodaderav/work/device/smart_config_data.h"

namespace vdr::work {
namespace {

using Flag = bool smartSynItem::*;

// A report that matches the service's settings in everything.
local::TouchSmartConfigData Matching() {
  local::TouchSmartConfigData r;
  // Reads the settings published at the time of the call, so a test that publishes its own must do
  // so before calling this.
  r.Config = *local::SmartConfig();
  const auto p = local::Config()->Parameter;
  r.Parameter.ScreenSaver = p.ScreenSaver;
  r.Parameter.ScreenSaverMode = p.ScreenSaverMode;
  r.Parameter.MsgBoxShowTime = p.MsgBoxShowTime;
  r.Parameter.DefaultPassword = p.DefaultPassword;
  const auto lamp = local::RoomStateWork()->RoomLamp;
  r.RoomLamp.IsCallAlways = lamp.IsCallAlways;
  // The service keeps colours as hex text and a report carries 16-bit RGB565, so each one is
  // converted. Blue 0000FF becomes 31, its five blue bits all set.
  r.RoomLamp.CallColor1 = send::ColorToRGB565(lamp.CallColor1);
  r.RoomLamp.CallColor2 = send::ColorToRGB565(lamp.CallColor2);
  r.RoomLamp.FreeColor1 = send::ColorToRGB565(lamp.FreeColor1);
  r.RoomLamp.CleanColor1 = send::ColorToRGB565(lamp.CleanColor1);
  r.RoomLamp.UsingColor1 = send::ColorToRGB565(lamp.UsingColor1);
  r.RoomLamp.ReservedColor1 = send::ColorToRGB565(lamp.ReservedColor1);
  r.RoomLamp.NoConsumeColor1 = send::ColorToRGB565(lamp.NoConsumeColor1);
  r.RoomLamp.FinishedColor1 = send::ColorToRGB565(lamp.FinishedColor1);
  // The console panel switch is compared with the room-state settings, not with SmartConfig, so it
  // overrides the value copied with Config above. Left out, a difference between the two sources
  // could raise "showindex" in cases that change something else.
  r.Config.NewConsolePanelEnable = local::RoomStateWork()->Center.IsEnableNewCenterConsole;
  return r;
}

// Names come out in the order of this table, whatever order the flags were set in, so expected
// lists must follow it. A flag missing from the table would go unnoticed by the cases that use
// this helper.
std::vector<std::string> SetFlags(const smartSynItem& j) {
  static const std::pair<Flag, const char*> names[] = {
      {&smartSynItem::isSendTeaToSmart, "tea"},          {&smartSynItem::isSendGoodsToSmart, "potions"},
      {&smartSynItem::isSendServerToSmart, "services"},  {&smartSynItem::isSendCardsToSmart, "cards"},
      {&smartSynItem::isSendCallToSmart, "calls"},       {&smartSynItem::isSendRoomToSmart, "rooms"},
      {&smartSynItem::isSendPriceTimeToSmart, "prices"}, {&smartSynItem::isExecSettingDevice, "device"},
      {&smartSynItem::isExecSmartHuman, "human"},        {&smartSynItem::isExecSmartDoorCard, "doorcard"},
      {&smartSynItem::isExecSmartExternal, "external"},  {&smartSynItem::isSendSmartIRC, "irc"},
      {&smartSynItem::isSendBluetoothModule, "bluetooth"}, {&smartSynItem::isSendRoomLampConfig, "lamp"},
      {&smartSynItem::isExecSmartParameter, "parameter"}, {&smartSynItem::isSendSceneModelToSmart, "scene"},
      {&smartSynItem::isExecSmartSwitchPanel, "switchpanel"},
      {&smartSynItem::isSendConsoleShowModelIndexSet, "showindex"},
  };
  std::vector<std::string> out;
  for (const auto& [flag, name] : names)
    if (j.*flag) out.push_back(name);
  return out;
}

// Terminal 5 in room R5 is the reporting device. The cases either call CompareSmartConfig directly
// and read its flags, or go through the report handlers and look at the queue, the bus trace and
// the cloud requests. Settings, checksums and the queue are process-wide, so SetUp fixes them and
// TearDown puts them back.
class ConfigReports : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    AddChannel(1, 4, 0, 1);
    Terminal(5, "R5", 2052);
    // With "yes" a difference is queued. The two-frame case switches to "all" and "no" to show the
    // other behaviours.
    setup::Config.Sync.AutoSyn = "yes";
    auto ext = local::CreateTouchSmartConfig();
    ext.External.IsRoomLamp = true;
    local::PublishSmartConfig(ext);
    // The room checksum the reports are measured against: 2037 agrees, 99 differs. The tea
    // checksum stays 0, which stands for a service without tea data.
    data::RoomHashValue = 2037;
    // Jobs left by an earlier test are drained and the keys cleared as well, since a remembered
    // key for this device could keep a new job out of the queue.
    while (synQueue().query->Poll()) {
    }
    synQueue().keys.clear();
  }
  void TearDown() override {
    local::ResetSmartConfig();
    local::ResetRoomStateWork();
    data::RoomHashValue = 0;
    data::TeaHashValue = 0;
    data::IRCCodeConfigMap.Clear();
    setup::Config.Sync.AutoSyn = "";
    DeviceBench::TearDown();
  }
};

TEST_F(ConfigReports, EachDifferenceSetsItsFlag) {
  // One row is one change to an otherwise matching report, together with the flags it must raise
  // and no others.
  struct Case {
    const char* name;
    // The terminal's version decides which items are compared at all. The switch panel is ignored
    // at 2043 and counts at 2044; the voice assistant is ignored at 2051 and counts at 2052.
    int64_t version;
    std::function<void(local::TouchSmartConfigData&)> change;
    std::vector<std::string> flags;
  };
  // DataHash is read by index: 0 is tea, 5 rooms, 6 time prices. The zero rule is one-sided: a
  // reported 0 against the service's 2037 raises nothing, while a reported 12 against the
  // service's 0 for tea does. In the human sensor settings the delay alone raises nothing, but the
  // switch does.
  const std::vector<Case> cases = {
      {"equal", 2052, [](auto&) {}, {}},
      {"switch panel at 2043", 2043, [](auto& r) { r.Config.SwitchPanel.Enable = true; }, {}},
      {"switch panel at 2044", 2044, [](auto& r) { r.Config.SwitchPanel.Enable = true; }, {"switchpanel"}},
      {"door card at 2044", 2044, [](auto& r) { r.Config.DoorCard.IsDoorCardEnable = true; }, {"doorcard"}},
      {"voice assistant at 2051", 2051, [](auto& r) { r.Config.External.IsVoiceAssistant = true; }, {}},
      {"voice assistant at 2052", 2052, [](auto& r) { r.Config.External.IsVoiceAssistant = true; }, {"external"}},
      {"version 0", 0,
       [](auto& r) {
         // Three differences at once, and version 0 lets none of them through, as if the terminal
         // were older than every threshold.
         r.Config.SwitchPanel.Enable = true;
         r.Config.External.IsVoiceAssistant = true;
         r.Config.NewConsolePanelEnable = true;
       },
       {}},
      {"console panel at 2052", 2052, [](auto& r) { r.Config.NewConsolePanelEnable = true; }, {"showindex"}},
      {"call colour 0000FF reported as 31", 2052, [](auto& r) { r.RoomLamp.CallColor1 = 31; }, {}},
      {"call colour 30", 2052, [](auto& r) { r.RoomLamp.CallColor1 = 30; }, {"lamp"}},
      {"finished colour below 2052", 2051, [](auto& r) { r.RoomLamp.FinishedColor1 = 1; }, {}},
      {"call always", 2052, [](auto& r) { r.RoomLamp.IsCallAlways = !r.RoomLamp.IsCallAlways; }, {"lamp"}},
      {"room checksum reported 0", 2052, [](auto& r) { r.DataHash[5] = 0; }, {}},
      {"room checksum differs", 2052, [](auto& r) { r.DataHash[5] = 99; }, {"rooms"}},
      {"room checksum equal", 2052, [](auto& r) { r.DataHash[5] = 2037; }, {}},
      {"service has no tea, report has", 2052, [](auto& r) { r.DataHash[0] = 12; }, {"tea"}},
      {"time prices", 2052, [](auto& r) { r.DataHash[6] = 3; }, {"prices"}},
      {"new relay", 2052, [](auto& r) { r.Config.Compatible.IsNewRelay = !r.Config.Compatible.IsNewRelay; }, {"device"}},
      {"NTC", 2052, [](auto& r) { r.Config.IsNTC = !r.Config.IsNTC; }, {"device"}},
      {"human delay only", 2052, [](auto& r) { r.Config.Human.Human1Delay = 99; }, {}},
      {"human 2", 2052, [](auto& r) { r.Config.Human.IsHuman2Enable = !r.Config.Human.IsHuman2Enable; }, {"human"}},
      {"password", 2052, [](auto& r) { r.Parameter.DefaultPassword += "1"; }, {"parameter"}},
      {"box time", 2052, [](auto& r) { r.Parameter.MsgBoxShowTime += 1; }, {"parameter"}},
      {"curtain", 2052, [](auto& r) { r.Config.External.CurtainOrWarm = !r.Config.External.CurtainOrWarm; },
       {"external"}},
  };
  for (const auto& c : cases) {
    // A fresh report for each row, so one row's change cannot leak into the next.
    auto report = Matching();
    c.change(report);
    EXPECT_EQ(SetFlags(CompareSmartConfig(5, c.version, report)), c.flags) << c.name;
  }
}

TEST_F(ConfigReports, ConsoleFlagAddsTheScenesToAnExternalPush) {
  // The console flag is published before Matching runs, so both sides carry it and the voice
  // assistant remains the only difference.
  auto cfg = *local::SmartConfig();
  cfg.External.IsCenterConsole = true;
  local::PublishSmartConfig(cfg);
  auto report = Matching();
  report.Config.External.IsVoiceAssistant = true;
  EXPECT_EQ(SetFlags(CompareSmartConfig(5, 2052, report)), (std::vector<std::string>{"external", "scene"}));
  // At 2051 the voice assistant is not compared, so no external push arises. The scene flag is
  // then absent too: it accompanies that push and is not raised by the console flag alone.
  EXPECT_EQ(SetFlags(CompareSmartConfig(5, 2051, report)), std::vector<std::string>{});
}

TEST_F(ConfigReports, InfraRedComparedOnlyWhereASettingExists) {
  auto report = Matching();
  report.Config.IRCEnable = true;
  // Without an entry for address 5 there is nothing to compare with, so the enabled infra-red in
  // the report passes unnoticed. Once an entry says false, the same report raises the flag.
  EXPECT_EQ(SetFlags(CompareSmartConfig(5, 2000, report)), std::vector<std::string>{});
  data::IRCCodeConfig irc;
  irc.Address = 5;
  irc.IRCEnable = false;
  data::IRCCodeConfigMap.Store(5, irc);
  EXPECT_EQ(SetFlags(CompareSmartConfig(5, 2000, report)), std::vector<std::string>{"irc"});
}

TEST_F(ConfigReports, EqualSettingsQueueNothingAndASecondReportAddsNothing) {
  checkSmartIsUpdate(5, 2052, Matching());
  EXPECT_EQ(synQueue().query->Size(), 0u);
  auto report = Matching();
  report.DataHash[5] = 99;
  checkSmartIsUpdate(5, 2052, report);
  // The second report differs in one item more, but a job for this device is already waiting. It
  // is neither doubled nor extended: the job still carries only "rooms", without "parameter".
  report.Parameter.MsgBoxShowTime += 1;
  checkSmartIsUpdate(5, 2052, report);
  ASSERT_EQ(synQueue().query->Size(), 1u);
  const auto job = synQueue().query->Poll();
  EXPECT_EQ(SetFlags(*job), std::vector<std::string>{"rooms"});
}

// Both frames through the handlers: stored, compared, and with Sync.AutoSyn "all" the
// module states asked for after a pause.
TEST_F(ConfigReports, SecondFrameComparesAndAsksForModuleStates) {
  local::SmartSencondFrameConfig second;
  second.DataHash[5] = 99;
  // The second frame alone cannot be compared, because the settings of the first are not there
  // yet. It is logged as a failure and queues nothing.
  HandleSencondConfigData(5, second);
  EXPECT_TRUE(logs.Contains("设备:5  收集第二帧数据失败："));
  EXPECT_EQ(synQueue().query->Size(), 0u);

  local::SmartFirstFrameConfig first;
  const auto m = Matching();
  first.Parameter = m.Parameter;
  first.Config = m.Config;
  first.RoomLamp = m.RoomLamp;
  HandleFirstConfigData(5, first);
  // These fields travel in the second frame, so they are copied from the matching report. The room
  // checksum 99 set earlier is then the only difference left to find.
  second.Human = m.Config.Human;
  second.IRCEnable = m.Config.IRCEnable;
  second.BluetoothModuleEnable = m.Config.BluetoothModuleEnable;
  second.IsDoorCardEnable = m.Config.DoorCard.IsDoorCardEnable;
  setup::Config.Sync.AutoSyn = "all";
  HandleSencondConfigData(5, second);
  ASSERT_EQ(synQueue().query->Size(), 1u);
  EXPECT_EQ(SetFlags(*synQueue().query->Poll()), std::vector<std::string>{"rooms"});
  const auto trace = Trace();
  // Exactly two entries: the pause and the request for module states. Storing and comparing the
  // frames puts nothing on the bus.
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0], "pause 100ms");
  EXPECT_EQ(trace[1], "5 9D 03 FE 00 00 00 00 00");

  // Neither "yes" nor "all": stored, nothing queued, no request without the console flag.
  setup::Config.Sync.AutoSyn = "no";
  // Keys are cleared so that the empty queue below results from the setting "no" and not from a
  // key left by the previous job.
  synQueue().keys.clear();
  HandleSencondConfigData(5, second);
  EXPECT_EQ(synQueue().query->Size(), 0u);
  // The trace was not cleared, so the same two entries as before mean that no further request went
  // out.
  EXPECT_EQ(Trace().size(), 2u);
}

TEST_F(ConfigReports, ModuleStatesUploadedOnlyOnAChangeButEveryReportMarksOnline) {
  data::SmartModuleState s;
  s.CenterConsole = 1;
  s.RoomLamp = 2;
  HandleSmartModeStateBack(5, 0, 1, s);
  // The terminal is set offline between two identical reports. The second one must bring State
  // back to 1 although it uploads nothing, which the single POST below confirms.
  data::CanSmartMap.UpdateIfPresent("5", [](data::Smart& m) { m.State = 0; });
  HandleSmartModeStateBack(5, 0, 1, s);
  EXPECT_EQ(cloud.Count("POST", "/api/k7/smart-module/save"), 1);
  EXPECT_EQ(data::GetSmartByAddress(5)->State, 1);
  ASSERT_TRUE(data::SmartStateMap.Load("5"));
  EXPECT_EQ(data::SmartStateMap.Load("5")->ModuleState.RoomLamp, 2);
  const auto req = cloud.Requests("POST", "/api/k7/smart-module/save").front();
  EXPECT_EQ(req.Query("roomId"), "R5");
  EXPECT_NE(req.body.find("\"centerConsole\":1"), std::string::npos) << req.body;

  // An address without a terminal is only logged.
  HandleSmartModeStateBack(9, 0, 1, s);
  EXPECT_TRUE(logs.Contains("地址: 9  未在系统中注册"));
}

TEST_F(ConfigReports, SceneIndexUploadsTheSceneOrTheIndexAlone) {
  cloud.SetJSON("POST", "/api/k7/smart-center-console/save", fakecloud::EnvelopeText(200, "null"));
  HandleModeIndexFeedBack(5, 7);  // no such scene
  const auto reqs = cloud.Requests("POST", "/api/k7/smart-center-console/save");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Query("type"), "1");
  // With no scene behind the index, the upload carries modeIndex 7 and zeros for everything else.
  EXPECT_EQ(reqs[0].body,
            R"({"status":0,"statusOne":0,"statusTwo":0,"statusThree":0,"bright":0,"brightOne":0,"brightTwo":0,)"
            R"("brightThree":0,"modeIndex":7,"temperature":0})");
  EXPECT_EQ(data::SmartStateMap.Load("5")->CenterConsoleModeIndex, 7);

  // The HTTP exchange succeeds but the envelope refuses. The local index changes only after an
  // accepted upload, so it stays 7 and does not become 3.
  cloud.SetJSON("POST", "/api/k7/smart-center-console/save", fakecloud::EnvelopeText(500, "null", "down"));
  HandleModeIndexFeedBack(5, 3);
  EXPECT_TRUE(logs.Contains("房间:R5 情景模式索引:[3]上传失败 "));
  EXPECT_EQ(data::SmartStateMap.Load("5")->CenterConsoleModeIndex, 7);
}

}  // namespace
}  // namespace vdr::work
