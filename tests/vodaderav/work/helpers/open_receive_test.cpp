// Opening bills and the wristband groups against the fake cloud.
#include "vodaderav/work/helpers/open_receive.h"

#include <condition_variable>
#include <mutex>

#include "tests/vodaderav/work/helpers/workflow_bench.h"
#include "vodaderav/work/rules/smart_room_control.h"

namespace vdr::work {
namespace {

using namespace testing::bench_names;
using testing::json;

// Collects the room tasks that opening a bill raises, so a test can wait for them, and supplies
// the wristband and bill answers the cases share. Each test gets a new fixture, so no task carries
// over from another one.
class OpenReceiveTest : public testing::WorkflowBench {
 protected:
  void SetUp() override {
    WorkflowBench::SetUp();
    // Tasks are stored under mu and announced through cv, because Tasks() waits for them instead
    // of expecting them as soon as the opening returns.
    SetSmartTaskHandler([this](const ReceiveTaskMessage& m) {
      std::lock_guard lock(mu);
      tasks.push_back(m);
      cv.notify_all();
    });
    // Wristband H1 with the printed number 12. It is held by shared pointer, so a test can check
    // that a context keeps this very object and not merely an equal one.
    band = std::make_shared<HandBrand>(HandBrand{"H1", "12", "", "男"});
  }
  // Waits (really) for `n` room tasks.
  std::vector<ReceiveTaskMessage> Tasks(std::size_t n) {
    // The wait gives up after five seconds even with fewer than n tasks, so callers check the size
    // of the returned list. The copy is made while the lock is still held.
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return tasks.size() >= n; });
    return tasks;
  }
  // Answer text for a bill read. An empty id gives an empty list, meaning the wristband has no
  // bill. The bill's own wristband number is "SH1" for H1, not 12, so a box that shows 12 took it
  // from the wristband passed in.
  static std::string Bills(const std::string& id, const std::string& group, const std::string& band = "H1") {
    if (id.empty()) return "[]";
    return json::array({{{"id", id}, {"groupId", group}, {"handbrandId", band}, {"handbrandShowId", "S" + band},
                         {"roomId", "R7"}, {"roomShowId", "107"}}})
        .dump();
  }

  std::shared_ptr<HandBrand> band;
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu, as the handler appends to it while a test may be waiting.
  std::vector<ReceiveTaskMessage> tasks;
};

TEST_F(OpenReceiveTest, AHeldBillIsNeverOpenedAgain) {
  auto op = Context(Staff(kCardSmallItem));
  // Even an empty ReceiveInfo counts as a held bill: the presence of the pointer decides, not the
  // bill id inside it. The refusal comes before anything is sent to the cloud.
  op.Receive = std::make_shared<ReceiveInfo>();
  auto reply = openReceive(5, op.Card->Worker, "", "", band, op);
  EXPECT_EQ(ShownBox(reply).Rows, Rows4({"手牌[12]已经开过单,不允许重复操作!"}));
  EXPECT_EQ(ShownBox(reply).Prompt, kPromptWarning);
  EXPECT_TRUE(Ops(0).empty());
}

TEST_F(OpenReceiveTest, SmallItemWorkerWithoutPermissionGetsThePlainBox) {
  AnswerOperation(cloud, 0, 200, 200, "B9");
  auto worker = Staff(kCardSmallItem);
  // The context starts with the wristband's card although a worker opens the bill; the checks on
  // the stored card below depend on this.
  auto op = NewOperate(5, room, initHandBrandCard(band));
  auto reply = openReceive(5, worker, "J1", "D1", band, op);
  auto box = ShownBox(reply);
  EXPECT_EQ(box.Prompt, kPromptWarning);
  EXPECT_EQ(box.Rows, Rows4({"开房成功 【手牌12】"}));
  EXPECT_EQ(box.Seconds, 10);
  EXPECT_EQ(VoiceOf(reply), kVoiceSuccess);
  // The operation's context is changed in place, so the caller's copy shows the new key as well as
  // the stored one.
  EXPECT_EQ(op.WorkKeyValue, kWorkKeyCleared);

  auto sent = Ops(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Value(sent[0])["roomId"], "R1");
  EXPECT_EQ(Value(sent[0])["handbrandId"], "H1");
  EXPECT_EQ(Value(sent[0])["groupId"], "J1");
  EXPECT_EQ(Value(sent[0])["destineId"], "D1");
  EXPECT_EQ(sent[0].operatorId, "A000123");

  // Stored with the bill and the worker's card.
  auto stored = getOperate(5);
  ASSERT_TRUE(stored && stored->Receive && stored->Card);
  EXPECT_EQ(stored->Receive->ReceiveID, "B9");
  EXPECT_EQ(stored->Receive->RoomShowID, "101");
  EXPECT_EQ(stored->Receive->HandBrandShowID, "12");
  EXPECT_EQ(stored->Receive->JoinID, "J1");
  // Opening with a worker replaces the wristband's card by the worker's, so the stored card no
  // longer has a HandBrand.
  EXPECT_EQ(stored->Card->CardType, kCardSmallItem);
  EXPECT_EQ(stored->Card->Worker, worker);
  EXPECT_FALSE(stored->Card->HandBrand);
  EXPECT_EQ(stored->WorkKeyValue, kWorkKeyCleared);

  // The room task may arrive after openReceive has returned, so it is waited for.
  auto room_tasks = Tasks(1);
  ASSERT_EQ(room_tasks.size(), 1u);
  EXPECT_EQ(room_tasks[0].ExternalType, "开单");
  EXPECT_EQ(room_tasks[0].ReceiveId, "B9");
  EXPECT_EQ(room_tasks[0].RoomID, "R1");
}

