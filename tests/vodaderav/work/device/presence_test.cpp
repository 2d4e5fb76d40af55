// Presence, probes, power-on, the data request and the data-version check on the send
// bench, with the fake cloud answering the room states.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "pkg/setup/setup.h"
#include "pkg/tempfile/tempfile.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/data_block.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/events/peer_episode_log.h"
#include "vodaderav/events/peer_episodes.h"
#include "vodaderav/work/device/smart_base_data.h"
#include "vodaderav/work/rules/smart_gate.h"
#include "vodaderav/work/device/smart_presence.h"
#include "vodaderav/work/device/smart_rcc_call.h"

namespace vdr::work {
namespace {

using testing::Strings;

class Presence : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    AddChannel(1, 4, 0, 1);
    local::ResetSmartConfig();
    ResetGateForTest();
    setup::Config.Sync.AutoSyn = "";
  }
  void TearDown() override {
    ResetGateForTest();
    DeviceBench::TearDown();
  }
  // The probe frames (20 04 …) of the trace.
  Strings Probes() {
    Strings out;
    for (const auto& e : Trace())
      if (e.find(" 20 04 ") != std::string::npos) out.push_back(e);
    return out;
  }
};

TEST_F(Presence, ProbeCodesByRoomState) {
  struct Case {
    const char* state;
    bool old;
    const char* probe;
    const char* text;
  };
  const Case cases[] = {
      {"已结账", false, "5 20 04 01 07 00 00 00 00", "清洁"}, {"待清扫", false, "5 20 04 01 07 00 00 00 00", "清洁"},
      {"空闲", false, "5 20 04 00 07 00 00 00 00", "空闲"},   {"占用", false, "5 20 04 04 07 00 00 00 00", "占用"},
      {"已开房", false, "5 20 04 05 07 00 00 00 00", "已开房"}, {"已开房", true, "5 20 04 02 07 00 00 00 00", "已开房"},
      {"待结账", false, "5 20 04 06 07 00 00 00 00", "待结账"}, {"已完成", true, "5 20 04 02 07 00 00 00 00", "待结账"},
      {"打扫中", false, "5 20 04 02 07 00 00 00 00", "使用"},
  };
  Terminal(5, "R1");
  for (const auto& c : cases) {
    rooms_.clear();
    Room("R1", "A8", 7, c.state);
    AskSmartExistsAndSetRoomState(5, "R1", c.old);
    EXPECT_EQ(Probes(), Strings{c.probe}) << c.state << " old " << c.old;
    EXPECT_TRUE(logs.Contains(std::string("检测在线 设备:5  房间:A8 index=7 状态: ") + c.text)) << c.state;
    events_->Clear();
  }
}

TEST_F(Presence, NoRoomAndCloudErrorProbeFree) {
  Terminal(5, "");
  AskSmartExistsAndSetRoomState(5, "", false);
  EXPECT_EQ(Probes(), Strings{"5 20 04 00 FF 00 00 00 00"});
  EXPECT_TRUE(logs.Contains("检测在线 设备:5  房间: index=255 状态: 空闲"));
  events_->Clear();
  Room("R2", "B2", 3, "占用", 2);
  states_.erase("R2");  // the cloud answers an error for it
  AskSmartExistsAndSetRoomState(5, "R2", false);
  EXPECT_EQ(Trace(), Strings{"5 20 04 00 03 00 00 00 00"});  // not calling: no lamp
}

TEST_F(Presence, CallingRoomLampOnlyWithTheLampFlag) {
  Terminal(5, "R1");
  Room("R1", "A8", 7, "占用", 1);
  AskSmartExistsAndSetRoomState(5, "R1", false);
  EXPECT_EQ(Trace(), Strings{"5 20 04 04 07 00 00 00 00"});
  events_->Clear();
  auto c = local::CreateTouchSmartConfig();
  c.External.IsRoomLamp = true;
  local::PublishSmartConfig(c);
  AskSmartExistsAndSetRoomState(5, "R1", false);
  const Strings t = Trace();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0], "5 20 04 04 07 00 00 00 00");
  EXPECT_EQ(t[1], "pause 100ms");
  EXPECT_EQ(t[2].substr(0, 4), "5 58");
}

TEST_F(Presence, StartUpProbesWithoutTheOldVersionFlagARefreshWithIt) {
  Terminal(5, "R1", 2050);
  Room("R1", "A8", 7, "已开房");
  WorkerFirstInit(0);
  EXPECT_EQ(Probes(), Strings{"5 20 04 05 07 00 00 00 00"});
  EXPECT_TRUE(logs.Contains("- - - - - - - - - -房间设备总数：1- - - - - - - - - -"));
  events_->Clear();
  WorkerFirstInit(5);
  EXPECT_EQ(Probes(), Strings{"5 20 04 02 07 00 00 00 00"});
  EXPECT_EQ(logs.Count("房间设备总数"), 1);
}

