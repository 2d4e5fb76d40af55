// The customer wristband at room terminals: the checks, the decision by bills, the area
// bill opening, the transfer request, the waiting staff operations and the number boxes.
#include <gmock/gmock.h>

#include "pkg/common/common.h"
#include "tests/vodaderav/work/wristband/wristband_bench.h"
#include "vodaderav/service/operating_dto.h"

namespace vdr::work {
namespace {

using namespace testing::bench_names;
using testing::json;

// Band 12 has the id H12 and is read as card W12. A test registers bills and shop settings, acts
// at terminal 5, then checks the box shown, the operation stored for the terminal and the
// operations the cloud recorded.
class RoomWristband : public testing::WristbandBench {
 protected:
  void SetUp() override {
    WristbandBench::SetUp();
    Band("H12", "12");
    SetShop({{"IsUseHandbrand", 2}, {"EnableHandBrandActivate", false}});
  }
  Reply Swipe(int64_t kind = kKindRoom, const std::string& card = "W12") { return Rule(kind)->ReadCard(5, card); }
  // One bill opened in the cloud, for room R1 and wristband H12, by `operatorId`.
  void ExpectOpenedBy(const std::string& operatorId) {
    // Code 0 opens a bill. A failed ASSERT here leaves only this helper, not the calling test,
    // which goes on with its own checks.
    auto sent = Ops(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Value(sent[0])["roomId"], "R1");
    EXPECT_EQ(Value(sent[0])["handbrandId"], "H12");
    EXPECT_EQ(sent[0].operatorId, operatorId);
  }
};

// An unregistered card, the shop setting and the activation each refuse on their own, before
// operation 30 reads any bills.
TEST_F(RoomWristband, ChecksBeforeAnyBillRead) {
  auto reply = Swipe(kKindRoom, "W99");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"卡号【W99】没有注册，请检查"}));
  EXPECT_EQ(VoiceOf(*reply), 12);

  SetShop({{"IsUseHandbrand", 0}});
  EXPECT_EQ(ShownBox(*Swipe()).Rows, Rows4({"系统设置:不允许使用手牌!"}));
  EXPECT_TRUE(Ops(kReadBills).empty());

  SetShop({{"IsUseHandbrand", 1}, {"EnableHandBrandActivate", true}});
  // The activation answer decides: 0 means the band has not been handed out yet, -1 is reported as
  // bad data. Both end the swipe.
  cloud.SetJSON("GET", "/api/k7/receive/handbrand/activated", fakecloud::EnvelopeText(200, "0"));
  EXPECT_EQ(ShownBox(*Swipe()).Rows, Rows4({"手牌未激活, 请先发牌"}));
  cloud.SetJSON("GET", "/api/k7/receive/handbrand/activated", fakecloud::EnvelopeText(200, "-1"));
  EXPECT_EQ(ShownBox(*Swipe()).Rows, Rows4({"手牌数据错误！重启服务尝试"}));
  EXPECT_TRUE(Ops(kReadBills).empty());
  // None of the four refusals may leave an operation at terminal 5, or the next card could be
  // taken as its continuation.
  EXPECT_FALSE(getOperate(5));
}

// Bill B1 of band H12 lies in R1, the terminal's own room, so nothing has to be opened or moved
// and the flow stops at kKeyWaitMinister for a foreman's card.
TEST_F(RoomWristband, OneBillHereIsVerifiedForTheForeman) {
  Bills("HandBrandId", "H12", json::array({Bill("B1", "H12", "R1", "801")}));
  auto reply = Swipe();
  auto box = ShownBox(*reply);
  EXPECT_EQ(box.Prompt, kPromptSwipe);
  EXPECT_EQ(box.Rows, Rows4({"【手牌12】验证成功", "刷领班卡操作.."}));
  EXPECT_EQ(box.Keys, (KeyList{{"取消", 127}}));
  EXPECT_EQ(box.Seconds, 15);
  auto stored = getOperate(5);
  ASSERT_TRUE(stored && stored->Receive);
  EXPECT_EQ(stored->WorkKeyValue, kKeyWaitMinister);
  EXPECT_EQ(stored->Card->CardType, kCardHandBrand);
  EXPECT_EQ(stored->Receive->ReceiveID, "B1");
  // The bills are read at the band's swipe, before any staff card, so the operator id is empty.
  EXPECT_EQ(Ops(kReadBills)[0].operatorId, "");
}