TEST_F(OpenReceiveTest, ForemanGetsTheMenuScreen) {
  AnswerOperation(cloud, 0, 200, 200, "B9");
  auto op = Context(Staff(kCardFloorManager));
  // No wristband is given: the bill opens all the same and is stored with an empty HandBrandID.
  auto reply = openReceive(5, Staff(kCardFloorManager), "", "", nullptr, op);
  EXPECT_EQ(reply.SendType, send::kSendCardEnable);
  EXPECT_EQ(VoiceOf(reply), kVoiceSuccess);
  EXPECT_EQ(op.WorkKeyValue, kWorkKeyMain);
  EXPECT_EQ(getOperate(5)->Receive->HandBrandID, "");
  EXPECT_EQ(Tasks(1).size(), 1u);

  // A small-item worker with permission "6" gets the menu too.
  AnswerOperation(cloud, 0, 200, 200, "B10");
  auto small = Staff(kCardSmallItem);
  small->PopedomvVlue = "6";
  // A context that holds a bill is refused, so the second worker starts from a new one. Permission
  // "6" is then the only difference from the small-item worker who got the plain box.
  op = Context(small);
  EXPECT_EQ(openReceive(5, small, "", "", band, op).SendType, send::kSendCardEnable);
}

TEST_F(OpenReceiveTest, WithoutWorker) {
  AnswerOperation(cloud, 0, 200, 200, "B9");
  // Neither a room nor a worker: both ids go to the cloud as empty strings, and the box names the
  // wristband only.
  auto op = NewOperate(5, nullptr, initHandBrandCard(band));
  auto reply = openReceive(5, nullptr, "", "", band, op);
  EXPECT_EQ(ShownBox(reply).Rows, Rows4({"【手牌12】 开单成功!"}));
  EXPECT_EQ(VoiceOf(reply), kVoiceSuccess);
  EXPECT_EQ(Ops(0)[0].operatorId, "");
  EXPECT_EQ(Value(Ops(0)[0])["roomId"], "");
  EXPECT_EQ(getOperate(5)->Card->HandBrand, band);  // the wristband's card stays

  // With neither worker nor wristband the text loses its wristband prefix. A new address keeps
  // this case apart from the context stored for 5.
  op = NewOperate(6, room, nullptr);
  EXPECT_EQ(ShownBox(openReceive(6, nullptr, "", "", nullptr, op)).Rows, Rows4({"开单成功!"}));

  // On a refusal the box shows the cloud's text and nothing is kept: the caller's context gets no
  // bill, and address 7, not used before in this test, stays without a stored context.
  AnswerOperation(cloud, 0, 500, 200, "房间已占用");
  op = NewOperate(7, room, nullptr);
  reply = openReceive(7, nullptr, "", "", band, op);
  EXPECT_EQ(ShownBox(reply).Rows, Rows4({"房间已占用"}));
  EXPECT_FALSE(op.Receive);
  EXPECT_FALSE(getOperate(7));
}

