// A staff card at a room-family terminal: the continuations of the waiting operation as
// one case table, the area passage, the find-technician key and the operator line.
#include <gmock/gmock.h>

#include "pkg/setup/setup.h"
#include "tests/vodaderav/work/room/room_bench.h"
#include "vodaderav/service/operating_dto.h"
#include "vodaderav/business/worker_dto.h"
#include "vodaderav/work/dispatch/smart_receive.h"
#include "vodaderav/work/rules/smart_room_control.h"

namespace vdr::work {
namespace {

using fakecloud::AnswerOperation;
using testing::KeyList;
using testing::Rows4;
using testing::SetShop;
using testing::ShowRule;
using testkit::FakeClockScope;
using testing::ShownBox;
using testing::Values;
using testing::VoiceOf;

class CardEntry : public testing::RoomBench {};

// What the continuation left: the reply's box (or none) and the stored context.
struct Outcome {
  std::optional<testing::Shown> box;
  std::optional<SmartOperate> context;
};

// One row is a waiting operation (key, contextCard, expiry, prepared values) and the staff card
// then read on top of it (staffCard, rights). The last two fields say what is answered and what
// stays stored.
struct Case {
  const char* name;
  int key;
  int contextCard;  // card type of the context (11: a wristband's)
  int staffCard;
  const char* rights;
  bool expired;
  std::function<void(SmartOperate&)> prepare;
  std::vector<std::string> rows;  // empty: no reply
  int contextKeyAfter;            // -1: context ended
};

// The card went to its own flow instead (whatever that answers).
const std::vector<std::string> kAfresh{"(afresh)"};

TEST_F(CardEntry, ContinuationsByValueCardAndExpiry) {
  // Builds a preparation step for bill B7 at version 3 and a transfer request holding the given
  // version. With 2 the bill has changed in the meantime and the transfer is broken off; with 3 it
  // goes on to the question.
  auto transfer = [](int version) {
    return [version](SmartOperate& op) {
      business::ReceiveDTO bill;
      bill.ID = "B7";
      bill.Version = 3;
      bill.HandbrandShowID = "A08";
      // Shown as 123.000000: the amount is rounded to a whole number and printed with six
      // decimals. The half tells rounding up from rounding to even, which would give 122.
      bill.ConsumeMoney = 122.5;
      service::ReceiveTransferReq req;
      req.OldReceive.ID = "B7";
      req.OldReceive.Version = version;
      op.AppendBusiness(kValueReceive, bill);
      op.AppendBusiness(kValueTransferReq, req);
    };
  };
  auto none = [](SmartOperate&) {};
  // The number in a name is the key the operation waits with. A refusal may end the operation (53,
  // 17 technician) or keep it (13 without the right, 51 foreman), so the last column matters as
  // much as the text. Row 13 appears twice with the same card and right, differing only in expiry.
  const std::vector<Case> cases = {
      // (the context holds no clock here: the ending answers the broken-step box)
      {"13 foreman with the ending right ends the clock", 13, 2, 1, "6", false, none, {"操作异常！", "请重新刷卡！"}, 13},
      {"13 foreman without it is refused, context kept", 13, 2, 1, "", false, none,
       {"没有授权下钟权限", "请到【前台/钟房】处理！"}, 13},
      {"13 technician is not taken", 13, 2, 2, "", false, none, kAfresh, -1},
      {"13 expired foreman is handled afresh", 13, 2, 1, "6", true, none, kAfresh, -1},
      {"53 changed version", 53, 11, 1, "", false, transfer(2), {"操作异常！", "请重新刷卡！"}, -1},
      {"53 foreman asks to confirm", 53, 11, 1, "", false, transfer(3),
       {"【手牌A08】共消费:123.000000元", "确定转入【房间801】的订单吗?"}, 1},
      {"53 technician is refused", 53, 11, 2, "", false, transfer(3), {"转房授权失败！", "请刷接待卡/领班卡"}, -1},
      {"53 on a staff context is not taken", 53, 1, 1, "", false, transfer(3), kAfresh, -1},
      {"6 with no card type allowed", 6, 11, 1, "", false, none, {"转房授权失败！", "无效卡"}, -1},
      {"17 technician refused", 17, 2, 2, "", false, none, {"加钟授权失败！", "请刷接待卡/领班卡"}, -1},
      {"17 foreman without the stored item", 17, 2, 1, "", false, none, {"操作异常！", "请重新刷卡！"}, 17},
      {"43 cleaner is handled afresh", 43, 11, 3, "", false, none, kAfresh, -1},
      {"48 foreman on a wristband without bill is not taken", 48, 11, 1, "", false, none, kAfresh, -1},
      // (its box is replaced by the technician's own answer)
      {"51 technician: box, then afresh", 51, 11, 2, "", false, none, kAfresh, -1},
      {"51 foreman without the reservation right", 51, 11, 1, "666666666", false, none,
       {"", "您没有处理预约权限,请前台处理!"}, 51},
      {"value 24 has no continuation", 24, 1, 1, "", false, none, kAfresh, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous row left, as several rows expect no stored operation at the end.
    OperateMap.Clear();
    auto worker = Card(c.staffCard, "0012", c.rights);
    auto card = c.contextCard == kCardHandBrand ? BandCard() : initWorkerCard(Staff(c.contextCard));
    auto op = Live(c.key, card, c.expired ? std::chrono::seconds(0) : std::chrono::seconds(16));
    // Acts on the local operation after it was stored, without another save: the test relies on
    // values added by AppendBusiness reaching the stored one.
    c.prepare(op);
    // The lifetime was 0 seconds, so one second more puts the expiry clearly in the past.
    if (c.expired) Advance(std::chrono::seconds(1));
    auto rule = Rule();
    auto reply = rule->ReadCard(5, "K0012");
    // kAfresh is a marker, not a text of any box: such rows are judged by the stored operation
    // alone, and their last column is not compared.
    if (c.rows == kAfresh) {
      // The waiting context is gone; a context now stored is the new card's.
      if (auto stored = getOperate(5)) {
        ASSERT_TRUE(stored->Card && stored->Card->Worker);
        EXPECT_EQ(stored->Card->Worker->ID, "0012");
        // Compares the card objects: even if a new operation is stored, it must not hold the card
        // of the waiting one.
        EXPECT_NE(stored->Card, card);
      }
      continue;
    }
    if (c.rows.empty()) {
      EXPECT_FALSE(reply);
    } else {
      ASSERT_TRUE(reply);
      EXPECT_EQ(ShownBox(*reply).Rows, Rows4(c.rows));
    }
    auto stored = getOperate(5);
    if (c.contextKeyAfter < 0) {
      EXPECT_FALSE(stored);
    } else {
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->WorkKeyValue, c.contextKeyAfter);
    }
  }
}

TEST_F(CardEntry, TransferConfirmationKeysAndOperator) {
  Card(kCardFloorManager, "0012");
  auto op = Live(kKeyTransferAuthorise, BandCard());
  business::ReceiveDTO bill;
  bill.ID = "B7";
  bill.HandbrandShowID = "A08";
  bill.ConsumeMoney = 122.5;
  bill.Memorandum = "VIP";
  service::ReceiveTransferReq req;
  // Neither version is set here, so bill and request agree by default and the version check
  // passes.
  req.OldReceive.ID = "B7";
  op.AppendBusiness(kValueReceive, bill);
  op.AppendBusiness(kValueTransferReq, req);
  auto reply = Rule()->ReadCard(5, "K0012");
  ASSERT_TRUE(reply);
  auto shown = ShownBox(*reply);
  // The remark takes a row of its own between amount and question; without one, as in the table
  // above, the question moves up to the second row.
  EXPECT_EQ(shown.Rows, Rows4({"【手牌A08】共消费:123.000000元", "备注:VIP", "确定转入【房间801】的订单吗?"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"取消", 127}, {"确认", 149}}));
  EXPECT_EQ(shown.Prompt, kPromptSwipe);
  // The request is completed with the job number of the card just read, 0012, and stored for the
  // confirmation key.
  EXPECT_EQ(getOperate(5)->TakeOutBusinessAs<service::ReceiveTransferReq>(kValueTransferReq)->UserID, "0012");
}

TEST_F(CardEntry, ChangeRoomAuthorisationByParameter) {
  Card(kCardTechnician, "0013");
  // The parameter decides which staff may authorise: the table's row for key 6 refuses a foreman,
  // while here even a technician passes.
  SetShop({{"AllowTypeForChangedHandbrand", 1}});
  auto op = Live(kKeyChangeRoomAuthorise, BandCard());
  // Allowed, but the wristband's bill is gone: the context stays.
  auto reply = Rule()->ReadCard(5, "K0013");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"操作异常！", "请重新刷卡！"}));
  ASSERT_TRUE(getOperate(5));
  business::ReceiveDTO bill;
  bill.ID = "B7";
  bill.RoomShowID = "802";
  bill.HandbrandShowID = "A08";
  // Added to the same operation the failed reading left stored, so the second reading of the card
  // finds the bill.
  op.AppendBusiness(kValueReceive, bill);
  reply = Rule()->ReadCard(5, "K0013");
  ASSERT_TRUE(reply);
  EXPECT_EQ(ShownBox(*reply).Keys, (KeyList{{"取消", 127}, {"确认", 7}}));
  auto stored = getOperate(5);
  // The operation remains the guest's: its card is still the wristband, and the technician is only
  // attached as the worker.
  EXPECT_EQ(stored->Card->CardType, kCardHandBrand);
  EXPECT_EQ(stored->Card->Worker->ID, "0013");
}

