// Room automation: the decision as a table, then whole decisions against the fake cloud.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "qellib/common/jsonx/jsonx.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/work/device/smart_center_console.h"
#include "vodaderav/work/rules/smart_room_control.h"

namespace vdr::work {
namespace {

using testing::DeviceBench;

// Each plan field gets its own number, so the scene in a result tells which field was picked. With
// inUse false the numbers stay set and only the flag is off, which is how the table gets its scene
// -1 for a free room.
local::RoomStateCenterConsoleConfig Plans(bool inUse) {
  local::RoomStateCenterConsoleConfig c;
  c.IsRoomLampWithCenterConsole = inUse;
  c.CenterConsoleFreePlanIndex = 1;
  c.CenterConsoleUsingPlanIndex = 2;
  c.CenterConsoleCleanPlanIndex = 3;
  c.CenterConsoleCleanPlan2Index = 4;
  c.SpecialPlanIndex1 = 8;
  c.SpecialPlanIndex2 = 9;
  return c;
}
const data::FogGlassConfig kFog{3, 1, "R1", 0, 1};  // switch 3: free 0, used 1
clock::TimePoint At(int h, int m, int s) { return clock::FromLocal(2024, 3, 3, h, m, s); }

// One row of the decision table. Open calls change the lamp alone: "空闲" with 1 call gives lamp 4
// but keeps scene 1 and glass 0. The status chooses between the two cleaning plans: "已结账" gives
// scene 4 with status 2 and scene 3 with status 0.
struct Case {
  const char* state;
  int64_t calls;
  RoomOperatingStatus status;
  bool plans;
  int64_t lamp, scene, glass;  // scene -1: none
};

TEST(RoomControlDecision, LampPlanAndFogGlassFollowTheRoomState) {
  const Case cases[] = {
      {"空闲", 0, 0, false, 1, -1, 0},  {"空闲", 0, 0, true, 1, 1, 0},   {"占用", 0, 0, true, 5, 1, 0},
      {"已结账", 0, 2, true, 3, 4, 0}, {"已结账", 0, 0, true, 3, 3, 0}, {"待清扫", 0, 0, false, 3, -1, 0},
      {"待结账", 2, 0, true, 4, 2, 1}, {"已完成", 0, 0, true, 7, 2, 1}, {"已开房", 0, 0, true, 6, 2, 1},
      {"消费中", 0, 0, true, 2, 2, 1}, {"空闲", 1, 0, true, 4, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " calls " + std::to_string(c.calls));
    // The last argument is the remembered state. With nothing remembered there is nothing to
    // compare against, so lamp, scene and switch are marked whenever they apply.
    const auto d = DecideRoomControl("R1", {c.state, "", c.calls}, c.status, Plans(c.plans), kFog, At(14, 0, 0),
                                     std::nullopt);
    EXPECT_TRUE(d.Control.IsRoomLamp);
    EXPECT_EQ(d.Control.RoomLampState, c.lamp);
    EXPECT_EQ(d.Control.IsConsoleModeSwitch, c.scene >= 0);
    if (c.scene >= 0) {
      EXPECT_EQ(d.Control.ConsoleModeIndex, c.scene);
    }
    EXPECT_TRUE(d.Control.IsSendSmartSwitch);
    EXPECT_EQ(d.Control.SmartSwitchIndex, 3);
    EXPECT_EQ(d.Control.SmartSwitchState, c.glass);
    ASSERT_TRUE(d.Remember);
    // The remembered order is scene, lamp, switch number, switch state. A decision without a scene
    // remembers -1 here, the same value the table uses.
    EXPECT_EQ(*d.Remember, (RoomPlanIndex{c.scene, c.lamp, 3, c.glass}));
  }
}

TEST(RoomControlDecision, SpecialWindowsPickTheFreeRoomsPlan) {
  auto special = Plans(true);
  special.SpecialMode = true;
  auto broken = special;
  // Only the start of window 1 is unreadable. The expected result is a logged line for that
  // window, while window 2 is still examined and gives plan 9 at 00:10.
  broken.Special1StartTime = "25:00:00";
  // Window times written as the settings' check accepts them: the time of day within.
  auto saved = special;
  saved.Special1StartTime = "T08:00:00";
  saved.Special1EndTime = "17:30:00.000";
  // The settings check must accept these spellings first; otherwise the rows below would test
  // values that could not be saved.
  ASSERT_TRUE(local::CheckCenterConsoleFieldRules(saved).ok());
  struct Window {
    local::RoomStateCenterConsoleConfig plans;
    clock::TimePoint now;
    int64_t scene;
    // The end of a window is inclusive to the second: 17:30:00 still gives plan 8, while 17:30:30
    // falls back to free plan 1. The start is inclusive too, as 08:00:00 and 07:59:59 show for the
    // saved spelling.
    std::vector<std::string> lines;
  } windows[] = {
      {special, At(17, 30, 0), 8, {"房间：R1 情景模式切换至 -》8"}},
      {special, At(17, 30, 30), 1, {"房间：R1 情景模式切换至 -》1"}},
      {special, At(0, 10, 0), 9, {"房间：R1 情景模式切换至 -》9"}},
      {broken, At(0, 10, 0), 9, {"特殊情景模式 时段1设置错误 25:00:00-17:30:00", "房间：R1 情景模式切换至 -》9"}},
      {saved, At(8, 0, 0), 8, {"房间：R1 情景模式切换至 -》8"}},
      {saved, At(7, 59, 59), 1, {"房间：R1 情景模式切换至 -》1"}},
      {saved, At(17, 30, 0), 8, {"房间：R1 情景模式切换至 -》8"}},
  };
  auto unused = Plans(true);
  unused.CenterConsoleFreePlanIndex = -1;
  auto off = Plans(false);
  // With plans in use, index 16 logs a line about the index limit, as the sequence test below
  // shows. The empty Lines here prove that a switched-off configuration is left alone before its
  // index matters.
  off.CenterConsoleFreePlanIndex = 16;
  for (const auto& plans : {unused, off}) {  // no plan, or plans not in use: no scene, no line
    const auto d = DecideRoomControl("R1", {"空闲", "", 0}, 0, plans, std::nullopt, At(14, 0, 0), std::nullopt);
    EXPECT_FALSE(d.Control.IsConsoleModeSwitch);
    EXPECT_TRUE(d.Lines.empty());
  }
  for (const auto& w : windows) {
    SCOPED_TRACE(w.plans.Special1StartTime + " at " + std::to_string(clock::LocalTm(w.now).tm_hour));
    const auto d = DecideRoomControl("R1", {"空闲", "", 0}, 0, w.plans, std::nullopt, w.now, std::nullopt);
    EXPECT_EQ(d.Control.ConsoleModeIndex, w.scene);
    EXPECT_EQ(d.Lines, w.lines);
    EXPECT_FALSE(d.Control.IsSendSmartSwitch);
  }
}

// Runs whole decisions, which read the room state from the fake cloud and compare it with what
// smartControlMap remembers for the room.
class RoomControlTest : public DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    // A leftover entry would make a first decision look unchanged and suppress parts that these
    // tests expect to be sent.
    smartControlMap().Clear();
    data::FogGlassConfigMap.Clear();
    Room("R1", "101", 1, "空闲");
    Room("R2", "102", 2, "空闲");
    Terminal(1, "R1");
    auto plans = Plans(true);
    // Plan 0 is a real scene, and only a negative index such as -1 means none. Using 0 here
    // catches code that treats zero as unset.
    plans.CenterConsoleFreePlanIndex = 0;
    Publish(plans);
  }
  void TearDown() override {
    local::ResetRoomStateWork();
    DeviceBench::TearDown();
  }
  void Publish(local::RoomStateCenterConsoleConfig c) {
    auto w = local::CreateRoomStateWorkConfig();
    w.Center = c;
    local::PublishRoomStateWork(w);
  }
  // Writes out only the parts marked for sending. An empty text means a command came back with
  // nothing to change, whereas "none" means that no command came back at all.
  static std::string Marked(const std::optional<send::SmartControlCmd>& c) {
    if (!c) return "none";
    std::string s;
    if (c->IsRoomLamp) s += "lamp " + std::to_string(c->RoomLampState) + " ";
    if (c->IsConsoleModeSwitch) s += "scene " + std::to_string(c->ConsoleModeIndex) + " ";
    if (c->IsSendSmartSwitch) s += "switch " + std::to_string(c->SmartSwitchIndex) + "=" + std::to_string(c->SmartSwitchState) + " ";
    return s;
  }
};

