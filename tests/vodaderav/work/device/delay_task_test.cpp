// The gather job and the keyed delayed tasks on the process-wide wheel, driven by the
// bench's clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/tools/pool/pool.h"
#include "qellib/tools/yaxslot/yaxslot.h"
#include "tests/support/fakes/clocks.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/local/room_state_work.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/load_frame.h"
#include "pkg/tempfile/tempfile.h"
#include "vodaderav/work/device/smart_delay_task.h"
#include "vodaderav/work/rules/smart_gate.h"
#include "vodaderav/work/device/smart_syn_queue.h"

namespace vdr::work {
namespace {

using namespace std::chrono_literals;
using testing::Strings;

// Three terminals on one channel. Most cases start the wheel, add a task with a delay and move the
// bench clock to just before and then onto its due second. Tasks do not run inside Advance, which
// waits only for the wheel's time, so results are awaited with WaitFor.
class DelayTasks : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    AddChannel(1, 4, 0, 1);
    for (uint8_t a : {1, 2, 3}) AddTerminal(a, 1);
  }
  // Keeps configuration requests and pauses in their order and drops other bus traffic.
  Strings Requests() {
    Strings out;
    for (const auto& e : Trace())
      if (e.find(" 93 04 AA 55") != std::string::npos || e.rfind("pause", 0) == 0) out.push_back(e);
    return out;
  }
};

TEST_F(DelayTasks, GatherOfThreeTerminalsIsPausedThroughout) {
  // The sync pause's holders at every pause of the job.
  std::vector<int64_t> holders;
  // The hook runs at the moment of each pause, so it sees the hold while the job is still working,
  // which a look afterwards could not show.
  clock::SetSource(std::make_shared<testkit::PauseHookClock>(
      clock_, [&](clock::Duration) { holders.push_back(SynQueuePauseHolders()); }));
  GatherSmartData();
  EXPECT_EQ(Requests(), (Strings{"pause 1000ms", "1 93 04 AA 55 00 00 00 00", "pause 1000ms",
                                 "2 93 04 AA 55 00 00 00 00", "pause 1000ms", "3 93 04 AA 55 00 00 00 00"}));
  // One holder at each of the three pauses: the job takes a single hold for its whole run and
  // releases it at the end, with no gap between terminals.
  EXPECT_EQ(holders, (std::vector<int64_t>{1, 1, 1}));
  EXPECT_FALSE(SynQueuePaused());
}

TEST_F(DelayTasks, OverlappingHoldersKeepThePause) {
  // Holds are counted, going 2, 1, 0 here. The inner one ends first and must not lift the pause
  // the outer one still needs.
  auto first = std::make_unique<SynPauseHold>();
  {
    SynPauseHold second;
    EXPECT_EQ(SynQueuePauseHolders(), 2);
  }
  EXPECT_TRUE(SynQueuePaused());
  first.reset();
  EXPECT_FALSE(SynQueuePaused());
}

TEST_F(DelayTasks, ConfigurationRequestTwiceWithinFiveSecondsRunsOnce) {
  Wheel();
  TimedExecGetConfigData(1, 5s);
  Advance(2);
  TimedExecGetConfigData(1, 5s);
  EXPECT_TRUE(logs.Contains("此任务SendGetConfigData_1不能重复加入"));
  Advance(3);
  ASSERT_TRUE(logs.WaitFor("开始收集设备:1的配置数据"));
  // The first task was due at second 5. A second one accepted at second 2 would have run at 7, so
  // the clock goes on to 9 before the requests are counted.
  Advance(4);
  EXPECT_EQ(Requests(), Strings{"1 93 04 AA 55 00 00 00 00"});
  EXPECT_EQ(logs.Count("开始收集设备:1的配置数据"), 1);
}

TEST_F(DelayTasks, GatherIsUnique) {
  Wheel();
  TimedExecGatherSmartData(5s);
  // Uniqueness is refused in two places with different log lines. In the same second the target
  // slot itself holds the key; a second later the slot is another one and the list of pending keys
  // refuses.
  TimedExecGatherSmartData(5s);  // the same second: its slot holds the key
  EXPECT_TRUE(logs.Contains("该slots中已存在key为SendGatherAllSmartData的任务"));
  Advance(1);
  TimedExecGatherSmartData(5s);
  EXPECT_TRUE(logs.Contains("此任务SendGatherAllSmartData不能重复加入"));
  Advance(4);
  ASSERT_TRUE(logs.WaitFor("开始收集设备:3的配置数据"));
  // The gather holds the sync pause until it ends, so waiting for the release keeps it from
  // running on into the teardown.
  WaitFor([] { return !SynQueuePaused(); });
}