// No bills are registered, so the bench answers the reads with an empty list and the flow asks
// before it opens one. Key 1 confirms, 127 cancels.
TEST_F(RoomWristband, NoBillOpensAfterTheQuestion) {
  SetShop({{"IsThermaeRoomOpenReceive", true}, {"IsAllowBillWithoutClear", true}});
  auto box = ShownBox(*Swipe());
  EXPECT_EQ(box.Rows[1], "确定要开单吗?");
  EXPECT_EQ(box.Keys, (KeyList{{"取消", 127}, {"确认", 1}}));
  ASSERT_EQ(getOperate(5)->WorkKeyValue, kKeyBoxOpen);

  // Two steps follow the confirmation: code 0 returns the id B9, then the bill is read by
  // ReceiveId B9. Both answers have to be in place before the key is pressed.
  AnswerOperation(cloud, 0, 200, 200, "B9");
  Bills("ReceiveId", "B9", json::array({Bill("B9", "H12", "R1", "801")}));
  // A copy, so it stays intact while the confirmation stores a new operation for the terminal.
  auto op = *getOperate(5);
  auto reply = Rule()->ReceiveReminderBox(5, 1, op);
  ASSERT_TRUE(reply);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"【手牌12】开单成功", "刷领班卡操作.."}));
  EXPECT_EQ(VoiceOf(*reply), kVoiceSuccess);
  ExpectOpenedBy("");
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyWaitMinister);
  // The task arrives from the pool, so Tasks(1) waits up to five seconds for it before the first
  // element is used.
  EXPECT_EQ(Tasks(1)[0].ExternalType, "开单");

  // Answers other than the dialog's, or at another value, do nothing.
  op = *getOperate(5);
  // The operation now stands at kKeyWaitMinister, so the same key 1 finds no question to answer
  // and must not open a second bill.
  EXPECT_FALSE(Rule()->ReceiveReminderBox(5, 1, op));
  EXPECT_EQ(Ops(0).size(), 1u);
}

// With IsNeedMinisterAfterHandBrand the confirmed bill waits for a floor manager's card
// (value 43), which opens it for the wristband as that manager.
TEST_F(RoomWristband, AConfirmedBillOpensWithTheFloorManagersCard) {
  SetShop({{"IsThermaeRoomOpenReceive", true}, {"IsAllowBillWithoutClear", true}, {"IsNeedMinisterAfterHandBrand", true}});
  ASSERT_EQ(ShownBox(*Swipe()).Rows[1], "确定要开单吗?");
  auto op = *getOperate(5);
  auto box = ShownBox(*Rule()->ReceiveReminderBox(5, 1, op));
  EXPECT_EQ(box.Rows, Rows4({"请刷领班卡继续开单"}));
  EXPECT_EQ(box.Prompt, kPromptSwipe);
  EXPECT_EQ(box.Keys, (KeyList{{"取消", 127}}));
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyOpenBillAuthorise);
  // Confirming only moves the operation on to kKeyOpenBillAuthorise; no bill exists until the
  // manager's card is read.
  EXPECT_TRUE(Ops(0).empty());

  Card(kCardFloorManager, "0012");
  // No bill is registered under ReceiveId B9 in this test, so a read would return an empty list.
  // The stored bill can only take B9 from this answer and H12 from the band swiped earlier.
  AnswerOperation(cloud, 0, 200, 200, "B9");
  Advance(std::chrono::seconds(10));  // within the 11 s the question waits
  auto reply = Swipe(kKindRoom, "K0012");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->SendType, send::kSendCardEnable);
  EXPECT_EQ(VoiceOf(*reply), kVoiceSuccess);
  // The manager's card K0012 gives the operator A0012, where the plain confirmation sends an empty
  // operator id.
  ExpectOpenedBy("A0012");
  auto stored = getOperate(5);
  ASSERT_TRUE(stored && stored->Receive);
  EXPECT_EQ(stored->Receive->ReceiveID, "B9");
  EXPECT_EQ(stored->Receive->HandBrandID, "H12");
  EXPECT_EQ(stored->Card->CardType, kCardFloorManager);
  // No kKeyWaitMinister step follows, because the manager's card has already been read.
  EXPECT_EQ(stored->WorkKeyValue, kKeyMain);
  EXPECT_EQ(Tasks(1)[0].ExternalType, "开单");
}

