// The staff cards at a room terminal (terminal 5, room R1 "801") against the fake cloud on
// the bench's clock: the technician's order of tests, the small-item worker's end boxes, the
// floor manager's branches, keys at other waiting values, the confirmation keys of bookings,
// dispatches and named changes, the cleaner's record.
#include <gmock/gmock.h>

#include "tests/vodaderav/work/room/room_bench.h"
#include "tools/fakecloud/operating.h"
#include "tools/fakecloud/workflow_venue.h"
#include "vodaderav/business/worker_dto.h"

namespace vdr::work {
namespace {

using fakecloud::AnswerOperation;
using fakecloud::EnvelopeText;
using fakecloud::workflow::AnswerBills;
using fakecloud::workflow::AnswerClocks;
using fakecloud::workflow::Bill;
using CloudClock = fakecloud::workflow::Clock;
using fakecloud::workflow::LocalDateTime;
using fakecloud::workflow::RefuseOperation;
using testing::KeyList;
using testing::Rows4;
using testing::SetShop;
using testing::ShownBox;
using testing::VoiceOf;

// Plays staff cards at one room terminal. Each test sets the shop's switches and the cloud's
// answers, calls a card handler on a fresh rule, and reads the resulting box, voice and stored
// context. That context, kept under address 5, links a card to the key pressed after it: tests
// read it back or build it with Waiting and pass it to ReceiveReminderBox. Ops shows which
// operations reached the cloud, StoredKey which key value now waits. The context outlives the
// rule, so it is removed where a leftover would mislead.
constexpr const char* kJob = "000123";
// A worker's id is the job number with an A in front, as with 0042 and A0042 below. The cloud's
// clocks and the recorded operator use the id, while the clock itself carries the number.
constexpr const char* kWorker = "A000123";

class StaffCards : public testing::RoomBench {
 protected:
  void SetUp() override {
    RoomBench::SetUp();
    testing::ShowRule(1, 6, 3);
    // A known starting point for switches that individual tests turn. Wristbands are in use here,
    // which decides several of the floor manager's branches.
    SetShop({{"IsCanEndClockByOtherRoom", false}, {"DefaultQueueGoodsID", std::string()},
             {"IsArtificerCanCleanRoom", false}, {"IsPedicureCanMandatoryEnd", false},
             {"IsAllowArtificerEndClockByMinister", false}, {"IsUseHandbrand", 1}, {"DepurateType", 1}});
    // Nothing to announce as the next job; starts, ends, cleanings and clear-outs done.
    AnswerOperation(cloud, 12, 200, 200, "{}");
    AnswerOperation(cloud, 9, 200, 200, "");
    AnswerOperation(cloud, 15, 200, 200, R"({"depurateCode":200,"depurateMode":1,"depurateTime":20})");
    AnswerOperation(cloud, 264, 200, 200, "");
    AnswerOperation(cloud, 0, 200, 200, "B1001");
  }
  // A clock of the technician in room R1 "801", waiting since five minutes.
  static CloudClock Here(const std::string& id) {
    CloudClock c;
    c.ID = id;
    c.RoomID = "R1";
    c.RoomShowID = "801";
    c.WorkerShowID = kJob;
    // An enter time without a start time is what makes this clock a waiting one; Running adds the
    // start.
    c.EnterDatetime = LocalDateTime(-5);
    return c;
  }
  // With the default of -1 the clock is only waiting in room 201. Zero or more makes it a running
  // one, so 35 leaves 25 minutes of a 60 minute item.
  static CloudClock Elsewhere(const std::string& id, int startedMinutesAgo = -1) {
    CloudClock c = Here(id);
    c.RoomID = "R201";
    c.RoomShowID = "201";
    if (startedMinutesAgo >= 0) c.StartDatetime = LocalDateTime(-startedMinutesAgo);
    return c;
  }
  // Takes the clock by value, so the caller's own clock stays a waiting one unless the result is
  // assigned back.
  static CloudClock Running(CloudClock c, int startedMinutesAgo) {
    c.StartDatetime = LocalDateTime(-startedMinutesAgo);
    return c;
  }
  // A staff card's stored context at `key` (job number 0042), the cloud's record emptied.
  SmartOperate Waiting(int cardType, int key) {
    auto op = Context(Staff(cardType, "0042"));
    op.WorkKeyValue = key;
    // Saved as well as returned, because the key handler works on the context passed to it while
    // StoredKey reads the map.
    saveOperate(op);
    // From here on Ops holds only what the key press sends.
    cloud.ClearRequests();
    return op;
  }
  // The rule that took dialog key `key` on `op`.
  std::unique_ptr<LogeRule> Press(int key, SmartOperate& op) {
    // A new rule for each key, so its reply cannot be one left over from an earlier step.
    auto rule = Rule();
    rule->ReceiveReminderBox(5, key, op);
    return rule;
  }
  int StoredKey() const {
    auto op = getOperate(5);
    // -1 stands for no stored context, which differs from a context with any of the waiting key
    // values.
    return op ? op->WorkKeyValue : -1;
  }
};

TEST_F(StaffCards, TechnicianOrderOfTests) {
  struct Case {
    const char* name;
    std::vector<CloudClock> clocks;
    bool endByOtherRoom;
    std::vector<std::string> rows;
    int stored;  // key value stored afterwards, -1 none
    int64_t voice;
  };
  // Items last 60 minutes, so a start 61 minutes ago is over and one 35 minutes ago has 25 left.
  // Rows two and three have the same setting and the same running clock: the second clock, waiting
  // here, is what removes the foreman's offer. The last row shows that a clock waiting elsewhere
  // comes before one waiting here, which is not started.
  const std::vector<Case> cases = {
      {"running here, time up", {Running(Here("C1"), 61)}, false,
       {"     您确定要下钟吗?", "----更多操作按[菜单]按钮----"}, kKeyBoxOpen, -1},
      {"running elsewhere wins over waiting here", {Elsewhere("C1", 35), Here("C2")}, true,
       {"房间 201 项目【足浴】", "剩余25分钟下钟", "请您先到201房间下钟"}, -1, -1},
      {"running elsewhere, a foreman may end it", {Elsewhere("C1", 35)}, true,
       {"房间 201 项目【足浴】", "剩余25分钟下钟", "刷卡授权下钟"}, kKeyEndClockAuthorise, -1},
      {"running elsewhere, go there", {Elsewhere("C1", 35)}, false,
       {"房间 201 项目【足浴】", "剩余25分钟下钟", "请您先到201房间下钟"}, -1, -1},
      {"waiting elsewhere first", {Elsewhere("C1"), Here("C2")}, false,
       {"请您到201房间 ", "排钟做足浴", "贵宾已经等待5分钟"}, -1, kVoiceGoQueueClock},
  };
  auto worker = Staff(kCardTechnician, kJob);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Three rows expect nothing stored, and a context left by the row before would be mistaken for
    // theirs.
    removeOperate(5);
    SetShop({{"IsCanEndClockByOtherRoom", c.endByOtherRoom}});
    AnswerClocks(cloud, {{kWorker, c.clocks}});
    cloud.ClearRequests();
    auto rule = Rule();
    rule->artificerReadCard(worker, room);
    ASSERT_TRUE(rule->SynBatchMessage);
    EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4(c.rows));
    EXPECT_EQ(StoredKey(), c.stored);
    EXPECT_EQ(VoiceOf(*rule->SynBatchMessage), c.voice);
    // Reading the card neither starts nor ends a clock in these rows, not even when the time is
    // up: that needs a key or a foreman's card.
    EXPECT_TRUE(Ops(9).empty());
  }
  // The foreman box's second key has no caption and cancels.
  SetShop({{"IsCanEndClockByOtherRoom", true}});
  AnswerClocks(cloud, {{kWorker, {Elsewhere("C1", 35)}}});
  auto rule = Rule();
  rule->artificerReadCard(worker, room);
  // The cast throws if the reply holds anything but a reminder box, which fails the test at this
  // point.
  auto box = std::any_cast<send::TReminderBox>(rule->SynBatchMessage->SendValue);
  EXPECT_EQ(box.PromptCode, kPromptSwipe);
  EXPECT_EQ(box.Secondkey, "");
  EXPECT_EQ(box.SecondKeyValue, 255);
}