TEST_F(RoomControlTest, OneRoomInSequenceSendsOnlyWhatChanged) {
  // The glass configuration is keyed by terminal address, and terminal 1 belongs to R1.
  data::FogGlassConfigMap.Store(1, kFog);
  EXPECT_EQ(Marked(checkRoomSmartControl("R1", 0)), "lamp 1 scene 0 switch 3=0 ");
  EXPECT_TRUE(logs.WaitFor("房间：R1 情景模式切换至 -》0"));
  EXPECT_EQ(Marked(checkRoomSmartControl("R1", 0)), "");
  states_["R1"] = {"消费中", 0};
  EXPECT_EQ(Marked(checkRoomSmartControl("R1", 0)), "lamp 2 scene 2 switch 3=1 ");
  EXPECT_TRUE(logs.WaitFor("房间：R1 情景模式发生变化 0-》2  即将进行切换"));
  auto plans = Plans(true);
  // Without a cleaning plan the scene is neither sent nor forgotten. The remembered scene stays 2,
  // so the return to "消费中" marks just lamp and switch.
  plans.CenterConsoleCleanPlanIndex = -1;
  Publish(plans);
  states_["R1"] = {"待清扫", 0};
  EXPECT_EQ(Marked(checkRoomSmartControl("R1", 0)), "lamp 3 switch 3=0 ");
  states_["R1"] = {"消费中", 0};
  EXPECT_EQ(Marked(checkRoomSmartControl("R1", 0)), "lamp 2 switch 3=1 ");  // scene 2 is still remembered
  // An index over the limit is logged and dropped without replacing the remembered 2. The glass is
  // already at 1, so lamp 6 is the only change left.
  plans.CenterConsoleUsingPlanIndex = 16;
  Publish(plans);
  states_["R1"] = {"已开房", 0};
  EXPECT_EQ(Marked(checkRoomSmartControl("R1", 0)), "lamp 6 ");
  EXPECT_TRUE(logs.WaitFor("情景模式16 超出索引限制,不会发送此控制"));
  EXPECT_EQ(smartControlMap().Load("R1")->LastPlanIndex, 2);

  // A failed state query must leave the memory as it was; otherwise the next successful decision
  // would compare against a state that was never sent.
  const auto before = *smartControlMap().Load("R1");
  states_.erase("R1");  // the cloud refuses the state query
  EXPECT_EQ(Marked(checkRoomSmartControl("R1", 0)), "none");
  EXPECT_TRUE(logs.Contains("检查房间[R1]设备中控状态异常: "));
  EXPECT_EQ(*smartControlMap().Load("R1"), before);
}

