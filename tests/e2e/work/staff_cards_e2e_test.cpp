// Staff cards at room terminals over the real binary: the workflow venue's cards as the
// terminals send them, answered on the bus and as operations in the cloud.
#include <nlohmann/json.hpp>

#include "tests/e2e/work/workflow_e2e.h"

namespace vdr::e2e {
namespace {

using namespace fakecloud::workflow;
using nlohmann::json;
using Rows = std::vector<std::string>;

// Voice clips as the terminals get them (job number 123 and wristband 12 character by
// character, 60 minutes as a number).
constexpr const char* kVoiceClockStartedWithBand = "voice 7 [123|12|60]";  // job number, wristband, minutes
constexpr const char* kVoiceClockEnded = "voice 5 [123]";
constexpr const char* kVoiceCleaningEnds = "voice 17";

// Leaves the start empty, which makes a clock that is still waiting. Fields not set here keep the
// defaults of Clock, which the tests see as room V01, bill B1001 and a foot bath of 60 minutes.
Clock TechnicianClock(const std::string& id) {
  Clock c;
  c.ID = id;
  c.WorkerShowID = kTechnician.id;
  c.EnterDatetime = LocalDateTime(-5);
  return c;
}

TEST_F(WorkflowVenue, LowerCaseCardsAreTheVenuesStaff) {
  Start();
  size_t from = Mark();
  ASSERT_TRUE(Card(kArea, kFloorManager).ok());
  EXPECT_EQ(Await(from, kArea, {0x6D, 0x31, 0x38}, 1), (Rows{"number box 3"}));
}

// Changes the technician's clock list between swipes, so one card at one terminal leads to a
// different outcome in turn: start, refusal because of another room, item screen, and the dialog
// for ending.
TEST_F(WorkflowVenue, TechnicianStartsGoesFirstAndEnds) {
  auto waiting = TechnicianClock("CW1");
  waiting.HandbrandID = "HB12";
  waiting.HandbrandShowID = "12";
  // The list is keyed by the worker's archive id and not by the job number 123 shown in the boxes.
  AnswerClocks(cloud, {{kTechnician.archivesId, {waiting}}});
  // A comma-separated list of item ids; it takes effect only in the placeholder step further down.
  Start(R"({"defaultQueueGoodsID":"Q1,Q2"})");

  // A clock waiting here starts.
  size_t from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kTechnician).ok());
  auto box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->prompt, 1);
  EXPECT_EQ(box->Shown(), (Rows{"【房间 V01】【手牌 12】", "123 起钟成功 排钟", "足浴 时长:60", "----更多操作按【菜单】按钮----"}));
  EXPECT_EQ(box->Key("菜单"), 41);
  EXPECT_EQ(Await(from, kRoomV01, {0x30}, 1), (Rows{kVoiceClockStartedWithBand}));
  auto starts = Operations(9);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].operatorId, kTechnician.archivesId);
  auto v = json::parse(starts[0].value);
  EXPECT_EQ(v["receiveId"], "B1001");
  EXPECT_EQ(v["consumeWorkerID"], "CW1");
  // In operation 9 the mode tells what happens to the clock: 0 starts it here, and 1 ends it at
  // the close of this test.
  EXPECT_EQ(v["mode"], 0);

  // A clock running in 201 comes before the one waiting here.
  auto elsewhere = TechnicianClock("CW2");
  elsewhere.RoomID = "R201";
  elsewhere.RoomShowID = "201";
  // 35 of the 60 minutes have passed, which gives the 25 remaining in the box.
  elsewhere.StartDatetime = LocalDateTime(-35);
  AnswerClocks(cloud, {{kTechnician.archivesId, {elsewhere, TechnicianClock("CW3")}}});
  // Drops the start recorded above, so that the empty result below speaks for this swipe alone.
  cloud.ClearRequests();
  from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kTechnician).ok());
  box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Shown(), (Rows{"房间 201 项目【足浴】", "剩余25分钟下钟", "请您先到201房间下钟"}));
  EXPECT_TRUE(Operations(9).empty());

  // A queue placeholder item only jumps to the item screen; another item starts.
  auto placeholder = TechnicianClock("CW4");
  placeholder.GoodsID = "Q1";
  AnswerClocks(cloud, {{kTechnician.archivesId, {placeholder}}});
  from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kTechnician).ok());
  EXPECT_EQ(Await(from, kRoomV01, {0x38, 0x31}, 1), (Rows{"screen 11"}));
  EXPECT_TRUE(Operations(9).empty());
  // "Q" is contained in both configured ids but equals neither. The clock must start, which shows
  // that whole ids are compared.
  placeholder.GoodsID = "Q";
  AnswerClocks(cloud, {{kTechnician.archivesId, {placeholder}}});
  from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kTechnician).ok());
  ASSERT_TRUE(AwaitBox(from, kRoomV01));
  EXPECT_EQ(Operations(9).size(), 1u);

  // Running here with the time up, no next job: the off-clock dialog; 40 ends the clock.
  auto running = TechnicianClock("CW5");
  // 61 minutes after the start of a 60-minute item, so the time is just up.
  running.StartDatetime = LocalDateTime(-61);
  AnswerClocks(cloud, {{kTechnician.archivesId, {running}}});
  from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kTechnician).ok());
  box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Key("确认"), 40);
  // The ended clock has to vanish from the list before the key is pressed, so that the service
  // finds no next job.
  AnswerClocks(cloud, {});
  fakecloud::AnswerOperation(cloud, 12, 200, 200, "{}");
  cloud.ClearRequests();
  from = Mark();
  ASSERT_TRUE(Key(kRoomV01, 40).ok());
  box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  ASSERT_FALSE(box->Shown().empty());
  EXPECT_EQ(box->Shown()[0], "下钟成功【足浴】");
  EXPECT_EQ(Await(from, kRoomV01, {0x30}, 1), (Rows{kVoiceClockEnded}));
  auto ends = Operations(9);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(json::parse(ends[0].value)["mode"], 1);

  // Clearing the room needs the "6" right.
  from = Mark();
  ASSERT_TRUE(Key(kRoomV01, 159).ok());
  box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Shown(), (Rows{"没有清房权限", "请到【前台/钟房】处理！"}));
  // The refusal happens in the service itself: the clearing operation 264 must not have been sent.
  EXPECT_TRUE(Operations(264).empty());
}