TEST_F(OpenReceiveTest, WristbandAlreadyInTheGroupIsNotSentAgain) {
  auto op = NewOperate(5, nullptr, initHandBrandCard(band));
  // The fields are positional: bill B1, no room id or number, wristband H0 with number 10, seat 0,
  // group G1. The last one is what the swiped wristband's bill is compared with.
  op.Receive = std::make_shared<ReceiveInfo>(ReceiveInfo{"B1", "", "", "H0", "10", 0, "G1"});
  AnswerOperation(cloud, 30, 200, 200, Bills("B2", "G1"));
  auto box = ShownBox(disposeHandBrandJoinReceive(5, *band, op));
  EXPECT_EQ(box.Prompt, kPromptInfo);
  EXPECT_EQ(box.Rows, Rows4({"【手牌12】成功录入【团体:G1】", "", "", " 刷其他手牌可继续入团...."}));
  EXPECT_EQ(box.Keys, (KeyList{{"结束", 100}}));
  // The same bill in another group gives a warning instead of a success, since G2 is not the
  // context's G1.
  AnswerOperation(cloud, 30, 200, 200, Bills("B2", "G2"));
  box = ShownBox(disposeHandBrandJoinReceive(5, *band, op));
  EXPECT_EQ(box.Prompt, kPromptWarning);
  EXPECT_EQ(box.Rows[0], "【手牌12】已经录入过其他团体");
  // Covers both calls: whether the group matches or differs, a wristband already in a group causes
  // no join operation.
  EXPECT_TRUE(Ops(16).empty());
}

TEST_F(OpenReceiveTest, JoiningTheGroupSendsBillsOrTheWristband) {
  auto op = NewOperate(5, nullptr, initHandBrandCard(band));
  op.Receive = std::make_shared<ReceiveInfo>(ReceiveInfo{"B1", "", "", "H0", "10", 0, "G1"});
  saveOperate(op);
  AnswerOperation(cloud, 16, 200, 200, "G1");
  // The wristband has a bill without a group, so the join names bills: the context's B1 first,
  // then B2.
  AnswerOperation(cloud, 30, 200, 200, Bills("B2", ""));
  auto box = ShownBox(disposeHandBrandJoinReceive(5, *band, op));
  EXPECT_EQ(box.Rows, Rows4({"【手牌12】录入【团体:G1】成功", "", "", " 刷其他手牌可继续入团...."}));
  // json() is null, so no wristband ids may go along when both sides are named by their bills.
  EXPECT_EQ(Value(Ops(16)[0])["handBrandIds"], json());
  EXPECT_EQ(Value(Ops(16)[0])["receives"], json::parse(R"([{"id":"B1","version":0},{"id":"B2","version":0}])"));

  AnswerOperation(cloud, 30, 200, 200, Bills("", ""));  // a wristband without bill
  disposeHandBrandJoinReceive(5, *band, op);
  // Without a bill the wristband itself is named, and only the context's B1 remains in the bill
  // list. Index 1 is the second join, as the record grows over the test.
  EXPECT_EQ(Value(Ops(16)[1])["handBrandIds"], json::array({"H1"}));
  EXPECT_EQ(Value(Ops(16)[1])["receives"], json::parse(R"([{"id":"B1","version":0}])"));

  AnswerOperation(cloud, 16, 500, 200, "组团失败");
  box = ShownBox(disposeHandBrandJoinReceive(5, *band, op));
  EXPECT_EQ(box.Prompt, kPromptWarning);
  EXPECT_EQ(box.Rows, Rows4({"【手牌12】录入【团体:G1】失败", "", "", " 刷其他手牌可继续入团...."}));
  // A failed join leaves the stored group as it was, so further wristbands can still be tried
  // against G1.
  EXPECT_EQ(getOperate(5)->Receive->JoinID, "G1");
}

TEST_F(OpenReceiveTest, JoinIntoABillWithoutGroupStoresTheGroup) {
  auto op = NewOperate(5, nullptr, initHandBrandCard(band));
  // The bill has no group yet; the id comes from the cloud's answer to the join and must be
  // written back for the next swipe.
  op.Receive = std::make_shared<ReceiveInfo>(ReceiveInfo{"B1", "", "", "H0", "10", 0, ""});
  // A value unlike the other keys here, so it can be seen that storing the group keeps the pending
  // key along with the bill and the card.
  op.WorkKeyValue = 31;
  saveOperate(op);
  AnswerOperation(cloud, 30, 200, 200, Bills("", ""));
  AnswerOperation(cloud, 16, 200, 200, "G5");
  EXPECT_EQ(ShownBox(disposeHandBrandJoinReceive(5, *band, op)).Rows[0], "【手牌12】录入【团体:G5】成功");
  auto stored = getOperate(5);
  EXPECT_EQ(stored->Receive->JoinID, "G5");
  EXPECT_EQ(stored->Receive->ReceiveID, "B1");
  EXPECT_EQ(stored->WorkKeyValue, 31);
  EXPECT_EQ(stored->Card->HandBrand, band);

  // The group's next wristband, already in it, is recognised.
  auto next = getOperate(5);
  AnswerOperation(cloud, 30, 200, 200, Bills("B3", "G5", "H3"));
  HandBrand third{"H3", "13", "", ""};
  EXPECT_EQ(ShownBox(disposeHandBrandJoinReceive(5, third, *next)).Rows[0], "【手牌13】成功录入【团体:G5】");
}