TEST_F(CardEntry, CancelCallAsksTheCloudAndEnds) {
  Card(kCardCleaner, "0014");
  AnswerOperation(cloud, 152, 200, 200, "[]");
  Live(kKeyCancelCall, initAnyCard(), std::chrono::seconds(6));
  auto reply = Rule()->ReadCard(5, "K0014");
  // Operation 152 lists the calls of the room. An empty list ends the matter without asking the
  // cloud to cancel anything.
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"房间没有进行呼叫,不需要取消!", ""}));
  EXPECT_FALSE(getOperate(5));

  AnswerOperation(cloud, 152, 200, 200, R"([{"id":"C1","roomId":"R1"}])");
  AnswerOperation(cloud, 151, 200, 200, "");
  send::SmartControlCmd control;
  SetRoomControlSource([&](const std::string&, int) { return std::optional(control); });
  // The first card ended its operation, so the second half needs one of its own.
  Live(kKeyCancelCall, initAnyCard(), std::chrono::seconds(6));
  reply = Rule()->ReadCard(5, "K0014");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"", "房间呼叫已结束!"}));
  EXPECT_EQ(VoiceOf(*reply), 20);
  EXPECT_TRUE(reply->IsSendSmartControl);
  // Counts over both halves: the single 151 belongs to the second card, so the empty list caused
  // none. It is sent in the name of the card's holder.
  ASSERT_EQ(Ops(151).size(), 1u);
  EXPECT_EQ(Ops(151)[0].operatorId, "A0014");
  EXPECT_FALSE(getOperate(5));
}