// First a clock running in V04, which at that room's keypad leads to a number box; then three
// items in V01 that are finished together.
TEST_F(WorkflowVenue, SmallItemWorkerAtTheKeypadAndEndingAllItems) {
  Clock keypad;
  keypad.RoomID = "R004";
  keypad.RoomShowID = "V04";
  keypad.StartDatetime = LocalDateTime(-10);
  AnswerClocks(cloud, {{kSmallItemWorker.archivesId, {keypad}}});
  Start();
  size_t from = Mark();
  ASSERT_TRUE(Card(kKeypadV04, kSmallItemWorker).ok());
  EXPECT_EQ(Await(from, kKeypadV04, {}, 1), (Rows{"number box 4"}));

  std::vector<Clock> three(3);
  for (size_t i = 0; i < three.size(); ++i) three[i].ID = "CW" + std::to_string(i + 1);
  // Only the first of the three is running. The box still counts 3, so waiting items are
  // unfinished items too.
  three[0].StartDatetime = LocalDateTime(-10);
  AnswerClocks(cloud, {{kSmallItemWorker.archivesId, three}});
  from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kSmallItemWorker).ok());
  auto box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Shown(), (Rows{"当前房间有3个项目未完成", "按【确定】按钮，完成所有项目", "----更多操作按[菜单]按钮----"}));
  EXPECT_EQ(box->Key("菜单"), 41);
  EXPECT_EQ(box->Key("确认"), 55);
  EXPECT_TRUE(To(from, kRoomV01, {0x30}).empty());

  from = Mark();
  ASSERT_TRUE(Key(kRoomV01, 55).ok());
  ASSERT_TRUE(AwaitBox(from, kRoomV01));
  auto ends = Operations(9);
  // A single operation with mode 9 and the room's id ends all items; three separate endings would
  // be wrong.
  ASSERT_EQ(ends.size(), 1u);
  auto v = json::parse(ends[0].value);
  EXPECT_EQ(v["mode"], 9);
  EXPECT_EQ(v["roomID"], "R001");
}