TEST_F(Presence, RefreshOfOneTerminalKeepsTheBellModel) {
  Terminal(5, "");
  RccCallRegisterModel m;
  m.IsRegisterModel = true;
  SetRccCallRegModel(m);
  WorkerFirstInit(5);
  EXPECT_TRUE(RccCallRegModel()->IsRegisterModel);
  WorkerFirstInit(0);
  EXPECT_FALSE(RccCallRegModel()->IsRegisterModel);
  EXPECT_EQ(RccCallRegModel()->ReceiveAddress, 8);
}

TEST_F(Presence, StartUpOrderAndTheOfflineMark) {
  Terminal(5, "");
  data::CanSmartMap.UpdateIfPresent("5", [](data::Smart& s) { s.State = 1; });
  WorkerFirstInit(0);
  const Strings t = Trace();
  // tea marks (none stored), date and time, probe, board information 2 then 1, 50 ms apart.
  const Strings tail(t.end() - 8, t.end());
  EXPECT_EQ(tail[0], "pause 50ms");
  EXPECT_EQ(tail[1].substr(0, 4), "0 21");
  EXPECT_EQ(tail[2], "pause 50ms");
  EXPECT_EQ(tail[3], "5 20 04 00 FF 00 00 00 00");
  EXPECT_EQ(tail[4], "pause 50ms");
  EXPECT_EQ(tail[5], "0 23 03 02 00 00 00 00 00");
  EXPECT_EQ(tail[6], "pause 50ms");
  EXPECT_EQ(tail[7], "0 23 03 01 00 00 00 00 00");
  EXPECT_EQ(data::CanSmartMap.Load("5")->State, 0);
}

TEST_F(Presence, DeviceAnswersUpdateRegisteredTerminalsOnly) {
  Terminal(5, "");
  UpdateSmartVersion(5, 3, 1, "V2.051", 2051);
  UpdateSerialNumber(5, 3, 1, "0a0b");
  UpdateSmartTemperature(5, 3, 1, "25.1");
  UpdateSmartVersion(9, 3, 1, "V2.051", 2051);
  const auto s = data::CanSmartMap.Load("5");
  EXPECT_EQ(s->State, 1);
  EXPECT_EQ(s->Dev.DevIndex, 3u);
  EXPECT_EQ(s->Dev.VersionNum, 2051);
  EXPECT_EQ(s->Dev.SerialNumber, "0a0b");
  EXPECT_EQ(s->Dev.Temperature, "25.1");
  EXPECT_FALSE(data::CanSmartMap.Load("9"));
  EXPECT_TRUE(Trace().empty());
  UpdateSmartListByAddress(9, 0, 1);
  EXPECT_TRUE(logs.Contains("地址: 9 已连接 "));
}