TEST_F(DelayTasks, RoomLampSavedTwiceWithinTwentySecondsPushesOnceWithTheLatestColours) {
  Wheel();
  auto colours = [](const std::string& free) {
    auto c = local::CreateRoomStateWorkConfig();
    c.RoomLamp.FreeColor1 = free;
    local::PublishRoomStateWork(c);
  };
  colours("FF0000");
  TimedExecSendRoomLampConfig(0, 20s);
  Advance(5);
  // The new colours are published before the refused call. The pending task reads the settings
  // when it runs, not when it was added, so refusing the second save loses nothing.
  colours("00FF00");
  TimedExecSendRoomLampConfig(0, 20s);
  EXPECT_TRUE(logs.Contains("此任务SendRoomLampConfig_0不能重复加入"));
  // 5 + 14 = 19 seconds, one short of the first task's due time. The refused call has not moved
  // that time either way.
  Advance(14);
  EXPECT_FALSE(logs.Contains("发送房态灯数据到设备:0"));
  Advance(1);
  ASSERT_TRUE(logs.WaitFor("发送房态灯数据到设备:0"));
  // The log line does not prove that the frames are out, so the trace is awaited as well.
  WaitFor([&] { return logs.Count("发送房态灯数据到设备") == 1 && Trace().size() >= 7; });
  // A wrongly accepted second task would be due at 5 + 20 = 25; the clock goes on to 45 to rule it
  // out.
  Advance(25);
  EXPECT_EQ(logs.Count("发送房态灯数据到设备"), 1);
  Strings lamps;
  for (const auto& e : Trace())
    if (e.find(" 82 ") != std::string::npos) lamps.push_back(e);
  ASSERT_FALSE(lamps.empty());
  // Free state (1) in green: RGB565 07E0.
  EXPECT_NE(lamps.front().find("82 08 01 01 07 E0 07 E0"), std::string::npos) << lamps.front();
  local::ResetRoomStateWork();
}

TEST_F(DelayTasks, SmartConfigPendingForOneAddressRefusesAnother) {
  Wheel();
  TimedExecSendSmartConfig(0, 20s, true);
  Advance(1);
  // This key carries no address, so a pending push for address 0 also refuses one for address 5,
  // unlike the keys that end in the address.
  TimedExecSendSmartConfig(5, 20s, true);
  EXPECT_TRUE(logs.Contains("此任务SendSmartConfig不能重复加入"));
  EXPECT_TRUE(yaxslot::GetArchetypeSlots()->IsPending("SendSmartConfig"));
}

TEST_F(DelayTasks, KeysCarryTheAddressInDecimal) {
  Wheel();
  TimedExecReboot(3, 3s);
  TimedExecSmartHuman(0, 20s);
  TimedExecSmartDoorCard(27, 20s);
  TimedExecCenterConsoleShowModelIndexSet(0, 20s);
  TimedExecSendCenterSwitchNameToSmart(0, 20s);
  TimedExecSendSmartVoice(2, 2s, false);
  TimedExecSendSmartVoice(2, 2s, false);  // unique whatever the flag
  const auto* wheel = yaxslot::GetArchetypeSlots();
  for (const char* key : {"SendExecReboot_3", "SendSmartHuman_0", "SendSmartDoorCard_27",
                          "SendConsoleShowModelIndexSet_0", "SendCenterSwitchNameToSmart_0", "SendSmartVoice_2"})
    EXPECT_TRUE(wheel->IsPending(key)) << key;
  EXPECT_TRUE(logs.Contains("该slots中已存在key为SendSmartVoice_2的任务"));
  // Three seconds reach the voice task at 2 and the reboot at 3. The tasks set for 20 seconds are
  // still pending when the test ends and go with the wheel in TearDown.
  Advance(3);
  WaitFor([&] {
    for (const auto& e : Trace())
      if (e.rfind("3 86 05 11 22 33", 0) == 0) return true;
    return false;
  });
}

// Cards (no marks asked) then goods (marks asked) within 60 s: one check, then the marks.
TEST_F(DelayTasks, VersionCheckRefusedAsPendingStillAsksForTheMarks) {
  Wheel();
  data::TeaAppraiseMap.Store(3, data::TeaAppraise{3, {{1, true}}});
  TimedExecCheckLocalVersion(60s, false);
  Advance(10);
  // Refused as a task, but its wish for the marks must be kept for the check already pending.
  TimedExecCheckLocalVersion(60s, true);
  EXPECT_TRUE(logs.Contains("此任务SendCheckLocalVersion不能重复加入"));
  const size_t before = Trace().size();
  // 10 + 49 = 59 seconds: nothing may have gone out yet. The next second reaches the first call's
  // due time of 60, not the 70 of the second.
  Advance(49);
  EXPECT_EQ(Trace().size(), before);
  Advance(1);
  WaitFor([&] {
    for (const auto& e : Trace())
      if (e == "0 54 06 0A 04 01 01 00 00") return true;
    return false;
  });
  data::TeaAppraiseMap.Clear();
  EXPECT_FALSE(yaxslot::GetArchetypeSlots()->IsPending("SendCheckLocalVersion"));
}