TEST_F(RoomControlTest, AnAddressTextThatIsNoNumberReadsAsZero) {
  // The configuration is stored under address 0, so "switch 3=0" in the result proves that "x1"
  // was read as 0.
  data::FogGlassConfigMap.Store(0, kFog);
  data::CanSmartMap.UpdateIfPresent("1", [](data::Smart& s) { s.Address = "x1"; });
  EXPECT_EQ(Marked(checkRoomSmartControl("R1", 0)), "lamp 1 scene 0 switch 3=0 ");
}

// R1's first read is held in the fake cloud: a second decision for R1 waits for it and then
// finds the change remembered, while R2's decision goes through.
TEST_F(RoomControlTest, OverlappingDecisionsForOneRoomRunInTurnOtherRoomsDoNotWait) {
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, release = false;
  cloud.Handle("GET", "/api/k7/room/state/info/v2", [&](const fakecloud::RecordedRequest& req) {
    if (req.Query("id") == "R1") {
      std::unique_lock lk(mu);
      // Only the first R1 read stops here. If the second decision did not wait its turn, its read
      // would be answered at once and the timeout check below would fail.
      if (!held) {
        held = true;
        cv.notify_all();
        cv.wait(lk, [&] { return release; });
      }
    }
    return fakecloud::Reply{200, fakecloud::EnvelopeText(200, R"({"state":"空闲","statePlus":"","callAmount":0})")};
  });
  auto first = std::async(std::launch::async, [] { return Marked(checkRoomSmartControl("R1", 0)); });
  {
    std::unique_lock lk(mu);
    // The second decision may start only once the first is inside the cloud read; otherwise either
    // could come first and the expected results could swap.
    cv.wait(lk, [&] { return held; });
  }
  auto second = std::async(std::launch::async, [] { return Marked(checkRoomSmartControl("R1", 0)); });
  // These checks must not leave the test early: the future of std::async waits in its destructor,
  // and the first decision cannot end until release is set.
  EXPECT_EQ(Marked(checkRoomSmartControl("R2", 0)), "lamp 1 scene 0 ");
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(first.get(), "lamp 1 scene 0 ");
  // The empty text shows that the second decision compared against what the first one stored.
  EXPECT_EQ(second.get(), "");
}

}  // namespace
}  // namespace vdr::work