TEST_F(CardEntry, WaitingForTheForemanGivesHisMenu) {
  Card(kCardFloorManager, "0012");
  auto op = Live(kKeyWaitMinister, BandCard());
  op.Receive = std::make_shared<ReceiveInfo>(ReceiveInfo{"B1", "R1", "801", "H8", "A08", 0, ""});
  // Needed because Receive was set after Live; the bill has to be in the stored operation to be
  // carried over.
  saveOperate(op);
  auto reply = Rule()->ReadCard(5, "K0012");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->SendType, send::kSendCardEnable);
  auto stored = getOperate(5);
  // The waiting operation becomes the foreman's: main key and his card, but still the guest's bill
  // B1.
  EXPECT_EQ(stored->WorkKeyValue, kKeyMain);
  EXPECT_EQ(stored->Card->CardType, kCardFloorManager);
  EXPECT_EQ(stored->Receive->ReceiveID, "B1");
}

TEST_F(CardEntry, MainStateShowsScreenZeroAndHandsTheCardOn) {
  Card(kCardTechnician, "0013");
  // The technician has no clock and no next job.
  AnswerOperation(cloud, 31, 200, 200, "[]");
  AnswerOperation(cloud, 12, 200, 200, "{}");
  Live(kKeyMain, initAnyCard());
  // Drops earlier frames, so the check below sees only what reading the card sends.
  TakeSent();
  auto reply = Rule()->ReadCard(5, "K0013");
  // The screen frame goes out on the bus during the call, whereas the box is only returned as the
  // reply.
  EXPECT_THAT(TakeSent(), ::testing::ElementsAre("38 03 00 00 00 00 00 00"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"【工号0013】钟房没有安排"}));
  EXPECT_FALSE(getOperate(5));
}