// A whole-shop push holds the sync mode when the check comes due: the check waits for the
// hold to end and then pushes, instead of being dropped until the next cache update.
TEST_F(DelayTasks, VersionCheckDueDuringAWholeShopHoldRunsWhenTheHoldEnds) {
  Wheel();
  // The mode is taken by the test itself, so it stays held for exactly as long as the case needs.
  ASSERT_TRUE(TakeRecModel(kRecModelSync));  // a REST push to every terminal, still running
  TimedExecCheckLocalVersion(60s, false);
  Advance(60);
  // Due and started, waiting: nothing pushed, the data-version file not written.
  EXPECT_FALSE(yaxslot::GetArchetypeSlots()->IsPending("SendCheckLocalVersion"));
  // Absence cannot be awaited, so the started check gets some real time in which a premature push
  // would show.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(logs.Contains("开始发送茶水信息到设备【0】"));
  // The file may be missing or left with another checksum. Testing for existence first avoids
  // reading a file that is not there.
  EXPECT_FALSE(std::filesystem::exists("tempdata/RecListVersion.json") &&
               tempfile::GetLocalRecListVersion()->RoomHash == data::RoomHashValue.load());
  EXPECT_EQ(recModel().load(), kRecModelSync);

  ASSERT_TRUE(GiveBackRecModel(kRecModelSync));
  WaitFor([&] { return logs.Contains("开始发送茶水信息到设备【0】"); });
  // The check takes the mode for its own push. Only its return to normal shows that the push is
  // over and the version file can be read.
  WaitFor([] { return recModel().load() == kRecModelNormal; });
  EXPECT_FALSE(logs.Contains("当前处于同步模式 通讯终止"));
  EXPECT_EQ(tempfile::GetLocalRecListVersion()->RoomHash, data::RoomHashValue.load());
}

// The bill B1 of room R1 still holds line C1 (goods G1); C9 is gone.
TEST_F(DelayTasks, MusicNodePlaysOnlyWhileItsLineIsOnTheBill) {
  Wheel();
  // The bill list is JSON text inside the reply, so it is dumped as a string and not inserted as
  // an array.
  cloud.HandleOperation(30, [](const fakecloud::RecordedRequest&, const std::string&) {
    const std::string bills = R"([{"id":"B1","roomId":"R1","consumes":[{"id":"C1","goodsId":"G1"}]}])";
    return fakecloud::Reply{200, fakecloud::EnvelopeText(200, R"({"resultCode":200,"errorCode":200,"errorCodeDes":"","resultCodeDes":)" +
                                                                    jsonx::Dump(jsonx::Json(bills)) + "}")};
  });
  ReceiveTaskMessage gone;
  gone.Address = 2;
  gone.RoomID = "R1";
  gone.ConsumeId = "C9";
  gone.GoodsId = "G1";
  gone.ReceiveId = "B1";
  send::SmartVoiceInfo info;
  info.MusicIndex = 4;
  TimedExecSmartTaskMusic(gone, info, 60s);
  Advance(1);
  TimedExecSmartTaskMusic(gone, info, 60s);
  EXPECT_TRUE(logs.Contains("此任务SmartTaskMusic_2_C9_4不能重复加入"));
  ReceiveTaskMessage kept = gone;
  kept.ConsumeId = "C1";
  info.MusicIndex = 5;
  // Added at second 1 with 59 seconds, this falls due at second 60 together with the C9 task, so a
  // single advance covers both. The key joins address, line and music index, which makes it
  // distinct.
  TimedExecSmartTaskMusic(kept, info, 59s);
  Advance(59);
  ASSERT_TRUE(logs.WaitFor("房间播放音乐任务【SmartTaskMusic_2_C1_5】 2】,接待单:B1; 项目:G1"));
  // Both tasks have left the wheel, but the one for C9 may still be at work. The short real wait
  // that follows lets a wrong log line appear before the count.
  WaitFor([] { return yaxslot::GetArchetypeSlots()->Pending() == 0; });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(logs.Count("房间播放音乐任务"), 1);
  EXPECT_FALSE(logs.Contains("C9_4】"));
}

}  // namespace
}  // namespace vdr::work