// Band H12 has no bill of its own; the refusal comes from the read by RoomId, which finds B5 of
// band H7 in R1.
TEST_F(RoomWristband, OneBillPerRoomRefusesASecondWristband) {
  SetShop({{"IsUseHandbrand", 1}, {"IsThermaeRoomOpenReceive", true}});
  Bills("RoomId", "R1", json::array({Bill("B5", "H7", "R1", "801")}));
  EXPECT_EQ(ShownBox(*Swipe()).Rows, Rows4({"【房间801】已有其它手牌开单", "不能再用此手牌开单"}));
  EXPECT_FALSE(getOperate(5));
  // A hall terminal may hold several wristband bills.
  SetShop({{"IsAllowBillWithoutClear", true}});
  EXPECT_EQ(ShownBox(*Swipe(kKindRoom7)).Rows[1], "确定要开单吗?");
}

// With IsUseHandbrand 3 a swipe prepares the transfer of the band's bill BW in R2 into the room's
// bill B in R1. The request is kept with the operation until the foreman's card arrives.
TEST_F(RoomWristband, TransferModeAsksForTheForeman) {
  SetShop({{"IsUseHandbrand", 3}});
  auto bill = Bill("BW", "H12", "R2", "802");
  // Versions 4 and 2 differ so that mixing up the old and the new bill would show in the request.
  bill["version"] = 4;
  bill["consumes"] = json::array({{{"id", "L1"}}, {{"id", "L2"}}});
  Bills("HandBrandId", "H12", json::array({bill}));
  auto roomBill = Bill("B", "H3", "R1", "801");
  roomBill["version"] = 2;
  Bills("RoomId", "R1", json::array({roomBill}));
  auto box = ShownBox(*Swipe());
  EXPECT_EQ(box.Rows, Rows4({"【手牌12】账单转到【房间801】", "", " 请刷领班卡继续.."}));
  // The confirm key of this box is 126, not the 1 of the opening question.
  EXPECT_EQ(box.Keys, (KeyList{{"确认", 126}}));
  auto stored = getOperate(5);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->WorkKeyValue, kKeyTransferAuthorise);
  auto req = stored->TakeOutBusinessAs<service::ReceiveTransferReq>(kValueTransferReq);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->OldReceive.ID, "BW");
  EXPECT_EQ(req->OldReceive.Version, 4);
  EXPECT_EQ(req->NewReceive.ID, "B");
  EXPECT_EQ(req->NewReceive.Version, 2);
  EXPECT_EQ(req->ConsumeIDs, (std::vector<std::string>{"L1", "L2"}));
  EXPECT_EQ(req->ShopID, common::CurShopID());
  EXPECT_EQ(req->RoomID, "R1");
  // This is the band of the receiving bill B, not the swiped H12.
  EXPECT_EQ(req->HandBrandID, "H3");

  // Without lines there is nothing to transfer; two room bills refuse.
  OperateMap.Clear();
  // Only the lines are removed and the single room bill stays, so the refusal can come from the
  // empty consumes alone.
  bill["consumes"] = json::array();
  Bills("HandBrandId", "H12", json::array({bill}));
  EXPECT_EQ(ShownBox(*Swipe()).Rows, Rows4({"手牌12 没有消费信息", "", "无需进行转单操作"}));
  bill["consumes"] = json::array({{{"id", "L1"}}});
  Bills("HandBrandId", "H12", json::array({bill}));
  // The lines are back, but with two bills in R1 the target is no longer unique.
  Bills("RoomId", "R1", json::array({roomBill, roomBill}));
  EXPECT_EQ(ShownBox(*Swipe()).Rows, Rows4({"房间801 存在多笔接待单", "", "无法转单操作，请到前台处理！"}));
  EXPECT_FALSE(getOperate(5));
}