TEST_F(WorkflowVenue, FloorManagerPicksOpensAndCleans) {
  // Two bills in the keypad's room, so the manager has to choose by number. No bill is listed for
  // R001, where the room state decides instead.
  AnswerBills(cloud, {{"R004",
                       {Bill{"B1", "R004", "V04", "HB1", "A01", "", 1, {}}, Bill{"B2", "R004", "V04", "HB2", "A02", "", 1, {}}}}});
  // The state is a JSON string, hence the escaped quotes inside the envelope.
  cloud.SetJSON("GET", "/api/k7/room/state", fakecloud::EnvelopeText(200, "\"已结账\""));
  // With wristbands off, a bill can be opened without asking for one; the last check of this test
  // depends on it.
  Start(R"({"isUseHandbrand":0})");
  size_t from = Mark();
  ASSERT_TRUE(Card(kKeypadV04, kFloorManager).ok());
  EXPECT_EQ(Await(from, kKeypadV04, {}, 1), (Rows{"number box 4"}));

  from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kFloorManager).ok());
  auto box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  ASSERT_EQ(box->Shown().size(), 1u);
  // rfind with position 0 tests for a prefix. The time behind it changes from run to run.
  EXPECT_EQ(box->Shown()[0].rfind("【房间V01】已结账，时间:", 0), 0u) << box->Shown()[0];
  EXPECT_EQ(box->Key("开新单"), 1);
  EXPECT_EQ(box->Key("打扫房"), 48);  // a key caption shows three characters

  cloud.ClearRequests();
  from = Mark();
  ASSERT_TRUE(Key(kRoomV01, 48).ok());
  // Cleaning sends the terminal back to screen 0, then shows the box and plays a voice; the order
  // of the first two is checked.
  auto got = Await(from, kRoomV01, {0x31, 0x38, 0x30}, 3);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "screen 0");
  EXPECT_EQ(got[1].rfind("box 1 10s [房间打扫成功! 谢谢]", 0), 0u) << got[1];
  EXPECT_EQ(Await(from, kRoomV01, {0x30}, 1), (Rows{kVoiceCleaningEnds}));
  auto cleanings = Operations(15);
  ASSERT_EQ(cleanings.size(), 1u);
  EXPECT_EQ(json::parse(cleanings[0].value)["mode"], 1);
  EXPECT_EQ(cleanings[0].operatorId, kFloorManager.archivesId);

  from = Mark();
  // A new swipe brings back the box with the keys, since the cleaning step has left it.
  ASSERT_TRUE(Card(kRoomV01, kFloorManager).ok());
  ASSERT_TRUE(AwaitBox(from, kRoomV01));
  from = Mark();
  ASSERT_TRUE(Key(kRoomV01, 1).ok());
  EXPECT_FALSE(Await(from, kRoomV01, {0x34}, 1).empty());
  auto opens = Operations(0);
  ASSERT_EQ(opens.size(), 1u);
  // An absent member and an empty string both pass; what matters is that no wristband is attached
  // to the bill.
  EXPECT_EQ(json::parse(opens[0].value).value("handbrandId", ""), "");
}

TEST_F(WorkflowVenue, CleanerAsksAndRecords) {
  // The first confirmation is to fail at the cloud, so that the repeat after an error can be
  // tested.
  fakecloud::workflow::RefuseOperation(cloud, 15, "房间不存在");
  // depurateType 2 makes the service ask before it records. The next test leaves it out, and there
  // the swipe records directly.
  Start(R"({"depurateType":2})");
  size_t from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kCleaner).ok());
  auto box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Shown(), (Rows{"房间是否已经清洁完毕?"}));
  EXPECT_EQ(box->Key("是"), 46);

  from = Mark();
  ASSERT_TRUE(Key(kRoomV01, 46).ok());
  box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Shown(), (Rows{"清扫发生错误！", "房间不存在"}));
  // A refused operation is recorded by the fake cloud as well, so the count is 1 here and 2 after
  // the repeat.
  ASSERT_EQ(Operations(15).size(), 1u);
  EXPECT_EQ(json::parse(Operations(15)[0].value)["mode"], 1);

  // Loads the demo scenario over the refusal, so operation 15 succeeds from here on.
  ASSERT_TRUE(fakecloud::LoadOperationScenario(cloud, Venues() + "/demo/operating").ok());
  from = Mark();
  // Pressed without another swipe: after a failure the question must still be open for the same
  // cleaner.
  ASSERT_TRUE(Key(kRoomV01, 46).ok());
  box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Shown(), (Rows{"房间打扫成功! 谢谢"}));
  EXPECT_EQ(Operations(15).size(), 2u);
}

TEST_F(WorkflowVenue, CleanerWithTheClearingRightEmptiesTheRoomFirst) {
  // One bill, with the default values of Bill, gives the service something to clear.
  AnswerBills(cloud, {{"R001", {Bill{}}}});
  Start(R"({"isDustManCleanRoomID":true})");
  size_t from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kCleaner6).ok());
  ASSERT_TRUE(AwaitBox(from, kRoomV01));
  std::vector<int> codes;
  for (const auto& op : fakecloud::RecordedOperations(cloud)) codes.push_back(op.code);
  // The order matters: read the bills, clear the room, and only then record the cleaning.
  EXPECT_EQ(codes, (std::vector<int>{30, 264, 15}));

  RefuseOperation(cloud, 264, "清台失败");
  cloud.ClearRequests();
  from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kCleaner6).ok());
  auto box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Shown(), (Rows{"清房发生异常！", "清台失败"}));
  // When clearing fails, the chain stops. A cleaning recorded at this point would mark a room as
  // clean that still has its bill.
  EXPECT_TRUE(Operations(15).empty());
}

}  // namespace
}  // namespace vdr::e2e