TEST_F(StaffCards, TechnicianStartsTheClockWaitingHere) {
  auto worker = Staff(kCardTechnician, kJob);
  // A list of item ids separated by commas. A clock whose item is in it is a placeholder: the card
  // leads to surface 11, where the technician is still to choose, and no start is sent.
  SetShop({{"DefaultQueueGoodsID", std::string("Q1,Q2")}});
  CloudClock placeholder = Here("C1");
  placeholder.GoodsID = "Q1";
  AnswerClocks(cloud, {{kWorker, {placeholder}}});
  auto rule = Rule();
  rule->artificerReadCard(worker, room);
  EXPECT_TRUE(rule->SynBatchMessage->IsJumpToOtherSuface);
  EXPECT_EQ(rule->SynBatchMessage->OtherSufaceCode, 11);
  EXPECT_EQ(StoredKey(), kKeyQueueItemStarted);
  EXPECT_TRUE(Ops(9).empty());

  // "Q11" holds "Q1" but is not that item: it starts.
  removeOperate(5);
  placeholder.GoodsID = "Q11";
  AnswerClocks(cloud, {{kWorker, {placeholder}}});
  rule = Rule();
  rule->artificerReadCard(worker, room);
  auto shown = ShownBox(*rule->SynBatchMessage);
  // The job number 000123 is shown without its leading zeros, while the operation below carries
  // the full id.
  EXPECT_EQ(shown.Rows, Rows4({"【房间 801】", "123 起钟成功 排钟", "足浴 时长:60", "----更多操作按【菜单】按钮----"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"菜单", 41}}));
  EXPECT_EQ(VoiceOf(*rule->SynBatchMessage), 2);
  EXPECT_EQ(StoredKey(), kKeyBoxOpen);
  ASSERT_EQ(Ops(9).size(), 1u);
  EXPECT_EQ(Ops(9)[0].operatorId, kWorker);

  // A refused start stores nothing.
  removeOperate(5);
  // The cloud's own text becomes the second row of the box, and no context is stored that a later
  // key could act on.
  RefuseOperation(cloud, 9, "账单已结账");
  rule = Rule();
  rule->artificerReadCard(worker, room);
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"起钟发生错误", "账单已结账"}));
  EXPECT_EQ(StoredKey(), -1);
}