// Presence answers that no probe asked for, for most of a simulated minute: the registered
// terminal answers 200 times a second, 99 unregistered addresses in turn as often together.
// The first of each of the first 64 addresses is written as an answer is; the others share
// one episode; each is told of with its count once quiet for a minute; the terminal is
// shown its title and clock each time, their lines written only with the first; an answer
// to a probe of ours keeps its line. The log stays under 100 KB.
TEST_F(Presence, UnaskedAnswersFloodingForAMinuteWriteTheirFirstLineAndTheirCount) {
  using namespace std::chrono_literals;
  Terminal(5, "R1");
  Room("R1", "A8", 7, "空闲");
  testkit::LogFilesScope files;
  events::PeerLog().ResetForTest();
  clock_->HoldSteady();
  constexpr int kTicks = 10000, kStrangers = 99;
  for (int k = 0; k < kTicks; ++k) {
    UpdateSmartListByAddress(5, 0, 1);
    UpdateSmartListByAddress(static_cast<uint8_t>(101 + k % kStrangers), 0, 1);
    clock_->Advance(5ms);  // 50 s in all
  }
  int titles = 0;
  for (const auto& e : Trace()) titles += e.rfind("5 25", 0) == 0;
  EXPECT_EQ(titles, kTicks);
  EXPECT_EQ(logs.Count("发送[设备:5] 广告标题"), 1);
  EXPECT_EQ(logs.Count("发送时间到设备:5 "), 1);
  // The answer to a probe of ours within the episode is written as always.
  AskSmartExistsAndSetRoomState(5, "R1", false);
  UpdateSmartListByAddress(5, 0, 1);
  const std::vector<std::string> told = {R"(地址: \d+ 未经检测的在线反馈共(\d+)次)", R"(其余地址未经检测的在线反馈共(\d+)次)"};
  EXPECT_EQ(testkit::SumTold(logs, told), 0u);  // no address has been quiet for a minute yet
  clock_->Advance(events::kRepeatQuiet + 1s);
  ASSERT_TRUE(testkit::WaitTold(logs, told, uint64_t{2} * kTicks)) << testkit::SumTold(logs, told);
  const uint64_t bytes = files.Bytes();
  RecordProperty("log_bytes", std::to_string(bytes));
  EXPECT_LT(bytes, 100u * 1000u);
  const auto messages = logs.Messages();
  const auto exactly = [&](const std::string& text) { return std::count(messages.begin(), messages.end(), text); };
  EXPECT_EQ(exactly("地址: 5 已连接 "), 2);  // the first unasked answer and the asked one
  EXPECT_EQ(exactly("地址: 5 未经检测的在线反馈共10000次"), 1);
  EXPECT_EQ(logs.Count(" 已连接 "), static_cast<int>(events::kRepeatPeers) + 1);
  EXPECT_EQ(exactly("未经检测即反馈在线的地址超过64个 其余地址不再逐个记录"), 1);
  // 101 to 163 have episodes of their own beside the terminal's; 164 to 199 share one.
  const int shared = (kStrangers - (static_cast<int>(events::kRepeatPeers) - 1)) * kTicks / kStrangers;
  EXPECT_EQ(exactly("其余地址未经检测的在线反馈共" + std::to_string(shared) + "次"), 1);
}

TEST_F(Presence, PowerOnOfARoomTerminal) {
  setup::Config.Sync.AutoSyn = "yes";
  Terminal(5, "R1");
  Room("R1", "A8", 1, "已开房");
  RecVersion(5);
  const Strings t = Trace();
  Strings cmds;
  for (const auto& e : t)
    if (e.rfind("pause", 0) != 0) cmds.push_back(e.substr(0, 10));
  ASSERT_GE(cmds.size(), 5u);
  EXPECT_EQ(cmds[0].substr(0, 4), "5 25");  // the welcome title
  EXPECT_EQ(cmds[1].substr(0, 4), "5 21");
  EXPECT_EQ(cmds[2], "5 23 03 02");
  EXPECT_EQ(cmds[3], "5 23 03 01");
  EXPECT_EQ(cmds[4], "5 20 04 02");  // version 0 is an old-version terminal
  EXPECT_EQ(t.back(), "pause 100ms");  // before the configuration request is scheduled
  EXPECT_TRUE(logs.Contains("时间轮未启动"));  // no wheel on this bench
}

TEST_F(Presence, PowerOnOfAnUnregisteredTerminalStopsAfterTheBoardInformation) {
  setup::Config.Sync.AutoSyn = "yes";
  RecVersion(9);
  EXPECT_FALSE(logs.Contains("时间轮未启动"));
}

TEST_F(Presence, ConfigurationAppliedResetsAtOnce) {
  Terminal(5, "");
  RecConfigUpdateResult(5);
  EXPECT_EQ(Trace(), Strings{"5 86 05 11 22 33 00 00 00"});
  EXPECT_TRUE(logs.Contains("设备: [5] 配置信息已更新成功 即将重启设备"));
}

TEST_F(Presence, DataRequestWithAnEmptyPayloadMarksAndReleases) {
  Terminal(5, "");
  events::InboundCommand cmd;
  cmd.Command = 0x97;
  cmd.Address = 5;
  RequestSmartData(cmd);
  EXPECT_TRUE(Trace().empty());
  EXPECT_FALSE(IsTerminationSmart(5));
  auto list = std::make_shared<events::CommandList>();
  list->push_back(events::SelectCommand{4});
  cmd.Value = list;
  RequestSmartData(cmd);
  const Strings t = Trace();
  ASSERT_EQ(t.size(), 4u);  // pause, title, pause, clock
  EXPECT_FALSE(IsTerminationSmart(5));
}

TEST_F(Presence, DataRequestOfTheWholeShopNeedsTheMode) {
  Terminal(5, "");
  auto list = std::make_shared<events::CommandList>();
  list->push_back(events::SelectCommand{4});
  events::InboundCommand cmd{0x97, 0, list};
  ASSERT_TRUE(TakeRecModel(kRecModelUpgrade));
  RequestSmartData(cmd);
  EXPECT_TRUE(Trace().empty());
  EXPECT_TRUE(logs.Contains("当前处于升级模式 通讯终止"));
  EXPECT_EQ(recModel().load(), kRecModelUpgrade);
}