TEST_F(OpenReceiveTest, ANewGroupSendsBothWristbands) {
  auto op = NewOperate(5, nullptr, initHandBrandCard(band));
  // There is no bill in this context. The earlier wristband H0 is kept as a business value, and
  // that is what turns the swipe of H1 into a new group.
  op.AppendBusiness(kValueFirstHandBrand, HandBrand{"H0", "10", "", ""});
  // Both have bills, still both go as wristband ids; then the first one's bill is the context's.
  ScriptOperation(cloud, 30, {fakecloud::Reply{200, OperationReplyText(200, 200, Bills("B2", ""))},
                              fakecloud::Reply{200, OperationReplyText(200, 200, Bills("B1", "G7", "H0"))}});
  AnswerOperation(cloud, 16, 200, 200, "G7");
  auto box = ShownBox(disposeHandBrandJoinReceive(5, *band, op));
  EXPECT_EQ(box.Rows[0], "【手牌12】录入【团体:G7】成功");
  // The order is first wristband, then the one just swiped.
  EXPECT_EQ(Value(Ops(16)[0])["handBrandIds"], json::array({"H0", "H1"}));
  EXPECT_EQ(Value(Ops(16)[0])["receives"], json());
  auto reads = Ops(30);
  ASSERT_EQ(reads.size(), 2u);
  // The scripted answers are used in order: B2 answers the read for H1, and B1 the read for H0.
  // Were the reads made the other way round, B2 would end up as the context's bill.
  EXPECT_EQ(Value(reads[1])["keyID"], "H0");
  auto stored = getOperate(5);
  ASSERT_TRUE(stored && stored->Receive);
  EXPECT_EQ(stored->Receive->ReceiveID, "B1");
  EXPECT_EQ(stored->Receive->JoinID, "G7");
  EXPECT_EQ(stored->Receive->HandBrandID, "H0");

  // Without the first wristband there is nothing to group.
  auto fresh = NewOperate(6, nullptr, initHandBrandCard(band));
  EXPECT_EQ(ShownBox(disposeHandBrandJoinReceive(6, *band, fresh)).Rows, Rows4({"操作异常！", "请重新刷卡！"}));
  // Still the one join from above: the context without a first wristband sent nothing.
  EXPECT_EQ(Ops(16).size(), 1u);
}

TEST_F(OpenReceiveTest, LeavingTheGroupAndDeletingTheBill) {
  auto op = NewOperate(5, nullptr, initHandBrandCard(band));
  AnswerOperation(cloud, 30, 200, 200, Bills("", ""));
  EXPECT_EQ(ShownBox(cancelHandBrandJoinReceive(5, *band, op)).Rows[0], "手牌还未开单！");
  EXPECT_EQ(ShownBox(cancelReceiveByHandBrand(5, *band, op)).Rows[0], "手牌还未开单！");
  // Now a bill exists but has no group, which gives leaving a message of its own.
  AnswerOperation(cloud, 30, 200, 200, Bills("B2", ""));
  EXPECT_EQ(ShownBox(cancelHandBrandJoinReceive(5, *band, op)).Rows[0], "手牌没有团体号！");

  AnswerOperation(cloud, 30, 200, 200, Bills("B2", "G1"));
  AnswerOperation(cloud, 17, 200, 200, "");
  auto box = ShownBox(cancelHandBrandJoinReceive(5, *band, op));
  EXPECT_EQ(box.Prompt, kPromptInfo);
  EXPECT_EQ(box.Rows, Rows4({"【手牌12】退出【团号:G1】, 操作成功", "", ""}));
  EXPECT_EQ(box.Keys, (KeyList{{"确认", 100}}));
  EXPECT_EQ(Value(Ops(17)[0])["handBrandIds"], json::array({"H1"}));
  EXPECT_EQ(Value(Ops(17)[0])["receives"], json::parse(R"([{"id":"B2","version":0}])"));
  // The cloud's text "x" does not appear in the box. A failure to leave shows the fixed wording
  // only, and its key changes from 100 to 127.
  AnswerOperation(cloud, 17, 500, 200, "x");
  box = ShownBox(cancelHandBrandJoinReceive(5, *band, op));
  EXPECT_EQ(box.Prompt, kPromptWarning);
  EXPECT_EQ(box.Rows, Rows4({"【手牌12】退出【团号:G1】, 操作失败", "", ""}));
  EXPECT_EQ(box.Keys, (KeyList{{"确认", 127}}));

  AnswerOperation(cloud, 18, 200, 200, "");
  EXPECT_EQ(ShownBox(cancelReceiveByHandBrand(5, *band, op)).Rows, Rows4({"【手牌12】, 删单操作成功", "", ""}));
  // Deleting differs from leaving here: the third row carries the cloud's reason.
  AnswerOperation(cloud, 18, 500, 200, "已结账");
  EXPECT_EQ(ShownBox(cancelReceiveByHandBrand(5, *band, op)).Rows, Rows4({"【手牌12】, 删单操作失败", "", "已结账"}));
  // Operation 18 still answers with its refusal, yet the box shows only the read's text, so a
  // failed bill read is reported in place of any delete result.
  AnswerOperation(cloud, 30, 500, 200, "读不到");
  EXPECT_EQ(ShownBox(cancelReceiveByHandBrand(5, *band, op)).Rows, Rows4({"读不到"}));
}

