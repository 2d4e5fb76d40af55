// Smart-task flows on the send bench: which flow answers an event, the music and switch
// orders it turns into, and the delayed pieces on the wheel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/vodaderav/work/device/device_bench.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/smart_task.h"
#include "vodaderav/work/rules/smart_room_control.h"
#include "vodaderav/work/device/smart_task_config.h"

namespace vdr::work {
namespace {

using fakecloud::AnswerOperation;
using nlohmann::json;
using testing::Strings;
using namespace std::chrono_literals;

// The trace line for the pause that precedes a flow's order. Whole traces are compared, so a
// missing or additional pause fails a test as well.
constexpr const char* P = "pause 100ms";

// Builds a flow of switch type 2, which sends a scene. The second step, scene + 1, must never show
// up in a trace, because only the first step is used: Scene("起钟", 1) sends 01, not 02.
data::FlowConfig Scene(const std::string& id, int64_t scene) {
  data::FlowConfig f;
  f.FlowID = id;
  f.FlowName = "流程" + id;
  f.SwitchAvailable = true;
  f.Switch.SwitchType = 2;
  f.Switch.SwitchInfos = {{scene, 0, false}, {scene + 1, 0, false}};
  return f;
}

// A step holds minutes from now, the piece and two flags. The first flag becomes the 00 or 01
// before the piece's index in the 70 order; the second selects the 71 order instead.
data::FlowConfig Music(const std::string& id, int64_t type, std::vector<data::MusicInfo> steps) {
  data::FlowConfig f;
  f.FlowID = id;
  f.FlowName = "音乐" + id;
  f.MusicAvailable = true;
  f.Music.MusicType = type;
  f.Music.MusicInfos = std::move(steps);
  return f;
}

class SmartTaskTest : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    Standard();  // terminal 5 on channel 1
    Terminal(5, "R1");
    Room("R1", "101", 1, "消费中");
    data::SmartTaskBaseMusicMap.Clear();
    data::AddressSmartTaskConfigMap.Clear();
    data::GoodsInfoMap.Clear();
    // The index is what appears in the order, so M2 is sent as 04. MBIG's 300 does not fit into
    // one byte and is handled like a piece that is not found.
    for (auto [id, index] : {std::pair{"M1", 3}, {"M2", 4}, {"M3", 5}, {"MBIG", 300}})
      data::SmartTaskBaseMusicMap.Store(id, data::SmartTaskBaseMusic{id, id, index});
    data::GoodsInfoMap.Store("G1", data::GoodsTsInfo{});
    Bills(1);
  }
  void TearDown() override {
    // A test's source captures that test's local variables by reference, so it must not outlive
    // the test.
    SetSmartTaskRandomSource(nullptr);
    DeviceBench::TearDown();
  }
  // Replaces the whole flow list of terminal 5. The order given is the order in which flows are
  // tried.
  void Flows(std::vector<data::FlowConfig> flows) {
    data::AddressSmartTaskConfigMap.Store(5, data::AddressSmartTaskConfigDTO{5, "R1", std::move(flows)});
  }
  // Answers the bill query with n bills for R1. Each has line C1 with goods G1, matching Event,
  // because a delayed piece plays only while its line is still on the bill.
  void Bills(int n) {
    json bills = json::array();
    for (int i = 0; i < n; ++i)
      bills.push_back({{"id", "B" + std::to_string(i + 1)},
                       {"roomId", "R1"},
                       {"consumes", json::array({{{"id", "C1"}, {"goodsId", "G1"}}})}});
    AnswerOperation(cloud, 30, 200, 200, bills.dump());
  }
  static ReceiveTaskMessage Event(const std::string& type, const std::string& goods = "G1") {
    return ReceiveTaskMessage{5, "R1", type, "C1", goods, "B1"};
  }
  Strings Run(const ReceiveTaskMessage& msg) {
    // Clearing first leaves only this event's messages in the returned trace.
    events_->Clear();
    GetSmartTaskMessage(msg);
    return Trace();
  }
};