// --- data-version check -----------------------------------------------------------------------

class VersionCheck : public Presence {
 protected:
  void SetUp() override {
    Presence::SetUp();
    Terminal(5, "R1");
    Room("R1", "A8", 1, "空闲");
    data::RoomHashValue = data::createRoomCash();
  }
  int Intervals() {
    int n = 0;
    for (const auto& e : Trace()) n += e == "pause 300ms";
    return n;
  }
};

TEST_F(VersionCheck, MissingFilePushesEveryCategoryAndWritesTheChecksums) {
  auto s = Sender(0);
  checkLocalVersion(s);
  EXPECT_EQ(Intervals(), 6);  // rooms at once, the six others after Sync.Interval each
  EXPECT_TRUE(logs.Contains("发送房间列表到设备【0】"));
  auto stored = tempfile::GetLocalRecListVersion();
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->RoomHash, data::RoomHashValue.load());
  EXPECT_EQ(stored->TeaHash, 0);
  EXPECT_EQ(stored->VGoods, 0);
  EXPECT_EQ(recModel().load(), 0);
  events_->Clear();
  checkLocalVersion(s);  // nothing changed since
  EXPECT_TRUE(Trace().empty());
}

TEST_F(VersionCheck, OnlyChangedCategoriesArePushed) {
  tempfile::RecListVersion v;
  v.RoomHash = data::RoomHashValue.load() + 1;
  ASSERT_TRUE(tempfile::SaveLocalRecListVersion(v).ok());
  auto s = Sender(0);
  checkLocalVersion(s);
  EXPECT_EQ(Intervals(), 0);
  EXPECT_TRUE(logs.Contains("发送房间列表到设备【0】"));
}

TEST_F(VersionCheck, DamagedFileIsLoggedAndPushesNothing) {
  dir.WriteFile("tempdata/RecListVersion.json", "{damaged");
  auto s = Sender(0);
  checkLocalVersion(s);
  EXPECT_TRUE(Trace().empty());
  EXPECT_TRUE(logs.Contains("读取本地基础数据版本发生错误:"));
  EXPECT_EQ(recModel().load(), 0);
  EXPECT_EQ(dir.ReadFile("tempdata/RecListVersion.json"), "{damaged");
}

TEST_F(VersionCheck, HeldGatePushesNothingAndLeavesTheFile) {
  tempfile::RecListVersion v;
  ASSERT_TRUE(tempfile::SaveLocalRecListVersion(v).ok());
  // A sync held elsewhere refuses at once (an upgrade is waited out instead, see the
  // firmware tests).
  ASSERT_TRUE(TakeRecModel(kRecModelSync));
  auto s = Sender(0);
  checkLocalVersion(s);
  EXPECT_TRUE(Trace().empty());
  EXPECT_TRUE(logs.Contains("当前处于同步模式 通讯终止"));
  EXPECT_EQ(tempfile::GetLocalRecListVersion()->RoomHash, 0);
  EXPECT_EQ(recModel().load(), kRecModelSync);
}

TEST_F(VersionCheck, OneTerminalLeavesTheSharedFile) {
  tempfile::RecListVersion v;
  ASSERT_TRUE(tempfile::SaveLocalRecListVersion(v).ok());
  auto s = Sender(5);
  checkLocalVersion(s);
  EXPECT_TRUE(logs.Contains("发送房间列表到设备【5】"));
  EXPECT_EQ(tempfile::GetLocalRecListVersion()->RoomHash, 0);
}

TEST_F(VersionCheck, UnwritableFileStillPushes) {
  tempfile::RecListVersion v;
  ASSERT_TRUE(tempfile::SaveLocalRecListVersion(v).ok());
  ::chmod("tempdata/RecListVersion.json", 0444);
  ::chmod("tempdata", 0555);
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);
  // Root writes through file modes: the check runs as an ordinary user in a child, one that
  // runs the test afresh (the logger's writer threads are running: a plain fork's child may
  // start no threads under ThreadSanitizer).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        auto s = Sender(0);
        checkLocalVersion(s);
        const bool pushed = logs.Contains("发送房间列表到设备【0】");
        const bool logged = logs.Contains("保存本地基础数据版本发生错误:");
        std::_Exit(pushed && logged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::chmod("tempdata", 0755);
}

}  // namespace
}  // namespace vdr::work