TEST_F(OpenReceiveTest, LastUseTime) {
  auto op = NewOperate(5, nullptr, initHandBrandCard(band));
  AnswerOperation(cloud, 19, 200, 200, "2024-03-02 21:07:00");
  // The full time is cut to month, day, hour and minute: "2024-03-02 21:07:00" is shown as "03-02
  // 21:07". The box has the warning prompt although the query succeeded.
  auto box = ShownBox(getHandBrandLastUseDateTime(5, *band, op));
  EXPECT_EQ(box.Prompt, kPromptWarning);
  EXPECT_EQ(box.Rows, Rows4({"【手牌12】,最后结账时间:03-02 21:07", "", ""}));
  AnswerOperation(cloud, 19, 500, 200, "查询失败");
  EXPECT_EQ(ShownBox(getHandBrandLastUseDateTime(5, *band, op)).Rows,
            Rows4({"【手牌12】, 查询账单操作失败", "", "查询失败"}));
  // No checkout time: the facade says so; a checkout in the first minute of a year is one.
  AnswerOperation(cloud, 19, 200, 200, "");
  EXPECT_EQ(ShownBox(getHandBrandLastUseDateTime(5, *band, op)).Rows, Rows4({"【手牌12】今天没有结账信息", "", ""}));
  AnswerOperation(cloud, 19, 200, 200, "2025-01-01 00:00:30");
  EXPECT_EQ(ShownBox(getHandBrandLastUseDateTime(5, *band, op)).Rows,
            Rows4({"【手牌12】,最后结账时间:01-01 00:00", "", ""}));
}

TEST_F(OpenReceiveTest, OverTimeAtTheLimitIsReported) {
  // The bench's clock reads 2024-03-03 14:05:09.
  business::ReceiveDTO noBand, atLimit, unreadable;
  // More than four hours old, but without a wristband it is passed over.
  noBand.Datetime = "2024-03-03 10:00:00";
  atLimit.HandbrandID = "H1";
  atLimit.HandbrandShowID = "12";
  // Exactly 60 minutes before the clock: 14:05:09 less 13:05:09. Reaching the limit already counts
  // as over time.
  atLimit.Datetime = "2024-03-03 13:05:09";
  unreadable.HandbrandID = "H2";
  unreadable.Datetime = "yesterday";
  // The bill to report comes last, so the one without a wristband and the one with an unreadable
  // time must be skipped, not end the search.
  auto [rows, found] = checkHandBrandOverTime(60, {noBand, unreadable, atLimit});
  EXPECT_TRUE(found);
  EXPECT_EQ(rows, (std::vector<std::string>{"【手牌12】使用已超过60分钟", "请到【前台/钟房】处理！"}));
  // One second earlier the age is 59 minutes 59 seconds, which is below the limit.
  clock_->Set(clock_->Now() - std::chrono::seconds(1));
  EXPECT_FALSE(checkHandBrandOverTime(60, {atLimit}).second);
  // A limit of 0 turns the check off. Taken as a number it would report this bill, whose age is
  // well above zero.
  EXPECT_FALSE(checkHandBrandOverTime(0, {atLimit}).second);
  EXPECT_TRUE(checkHandBrandOverTime(0, {atLimit}).first.empty());
}

}  // namespace
}  // namespace vdr::work