TEST_F(SmartTaskTest, ClockEventsTakeTheFirstAnsweringFlowInTheTerminalsOrder) {
  // Both the general flow and the one for goods G1 answer this event. The list order decides, not
  // the more specific name: scene 1 goes out here and scene 3 after the swap.
  Flows({Scene("起钟", 1), Scene("G1-起钟", 3), Scene("下钟", 7)});
  EXPECT_EQ(Run(Event("起钟")), (Strings{P, "5 80 04 01 FE 00 00 00 00", "5 7F 04 FE FF 00 00 00 00"}));
  Flows({Scene("G1-起钟", 3), Scene("起钟", 1)});
  EXPECT_EQ(Run(Event("起钟")), (Strings{P, "5 80 04 03 FE 00 00 00 00", "5 7F 04 FE FF 00 00 00 00"}));
  // Unknown goods stop the event entirely, even though the general "起钟" flow would answer it.
  EXPECT_EQ(Run(Event("起钟", "G2")), Strings{});  // goods G2 is not in the catalogue
  EXPECT_TRUE(logs.Contains("音乐流程处理失败：未找到【G2】项目编号"));

  // A clock end with single switches sets them, then reads the console.
  auto down = Scene("G1-下钟", 0);
  down.Switch.SwitchType = 1;
  down.Switch.SwitchInfos = {{0, 3, true}, {0, 6, false}};
  // The G2 flow is passed over because the event carries G1. In the chosen flow, steps {0, 3,
  // true} and {0, 6, false} become 03 01 and 06 00.
  Flows({Scene("G2-下钟", 9), down, Scene("下钟", 7)});
  EXPECT_EQ(Run(Event("下钟")), (Strings{P, "5 7E 04 03 01 00 00 00 00", P, "5 7E 04 06 00 00 00 00 00", P, "5 7D 04 FE FF 00 00 00 00"}));
  // This event comes without goods, and the empty id does not stop it as an unknown one does.
  Flows({Scene("全部下钟", 4)});
  EXPECT_EQ(Run(Event("全部下钟", "")), (Strings{P, "5 80 04 04 FE 00 00 00 00", "5 7F 04 FE FF 00 00 00 00"}));
}

TEST_F(SmartTaskTest, NothingIsSentWithoutAnAnsweringFlow) {
  auto none = Scene("起钟", 1);
  none.Switch.SwitchInfos.clear();  // switch part in force without steps
  Flows({none, Scene("开单", 2)});
  for (const char* event : {"起钟", "下钟", "全部下钟", "结账", ""}) {
    SCOPED_TRACE(event);
    EXPECT_EQ(Run(Event(event)), Strings{});
  }
  data::AddressSmartTaskConfigMap.Clear();  // a terminal without flows
  EXPECT_EQ(Run(Event("开单")), Strings{});
}

TEST_F(SmartTaskTest, SingleSwitchFlowWithoutStepsOnlyReadsTheConsole) {
  auto single = Scene("起钟", 0);
  single.Switch.SwitchType = 1;
  // Unlike a scene flow without steps, which sends nothing, this type still ends with its console
  // read.
  single.Switch.SwitchInfos.clear();
  Flows({single});
  EXPECT_EQ(Run(Event("起钟")), (Strings{P, "5 7D 04 FE FF 00 00 00 00"}));
}

TEST_F(SmartTaskTest, OpeningPlaysOnlyForARoomWithExactlyOneBill) {
  Flows({Music("开单", 2, {{0, "M2", true, false}})});
  EXPECT_EQ(Run(Event("开单")), (Strings{P, "5 70 05 00 01 04 00 00 00"}));
  const auto asked = json::parse(fakecloud::RecordedOperations(cloud, 30).back().value);
  EXPECT_EQ(asked["keyType"], "RoomId");
  EXPECT_EQ(asked["keyID"], "R1");
  Bills(2);
  // Two bills leave it open which one the event belongs to, so the room stays silent, just as it
  // does with none.
  EXPECT_EQ(Run(Event("开单")), Strings{});
  Bills(0);
  EXPECT_EQ(Run(Event("开单")), Strings{});
  AnswerOperation(cloud, 30, 500, 200, "坏");
  EXPECT_EQ(Run(Event("开单")), Strings{});
  EXPECT_TRUE(logs.Contains("获取包厢接待数据出错:"));
  Bills(1);
  auto other = Event("开单");
  // The cloud answers with one bill again, so the silence can come only from the unknown room.
  other.RoomID = "R9";  // not a room of the shop
  EXPECT_EQ(Run(other), Strings{});
}