TEST_F(StaffCards, TechnicianWithoutJobMayCleanTheRoom) {
  auto worker = Staff(kCardTechnician, kJob);
  // No clocks at all for this worker, which is the case of a technician without a job.
  AnswerClocks(cloud, {});
  auto rule = Rule();
  rule->artificerReadCard(worker, room);
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"【工号123】钟房没有安排"}));
  EXPECT_EQ(StoredKey(), -1);

  // The switch adds only the offer. The cleaning itself is recorded when key 52 is pressed on the
  // context this card leaves behind.
  SetShop({{"IsArtificerCanCleanRoom", true}});
  rule = Rule();
  rule->artificerReadCard(worker, room);
  auto shown = ShownBox(*rule->SynBatchMessage);
  EXPECT_EQ(shown.Rows, Rows4({"【工号123】钟房没有安排", "房间打扫，请按确定"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"取消", 127}, {"确定", 52}}));
  EXPECT_EQ(StoredKey(), kKeyBoxOpen);
  auto op = *getOperate(5);
  rule = Rule();
  rule->ReceiveReminderBox(5, 52, op);
  ASSERT_EQ(Ops(15).size(), 1u);
  // The cleaning is recorded under the technician who pressed the key.
  EXPECT_EQ(Ops(15)[0].operatorId, kWorker);
}