// An empty roomId does not count as a room change: the bill merely gets its first room, so
// IsSmartChangeRoom false does not stop it. An authorising card is still asked for.
TEST_F(RoomWristband, ABillWithoutRoomMovesHereEvenWithoutRoomChange) {
  SetShop({{"IsSmartChangeRoom", false}, {"AllowTypeForChangedHandbrand", 2}});
  Bills("HandBrandId", "H12", json::array({Bill("B1", "H12", "", "")}));
  auto box = ShownBox(*Swipe());
  EXPECT_EQ(box.Rows, Rows4({"转房请刷授权卡.."}));
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyChangeRoomAuthorise);
  OperateMap.Clear();
  // The same bill with a room, R2, would really change rooms, and the setting refuses that.
  Bills("HandBrandId", "H12", json::array({Bill("B1", "H12", "R2", "802")}));
  EXPECT_EQ(ShownBox(*Swipe()).Rows, Rows4({"系统不允许进行换房操作"}));
}

TEST_F(RoomWristband, AreaTerminalOpensForTheChosenRoomAlsoAfterExpiry) {
  // The terminal's own room is R1 and the chosen one R2, so the roomId sent tells which of the two
  // was used.
  Terminal(5, kKindArea, "R1");
  auto manager = Card(kCardFloorManager, "0012");
  // A copy, so that the new id does not alter the bench's shared room.
  auto chosen = std::make_shared<service::RoomInfo>(*room);
  chosen->ID = "R2";
  chosen->ShowID = "802";
  auto op = NewOperate(5, chosen, initWorkerCard(manager));
  op.WorkKeyValue = kKeyAreaWaitHandBrand;
  saveOperate(op);
  // Thirty seconds later the chosen room must still count; falling back to the terminal's room
  // would send R1.
  Advance(std::chrono::seconds(30));
  AnswerOperation(cloud, 0, 200, 200, "B9");
  Bills("ReceiveId", "B9", json::array({Bill("B9", "H12", "R2", "802")}));
  auto reply = Swipe(kKindArea);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"【手牌12】开单成功", "刷领班卡操作.."}));
  EXPECT_EQ(Value(Ops(0)[0])["roomId"], "R2");
  auto stored = getOperate(5);
  EXPECT_EQ(stored->Room->ID, "R2");
  EXPECT_EQ(stored->WorkKeyValue, kKeyWaitMinister);

  // The new bill cannot be read back: nothing is kept.
  OperateMap.Clear();
  op.SetWorkerUseExpired(kKeyAreaWaitHandBrand, std::chrono::seconds(16));
  saveOperate(op);
  // Code 0 still answers B9, but the read by ReceiveId now returns an empty list, so the swipe
  // ends in an error box although the opening itself succeeded.
  Bills("ReceiveId", "B9", json::array());
  EXPECT_EQ(ShownBox(*Swipe(kKindArea)).Rows, Rows4({"访问服务器故障！"}));
  EXPECT_FALSE(getOperate(5));
}

TEST_F(RoomWristband, AContextWithoutRoomEndsAndTheTerminalsRoomIsUsed) {
  // The find-technician context holds no room.
  auto op = NewOperate(5, nullptr, initWorkerCard(Card(kCardFloorManager, "0012")));
  // No time passes before the swipe, so it is the missing room, not its age, that ends this
  // operation.
  op.SetWorkerUseExpired(kKeyFindWorker, std::chrono::seconds(15));
  saveOperate(op);
  Bills("HandBrandId", "H12", json::array({Bill("B1", "H12", "R1", "801")}));
  auto reply = Swipe();
  EXPECT_EQ(ShownBox(*reply).Rows[0], "【手牌12】验证成功");
  auto stored = getOperate(5);
  // R1 comes from the terminal, and the card type below shows that the manager's operation was
  // replaced, not continued.
  ASSERT_TRUE(stored && stored->Room);
  EXPECT_EQ(stored->Room->ID, "R1");
  EXPECT_EQ(stored->Card->CardType, kCardHandBrand);
}