TEST_F(SmartTaskTest, SeveralPeriodsPlayTheLastNowStepAndScheduleTheLaterOnes) {
  Wheel();
  // M1 and M3 are both due now, and only the last, M3, is sent as 05. M2 waits five minutes, and
  // MX and MBIG account for the two logged lines.
  Flows({Music("起钟", 1,
               {{0, "M1", false, false},
                {5, "M2", false, false},
                {-3, "M1", false, false},
                {0, "MX", false, false},
                {0, "MBIG", false, false},
                {0, "M3", true, false}})});
  EXPECT_EQ(Run(Event("起钟")), (Strings{P, "5 70 05 00 01 05 00 00 00"}));
  EXPECT_EQ(logs.Count("多时段音乐流程处理失败：未找到【音乐起钟】流程对应的音乐文件"), 2);
  // The slot name joins the terminal, the bill line and the piece's index. A single pending slot
  // also shows that the step at -3 minutes is not scheduled.
  EXPECT_TRUE(yaxslot::GetArchetypeSlots()->IsPending("SmartTaskMusic_5_C1_4"));
  EXPECT_EQ(yaxslot::GetArchetypeSlots()->Pending(), 1u);
  // Five minutes are 300 seconds: the piece is still waiting after 299 and plays on the next one.
  Advance(299);
  EXPECT_TRUE(yaxslot::GetArchetypeSlots()->IsPending("SmartTaskMusic_5_C1_4"));
  events_->Clear();
  Advance(1);  // the clock's line is still on the bill: the piece plays
  ASSERT_TRUE(logs.WaitFor("房间播放音乐任务【SmartTaskMusic_5_C1_4】 5】,接待单:B1; 项目:G1"));
  WaitFor([&] { return Trace() == Strings{"5 70 05 00 00 04 00 00 00"}; });

  // The inner cut plays through the stop-and-play command.
  Flows({Music("起钟", 1, {{0, "M1", false, false}, {0, "M3", false, true}})});
  EXPECT_EQ(Run(Event("起钟")), (Strings{P, "5 71 04 00 05 00 00 00 00"}));
}

TEST_F(SmartTaskTest, OnePeriodPlaysARandomStep) {
  std::vector<std::size_t> asked;
  std::size_t pick = 1;
  // The source receives the number of steps and returns the index of the one to play, so each call
  // should ask for 3.
  SetSmartTaskRandomSource([&](std::size_t n) {
    asked.push_back(n);
    return pick;
  });
  // With music type 0 the minutes of a step do not count: M2 has 9 but plays at once when picked.
  auto flow = Music("开单", 0, {{0, "M1", false, false}, {9, "M2", true, false}, {0, "MX", false, false}});
  flow.SwitchAvailable = true;
  flow.Switch.SwitchType = 2;
  flow.Switch.SwitchInfos = {{6, 0, false}};
  Flows({flow});
  EXPECT_EQ(Run(Event("开单")), (Strings{P, "5 70 05 00 01 04 00 00 00", P, "5 80 04 06 FE 00 00 00 00", "5 7F 04 FE FF 00 00 00 00"}));
  pick = 2;  // a missing piece: no music, the switch part still goes
  EXPECT_EQ(Run(Event("开单")), (Strings{P, "5 80 04 06 FE 00 00 00 00", "5 7F 04 FE FF 00 00 00 00"}));
  EXPECT_TRUE(logs.Contains("单时段音乐流程处理失败：未找到【音乐开单】流程对应的音乐文件"));
  EXPECT_EQ(asked, (std::vector<std::size_t>{3, 3}));

  // The built-in source stays within the steps.
  SetSmartTaskRandomSource(nullptr);
  data::FlowConfig one = Music("开单", 0, {{0, "M1", false, false}, {0, "M2", false, false}});
  // Repeated draws make an index outside the two steps likely to show. Just 3 and 4, the indexes
  // of M1 and M2, are acceptable.
  for (int i = 0; i < 20; ++i) {
    const auto v = ProcessMusicFlow(one, Event("开单"));
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->MusicIndex == 3 || v->MusicIndex == 4);
    EXPECT_TRUE(v->IsSendVoice);
  }
}

}  // namespace
}  // namespace vdr::work