TEST_F(StaffCards, SmallItemEndBoxes) {
  struct Case {
    const char* name;
    bool mandatory, byMinister;
    int startedMinutesAgo, open;
    uint8_t prompt;
    std::vector<std::string> rows;
    KeyList keys;
    int64_t voice;
    int stored;
  };
  // A start 10 minutes ago leaves 50 of 60 minutes. In the mandatory rows key 40, which ends the
  // clock, is offered only once the time is up; before that there is just the menu, or a foreman's
  // card, for which the context waits at its own key value. Without the rule a single item may be
  // ended early, and three open items are offered together under key 55.
  const std::vector<Case> cases = {
      {"mandatory, time left", true, false, 10, 1, kPromptWarning,
       {"【足浴】剩余时间:50", "----更多操作按【确认】按钮----"}, {{"确认", 41}}, kVoiceMinutesLeft, kKeyBoxOpen},
      {"mandatory, a foreman may end it", true, true, 10, 1, kPromptInfo,
       {"【足浴】剩余时间:50", "", "-----    更多操作按【菜单】 ----", "----- 刷【领班卡】可授权下钟----"},
       {{"菜单", 41}, {"确认", 255}}, kVoiceMinutesLeft, kKeyEndClockAuthorise},
      {"mandatory, time up", true, false, 61, 1, kPromptConfirm,
       {"     您确定要下钟吗?", "----更多操作按[菜单]按钮----"}, {{"菜单", 41}, {"确认", 40}}, -1, kKeyBoxOpen},
      {"three open items", false, false, 10, 3, kPromptWarning,
       {"当前房间有3个项目未完成", "按【确定】按钮，完成所有项目", "----更多操作按[菜单]按钮----"},
       {{"菜单", 41}, {"确认", 55}}, -1, kKeyBoxOpen},
      {"one item, time up", false, false, 61, 1, kPromptInfo,
       {"     您确定要下钟吗?", "----更多操作按[菜单]按钮----"}, {{"菜单", 41}, {"确认", 40}}, -1, kKeyBoxOpen},
      {"one item, time left", false, false, 10, 1, kPromptInfo,
       {"【足浴】剩余时间:50", "     您确定要下钟吗?", "----更多操作按[菜单]按钮----"}, {{"菜单", 41}, {"确认", 40}},
       kVoiceMinutesLeft, kKeyBoxOpen},
  };
  auto worker = Staff(kCardSmallItem, "5001");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    removeOperate(5);
    SetShop({{"IsPedicureCanMandatoryEnd", c.mandatory}, {"IsAllowArtificerEndClockByMinister", c.byMinister}});
    std::vector<CloudClock> clocks;
    for (int i = 0; i < c.open; ++i) clocks.push_back(Here("C" + std::to_string(i)));
    // Only the first clock is running. The others are still waiting, yet the box counts all three
    // as unfinished.
    clocks[0] = Running(clocks[0], c.startedMinutesAgo);
    AnswerClocks(cloud, {{"A5001", clocks}});
    auto rule = Rule();
    rule->pedicureReadCard(worker, room);
    auto shown = ShownBox(*rule->SynBatchMessage);
    EXPECT_EQ(shown.Prompt, c.prompt);
    EXPECT_EQ(shown.Rows, Rows4(c.rows));
    EXPECT_EQ(shown.Keys, c.keys);
    EXPECT_EQ(VoiceOf(*rule->SynBatchMessage), c.voice);
    EXPECT_EQ(StoredKey(), c.stored);
  }
  // 55 ends every clock of the room.
  auto op = *getOperate(5);
  SetShop({{"IsPedicureCanMandatoryEnd", false}});
  auto rule = Rule();
  cloud.ClearRequests();
  rule->ReceiveReminderBox(5, 55, op);
  ASSERT_EQ(Ops(9).size(), 1u);
  // One operation carrying the room's id covers all its clocks; nothing is sent clock by clock.
  EXPECT_EQ(Value(Ops(9)[0])["mode"], 9);
  EXPECT_EQ(Value(Ops(9)[0])["roomID"], "R1");
}

TEST_F(StaffCards, SmallItemAtTheKeypadAsksForTheWristbandNumber) {
  auto worker = Staff(kCardSmallItem, "5001");
  AnswerClocks(cloud, {{"A5001", {Running(Here("C1"), 10)}}});
  // Discards what was sent so far, so the single message checked below comes from this card.
  TakeSent();
  auto rule = Rule(kKindKeypad);
  rule->pedicureReadCard(worker, room);
  // The number prompt goes straight to the terminal, so the rule leaves no reply for its caller to
  // send. Code that uses SynBatchMessage has to allow for null.
  EXPECT_FALSE(rule->SynBatchMessage);
  EXPECT_THAT(TakeSent(), ::testing::ElementsAre(::testing::StartsWith("6D 02 04")));
  EXPECT_EQ(StoredKey(), kKeyKeypadHandBrand);
  EXPECT_TRUE(Ops(9).empty());
}