// The stored card stays the manager's while the bill comes from the band. That B1 lies in R2 and
// the terminal in R1 does not matter at this waiting value.
TEST_F(RoomWristband, WaitingForemanTakesTheWristbandsBill) {
  auto manager = Card(kCardFloorManager, "0012");
  Live(kKeyWaitHandBrand, initWorkerCard(manager));
  Bills("HandBrandId", "H12", json::array({Bill("B1", "H12", "R2", "802")}));
  auto reply = Swipe();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->SendType, send::kSendCardEnable);
  auto stored = getOperate(5);
  EXPECT_EQ(stored->WorkKeyValue, kKeyMain);
  EXPECT_EQ(stored->Receive->ReceiveID, "B1");
  EXPECT_EQ(stored->Card->Worker->ID, "0012");

  // An unknown card is answered, not handled afresh.
  Live(kKeyWaitHandBrand, initWorkerCard(manager));
  // A fresh swipe would show the 没有注册 row of the first test, so this text proves that the waiting
  // branch answered.
  EXPECT_EQ(ShownBox(*Swipe(kKindRoom, "W77")).Rows, Rows4({"无效手牌!"}));
}

// Command 108 on a keypad terminal binds only for a live value-7 context.
TEST_F(RoomWristband, KeypadNumberNeedsALiveWaitingContext) {
  auto manager = Card(kCardFloorManager, "0012");
  Bills("HandBrandId", "H12", json::array({Bill("B1", "H12", "R2", "802")}));
  AnswerOperation(cloud, 33, 200, 200, "");
  struct Case {
    const char* name;
    int key;
    int advance;
    bool binds;
  };
  // The limit lies between 16 s, which still binds, and 17 s, which does not. The third case is
  // live but holds another value.
  for (const Case& c : {Case{"16 s later still live", 7, 16, true}, Case{"after 16 s", 7, 17, false},
                        Case{"another value", 2, 0, false}}) {
    SCOPED_TRACE(c.name);
    OperateMap.Clear();
    // Without this Ops(33) would also count the requests of earlier cases. The answer to code 33
    // set before the loop still serves.
    cloud.ClearRequests();
    Live(c.key, initWorkerCard(manager));
    Advance(std::chrono::seconds(c.advance));
    // The typed 12 is the number shown for the band, not its id H12 or its card W12.
    auto reply = Rule(kKindKeypad)->ReceiveCommand({108, 5, Values(std::string("12"))});
    ASSERT_TRUE(reply);
    if (c.binds) {
      EXPECT_EQ(reply->CustomTitle, "手牌:12");
      auto moved = Ops(33);
      ASSERT_EQ(moved.size(), 1u);
      EXPECT_EQ(Value(moved[0])["roomId"], "R2");
      EXPECT_EQ(Value(moved[0])["newRoomID"], "R1");
      EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyBoxOpen);
      // The cloud's list still says R2, so R1 was set on the stored bill as part of the move.
      EXPECT_EQ(getOperate(5)->Receive->RoomID, "R1");
    } else {
      EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"操作信息已过期!", "请重新刷卡"}));
      EXPECT_TRUE(Ops(33).empty());
      EXPECT_FALSE(getOperate(5));
    }
  }
  // No operation is stored at this point, yet the row names the number: the band is looked up
  // before the waiting context is checked.
  EXPECT_EQ(ShownBox(*Rule(kKindKeypad)->ReceiveCommand({108, 5, Values(std::string("77"))})).Rows,
            Rows4({"手牌【77】没有注册，请检查"}));
}