TEST_F(CardEntry, FindTechnicianWithinFifteenSecondsAndAfter) {
  SetShop({{"IsReadCardAndPressMenu", true}});
  Card(kCardTechnician, "0013");
  AnswerOperation(cloud, 31, 200, 200, "[]");
  AnswerOperation(cloud, 12, 200, 200, "{}");
  Live(kKeyCancelCall, initAnyCard());  // replaced by the search
  TakeSent();
  ReceiveCmd(InboundCommand{78, 5, Values(events::SelectCommand{0})});
  // Taken before the comparison, because BoxFrames empties the list and sends the expected box
  // over the same queue.
  auto sent = TakeSent();
  EXPECT_EQ(sent, BoxFrames(kPromptSwipe, {"查找技师请刷员工卡授权.."}, {{"确认", 126}}, 15));
  auto op = getOperate(5);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->WorkKeyValue, kKeyFindWorker);
  // The search is not bound to a room, which matters for the expired case below.
  EXPECT_FALSE(op->Room);

  // The search still holds after the full 15 seconds the box is shown, and the card is answered
  // with a frame instead of a box.
  Advance(std::chrono::seconds(15));
  ReceiveCardID(5, "K0013");
  EXPECT_THAT(TakeSent(), ::testing::ElementsAre("6D 02 02 00 00 00 00 00"));
  EXPECT_FALSE(getOperate(5));

  // 20 s later the search has expired: the card is handled afresh in the terminal's room.
  ReceiveCmd(InboundCommand{78, 5, Values(events::SelectCommand{0})});
  TakeSent();
  Advance(std::chrono::seconds(20));
  testkit::LogCapture logs;
  ReceiveCardID(5, "K0013");
  auto fresh = TakeSent();
  EXPECT_EQ(fresh, BoxFrames(kPromptWarning, {"【工号0013】钟房没有安排"}));
  EXPECT_FALSE(getOperate(5));
  // The expired search had no room; a setting error in the log would mean that its missing room
  // was used instead of the terminal's.
  EXPECT_FALSE(logs.Contains("设置错误"));

  SetShop({{"IsReadCardAndPressMenu", false}});
  auto reply = Rule()->ReceiveCommand(InboundCommand{78, 5, Values(events::SelectCommand{0})});
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"系统不允许查找技师"}));
}

TEST_F(CardEntry, AreaTerminal) {
  Terminal(5, kKindArea, "R1");
  Card(kCardFloorManager, "0012");
  Card(kCardCleaner, "0014");
  // Without a room type: the box, no context.
  auto reply = Rule(kKindArea)->ReadCard(5, "K0012");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"区域设备未设置关联类型"}));
  EXPECT_FALSE(getOperate(5));

  // Works on a copy of the terminal's record, so it has to be stored back before the room type
  // counts.
  auto smart = *data::GetSmartByAddress(5);
  smart.RoomTypeID = "T1";
  data::CanSmartMap.Store(smart.Address, smart);
  TakeSent();
  ReceiveCardID(5, "K0012");
  EXPECT_THAT(TakeSent(), ::testing::ElementsAre("6D 02 03 00 00 00 00 00"));
  auto op = getOperate(5);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->WorkKeyValue, kKeyAreaRoomNumber);
  // An exact comparison is possible because the tests move the clock themselves through Advance.
  EXPECT_EQ(op->expiredTime, clock::Now() + std::chrono::seconds(16));
  EXPECT_TRUE(Ops().empty());

  // Clears the foreman's operation; otherwise the check that a cleaner's card stores nothing would
  // find his.
  OperateMap.Clear();
  ReceiveCardID(5, "K0014");
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_FALSE(getOperate(5));
}

TEST_F(CardEntry, UnknownRoomIsRefusedByTheLookup) {
  Terminal(5, kKindRoom, "R404");
  Card(kCardTechnician, "0013");
  TakeSent();
  // Goes through the full card entry rather than Rule(), so that the terminal's room R404 is
  // really looked up.
  ReceiveCardID(5, "K0013");
  auto sent = TakeSent();
  EXPECT_EQ(sent, BoxFrames(kPromptWarning, {"设备房号设置错误！"}));
}

TEST_F(CardEntry, OperatorLineOnlyWithShowLog) {
  testkit::LogCapture logs;
  setup::Config.ShowLog = true;
  ShowLog({5, "派工", "0012", "x"});
  ShowLog({5, "点钟", "0012", ""});
  // The setting is global: switching it off tests the silent case and keeps operator lines out of
  // later tests.
  setup::Config.ShowLog = false;
  ShowLog({5, "选钟", "0012", "y"});
  EXPECT_TRUE(logs.Contains("设备: 5  设备操作: 派工  操作人:0012  [x]"));
  EXPECT_TRUE(logs.Contains("设备: 5  设备操作: 点钟  操作人:0012"));
  // Without a detail text the brackets are left out as well.
  EXPECT_FALSE(logs.Contains("点钟  操作人:0012  ["));
  EXPECT_FALSE(logs.Contains("选钟"));
}

}  // namespace
}  // namespace vdr::work