TEST_F(StaffCards, FloorManagerBranches) {
  auto manager = Staff(kCardFloorManager, "9001");
  const Bill b1{"B1", "R1", "801", "H1", "A01", "G1", 1, {}}, b2{"B2", "R1", "801", "H2", "A02", "", 1, {}};

  AnswerBills(cloud, {{"R1", {b1}}});
  auto rule = Rule();
  rule->ministerReadCard(manager, room);
  ASSERT_TRUE(rule->SynBatchMessage);
  // A single bill needs no question, so the reply is a card enable instead of a box. The pointer
  // form of the cast gives null on another type, and the check fails without throwing.
  EXPECT_TRUE(std::any_cast<send::TCardEnable>(&rule->SynBatchMessage->SendValue));
  EXPECT_EQ(StoredKey(), kKeyMain);
  EXPECT_EQ(getOperate(5)->Receive->ReceiveID, "B1");
  EXPECT_EQ(getOperate(5)->Receive->JoinID, "");

  // Two bills at the keypad: the number box at once, no reply.
  removeOperate(5);
  AnswerBills(cloud, {{"R1", {b1, b2}}});
  TakeSent();
  rule = Rule(kKindKeypad);
  rule->ministerReadCard(manager, room);
  EXPECT_FALSE(rule->SynBatchMessage);
  EXPECT_THAT(TakeSent(), ::testing::ElementsAre(::testing::StartsWith("6D 02 04")));
  EXPECT_EQ(StoredKey(), kKeyKeypadHandBrand);

  // Without wristbands the first bill is taken.
  removeOperate(5);
  SetShop({{"IsUseHandbrand", 0}});
  rule = Rule();
  rule->ministerReadCard(manager, room);
  // The cloud still answers with both bills, so B1 is chosen by its place in the list.
  EXPECT_EQ(getOperate(5)->Receive->ReceiveID, "B1");

  // An empty room the cloud has as checked out.
  removeOperate(5);
  AnswerBills(cloud, {});
  cloud.SetJSON("GET", "/api/k7/room/state", EnvelopeText(200, "\"已结账\""));
  rule = Rule();
  rule->ministerReadCard(manager, room);
  auto shown = ShownBox(*rule->SynBatchMessage);
  EXPECT_THAT(shown.Rows[0], ::testing::StartsWith("【房间801】已结账，时间:"));
  // The two offers are key 1 for a new bill and key 48 for cleaning; both act on the context
  // stored with this box.
  EXPECT_EQ(shown.Keys, (KeyList{{"开新单", 1}, {"打扫房间", 48}}));
  EXPECT_EQ(StoredKey(), kKeyBoxOpen);

  // A room state that cannot be read stores nothing.
  removeOperate(5);
  cloud.SetJSON("GET", "/api/k7/room/state", EnvelopeText(500, "null", "维护中"));
  rule = Rule();
  rule->ministerReadCard(manager, room);
  shown = ShownBox(*rule->SynBatchMessage);
  // The same text fills both rows; its wording is left open and only has to be there.
  EXPECT_EQ(shown.Rows[0], shown.Rows[1]);
  EXPECT_FALSE(shown.Rows[0].empty());
  EXPECT_EQ(StoredKey(), -1);

  // A reservation shown while wristbands are in use stores nothing.
  SetShop({{"IsUseHandbrand", 1}, {"IsDestineCombineWorkerQueue", true}});
  cloud.SetJSON("GET", "/api/k7/destine_order/search/get",
                EnvelopeText(200, R"([{"workerId":"随意","startDateTime":"2026-12-16 18:30:00","roomId":"R1",)"
                                  R"("roomShowId":"801","name":"王先生","destineId":"D1"}])"));
  // The state request still has its failing answer from the step above, yet the reservation box
  // comes up: this branch does not depend on the room state.
  rule = Rule();
  rule->ministerReadCard(manager, room);
  shown = ShownBox(*rule->SynBatchMessage);
  EXPECT_EQ(shown.Rows[0], "【房间801】 已预约");
  EXPECT_EQ(shown.Rows[1], "姓名:王先生");
  EXPECT_EQ(shown.Rows[3], "开单,请先刷客人手牌。");
  // The guest's wristband has to be read first, so no key could continue from this box and none is
  // left waiting.
  EXPECT_EQ(StoredKey(), -1);

  // Without wristbands the reservation is offered and kept; "确认" opens with its id.
  SetShop({{"IsUseHandbrand", 0}});
  rule = Rule();
  rule->ministerReadCard(manager, room);
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Keys, (KeyList{{"否", 127}, {"处理", 25}}));
  auto op = *getOperate(5);
  rule = Rule();
  cloud.ClearRequests();
  // Key 1 is not one of the two keys shown here, but it opens a bill as it does for the
  // checked-out room. The reservation's id comes from the stored context, since the key itself
  // carries nothing.
  rule->ReceiveReminderBox(5, 1, op);
  ASSERT_EQ(Ops(0).size(), 1u);
  EXPECT_EQ(Value(Ops(0)[0])["destineId"], "D1") << Ops(0)[0].value;
}