TEST_F(RoomWristband, AreaRoomNumberNeedsALiveWaitingContext) {
  Terminal(5, kKindArea, "R1");
  auto manager = Card(kCardFloorManager, "0012");
  for (int advance : {17}) {
    Live(kKeyAreaRoomNumber, initWorkerCard(manager));
    Advance(std::chrono::seconds(advance));
    auto reply = Rule(kKindArea)->ReceiveCommand({108, 5, Values(std::string("801"))});
    // The number 801 passes the room lookup, so the row shown is that of the expired operation.
    EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"操作信息已过期!", "请重新刷卡"}));
    EXPECT_FALSE(getOperate(5));
  }
  // Again nothing is stored, so an unknown room number is refused before the waiting context is
  // looked at.
  EXPECT_EQ(ShownBox(*Rule(kKindArea)->ReceiveCommand({108, 5, Values(std::string("999"))})).Rows,
            Rows4({"房间【999】不存在，请检查"}));
}

// The typed band is attached to the manager's card, whose type stays the manager's. The
// confirmation needs both: the band for the bill and the manager as its operator.
TEST_F(RoomWristband, KeypadQuestionKeepsTheTypedWristband) {
  SetShop({{"IsThermaeRoomOpenReceive", true}});
  auto manager = Card(kCardFloorManager, "0012");
  Live(kKeyKeypadHandBrand, initWorkerCard(manager));
  auto reply = Rule(kKindKeypad)->ReceiveCommand({108, 5, Values(std::string("12"))});
  auto box = ShownBox(*reply);
  EXPECT_EQ(box.Keys, (KeyList{{"取消", 127}, {"确认", 1}}));
  auto stored = getOperate(5);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->WorkKeyValue, kKeyBoxOpen);
  EXPECT_EQ(stored->Card->CardType, kCardFloorManager);
  ASSERT_TRUE(stored->Card->HandBrand);
  EXPECT_EQ(stored->Card->HandBrand->ID, "H12");

  // "确认" opens the bill for the room and the typed wristband, by the floor manager.
  AnswerOperation(cloud, 0, 200, 200, "B9");
  Bills("ReceiveId", "B9", json::array({Bill("B9", "H12", "R1", "801")}));
  auto confirmed = Rule(kKindKeypad)->ReceiveReminderBox(5, 1, *stored);
  ASSERT_TRUE(confirmed);
  auto open = Ops(0);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(Value(open[0])["roomId"], "R1");
  EXPECT_EQ(Value(open[0])["handbrandId"], "H12");
  EXPECT_EQ(open[0].operatorId, "A0012");
  ASSERT_TRUE(getOperate(5)->Receive);
  EXPECT_EQ(getOperate(5)->Receive->ReceiveID, "B9");
}

TEST_F(RoomWristband, BathClockStartsForTheWristbandsBill) {
  auto tech = Card(kCardTechnician, "0031");
  auto op = Live(kKeyBathHandBrandPick, initWorkerCard(tech));
  auto clock = testing::ClockIn("K1", "R1");
  // The rows below are built from these shown numbers, 0031 and 801, not from the ids.
  clock.WorkerShowID = "0031";
  clock.RoomShowID = "801";
  // The band's swipe starts the clock held by the waiting operation, so the clock has to be
  // attached first.
  op.AppendBusiness("worker-clock-detail", clock);
  Bills("HandBrandId", "H12", json::array({Bill("B1", "H12", "R1", "801")}));
  AnswerOperation(cloud, 9, 200, 200, "");
  auto reply = Swipe();
  ASSERT_TRUE(reply);
  auto box = ShownBox(*reply);
  EXPECT_EQ(box.Rows[0], "【房间 801】【手牌 12】");
  EXPECT_EQ(box.Rows[1], "0031 起钟成功 排钟");
  EXPECT_EQ(box.Keys, (KeyList{{"菜单", 41}}));
  EXPECT_EQ(VoiceOf(*reply), 7);
  EXPECT_TRUE(reply->IsJumpToOtherSuface);
  EXPECT_EQ(reply->OtherSufaceCode, 0);
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyBoxOpen);
  EXPECT_EQ(Tasks(1)[0].ExternalType, "起钟");
}

}  // namespace
}  // namespace vdr::work