TEST_F(StaffCards, KeysActOnlyAtValueOne) {
  struct Case {
    int cardType;
    int key;
    int op;  // the operation the key sends at value 1
  };
  // One key for each of three card types, each of which sends something to the cloud: cleaning the
  // room for two of them, ending its clocks for the third.
  for (const Case& c : {Case{kCardFloorManager, 48, 15}, Case{kCardTechnician, 52, 15}, Case{kCardSmallItem, 55, 9}}) {
    SCOPED_TRACE(c.cardType);
    // At the main value no box is open, so the key must have no effect: no reply and no operation.
    auto op = Waiting(c.cardType, kKeyMain);
    EXPECT_FALSE(Press(c.key, op)->SynBatchMessage);
    EXPECT_TRUE(Ops(c.op).empty());
    // Changing the passed context without saving it is enough, because the rule reads the waiting
    // value from there and not from the map.
    op.WorkKeyValue = kKeyBoxOpen;
    Press(c.key, op);
    EXPECT_EQ(Ops(c.op).size(), 1u);
  }
}

TEST_F(StaffCards, ConfirmKeysRepeatTheStoredCommand) {
  AnswerOperation(cloud, 1, 200, 200, R"([{"goodsName":"足浴","workerShowId":"0012"}])");
  AnswerOperation(cloud, 2, 200, 200, "");
  AnswerOperation(cloud, 3, 200, 200, "");
  AnswerOperation(cloud, 6, 200, 200, "");
  business::WorkerStateRes waited;
  waited.IsWaited = true;
  waited.WaitMinutes = 5;
  struct Case {
    int key;
    const char* stored;
    std::any value;
    int op;                             // the operation the confirmation sends
    std::pair<const char*, testing::json> field;  // one field of it that comes from the stored command
  };
  // Each row ties a confirmation key to the name its command is stored under and to the operation
  // it sends. The field compared shows that the command's content arrived, not just that some call
  // was made.
  const std::vector<Case> cases = {
      {131, kValueRecNameClock, events::NameClockCommand{"G1", "0012", "A0012", 2, "D5"}, 2, {"destineOrderId", "D5"}},
      {132, kValuePlanClock, std::vector<business::PlanClockCommand>{{"G1", 1, 0, 0}}, 1, {"isCheckDispatchWorker", true}},
      {148, kValueChangeWorkerNamed, business::ChangeWorkerNamedCommand{"B1", "CW1", "A0013", "13", "12", waited}, 3,
       {"waitMinutes", 5}},
  };
  // All three card types run every key, since the confirmations have to work alike whichever card
  // began the step.
  for (int cardType : {kCardTechnician, kCardSmallItem, kCardFloorManager}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "card " << cardType << ", key " << c.key);
      auto op = Waiting(cardType, kKeyBoxOpen);
      op.Receive = std::make_shared<ReceiveInfo>(ReceiveInfo{"B1", "R1", "801", "", "", 0, ""});
      saveOperate(op);
      // Without the stored command: the broken-step box and no cloud call.
      auto rule = Press(c.key, op);
      ASSERT_TRUE(rule->SynBatchMessage);
      auto shown = ShownBox(*rule->SynBatchMessage);
      EXPECT_EQ(shown.Rows, Rows4({"操作异常！", "请重新刷卡！"}));
      EXPECT_EQ(shown.Keys, (KeyList{{"确认", 0}}));
      EXPECT_EQ(shown.Seconds, 10);
      // No operation of any kind is allowed here: a command rebuilt from guesses could book the
      // wrong worker.
      EXPECT_TRUE(Ops().empty());

      // Goes into the business map that the saved context shares, so no second save is needed.
      op.AppendBusiness(c.stored, c.value);
      // The same context is used again. The broken step has not spoiled it, and with the command
      // present the same key goes through.
      Press(c.key, op);
      ASSERT_EQ(Ops(c.op).size(), 1u);
      EXPECT_EQ(Value(Ops(c.op)[0])[c.field.first], c.field.second) << Ops(c.op)[0].value;
      EXPECT_EQ(Ops(c.op)[0].operatorId, "A0042");
      // After the confirmed step the terminal is back at the main value.
      EXPECT_EQ(StoredKey(), kKeyMain);
    }
  }
}

TEST_F(StaffCards, ClearingTheRoomNeedsTheRightSix) {
  // "1666" contains the digit 6 but does not grant the right. A plain substring search would let
  // this worker clear the room.
  for (const auto& [rights, clears] : std::vector<std::pair<std::string, bool>>{{"", false}, {"1666", false}, {"6", true}}) {
    SCOPED_TRACE(rights);
    auto worker = Staff(kCardTechnician, "0042");
    worker->PopedomvVlue = rights;
    auto op = Context(worker);
    op.WorkKeyValue = kKeyBoxOpen;
    saveOperate(op);
    cloud.ClearRequests();
    auto rule = Rule();
    rule->ReceiveReminderBox(5, 159, op);
    // Without the right the refusal comes before the cloud is asked, so not even an attempt is
    // recorded.
    EXPECT_EQ(Ops(264).size(), clears ? 1u : 0u);
    if (!clears) {
      EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"没有清房权限", "请到【前台/钟房】处理！"}));
    }
  }
}

TEST_F(StaffCards, CleanerAsksThenRecords) {
  // With this setting the card only asks, and the record waits for key 46. In the next test, which
  // does not set it, the card alone sends the record.
  SetShop({{"DepurateType", 2}});
  auto cleaner = Staff(kCardCleaner, "7001");
  auto rule = Rule();
  rule->dustManReadCard(cleaner, room);
  auto shown = ShownBox(*rule->SynBatchMessage);
  EXPECT_EQ(shown.Rows, Rows4({"房间是否已经清洁完毕?"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"是", 46}, {"否", 127}}));
  // The question waits at its own key value and not at the open-box one, and key 46 is accepted
  // there.
  EXPECT_EQ(StoredKey(), kKeyCleanedQuestion);
  EXPECT_TRUE(Ops().empty());

  auto op = *getOperate(5);
  rule = Rule();
  rule->ReceiveReminderBox(5, 46, op);
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"房间打扫成功! 谢谢"}));
  EXPECT_EQ(VoiceOf(*rule->SynBatchMessage), kVoiceCleaningEnds);
  EXPECT_TRUE(rule->SynBatchMessage->IsJumpToOtherSuface);
  EXPECT_EQ(rule->SynBatchMessage->OtherSufaceCode, 0);
  // The answer ends the operation: the context is gone, so a repeated key finds nothing stored to
  // act on.
  EXPECT_EQ(StoredKey(), -1);
  ASSERT_EQ(Ops(15).size(), 1u);
  EXPECT_EQ(Value(Ops(15)[0])["mode"], 1);
  // The record names the cleaner whose card started the question, taken from the stored context.
  EXPECT_EQ(Ops(15)[0].operatorId, "A7001");
}

TEST_F(StaffCards, FailedClearOutRecordsNoCleaning) {
  SetShop({{"IsDustManCleanRoomID", true}});
  // The room still has an open bill, which gives the clear-out something to work on.
  AnswerBills(cloud, {{"R1", {Bill{"B1", "R1", "801", "", "", "", 1, {}}}}});
  RefuseOperation(cloud, 264, "清台失败");
  auto rule = Rule();
  rule->dustManReadCard(Staff(kCardCleaner, "7001"), room);
  // Without the right there is no bill read and no clear-out.
  EXPECT_EQ(OpCodes(), (std::vector<int>{15}));

  cloud.ClearRequests();
  auto cleaner = Staff(kCardCleaner, "7002");
  // Only the right differs from the first card, so the change in the calls below is due to it
  // alone.
  cleaner->PopedomvVlue = "6";
  rule = Rule();
  rule->dustManReadCard(cleaner, room);
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"清房发生异常！", "清台失败"}));
  // 30 reads the bills and 264 tries to clear the room. The refusal ends the run before 15, so the
  // room is not recorded as cleaned while its bill is still open.
  EXPECT_EQ(OpCodes(), (std::vector<int>{30, 264}));
}

}  // namespace
}  // namespace vdr::work
