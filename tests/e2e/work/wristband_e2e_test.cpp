// Customer wristbands over the real binary on the workflow venue: at a room terminal, at the
// restaurant counter and at the shoe bar, answered on the bus and as operations in the cloud.
#include <nlohmann/json.hpp>

#include "tests/e2e/work/workflow_e2e.h"
#include "vodaderav/send/gbk.h"

namespace vdr::e2e {
namespace {

using namespace fakecloud::workflow;
using Rows = std::vector<std::string>;

// Tests script the cloud, call Start() and then go step by step: take a Mark(), send one swipe,
// key or command, and read what came after the mark. Each step needs a fresh mark because AwaitBox
// returns the first box after it, so an old mark would give the previous step's answer.
class Wristbands : public WorkflowVenue {
 protected:
  void SetUp() override {
    WorkflowVenue::SetUp();
    Activated(1);
  }
  // The cloud is already running when this is called, so a test may also change the state between
  // two swipes.
  void Activated(int value) {
    cloud.SetJSON("GET", "/api/k7/receive/handbrand/activated", fakecloud::EnvelopeText(200, std::to_string(value)));
  }
  Status Band(uint8_t address, const Wristband& band) { return gateway->SendCard(0, address, band.card); }
  Status Screen(uint8_t address, uint8_t code) { return gateway->SendScreenCode(0, address, code); }
  Status Command(uint8_t address, uint8_t command, gatewaysim::Bytes payload) {
    return gateway->SendCommand(0, address, command, payload);
  }
  // The typed number "12" as the number box sends it.
  Status Typed(uint8_t address, uint8_t bcd) { return Command(address, 0x6C, {bcd, 0xFF, 0xFF, 0xFF}); }
  // Whether a message since `from` to `address` carries `text` (GBK), such as a title.
  bool Carries(size_t from, uint8_t address, const std::string& text) {
    // Messages carry GBK bytes while the literals here do not, so the text is converted once and
    // then searched as bytes.
    const auto gbk = send::GbkWhole(text);
    // Polls for up to 3 s. The text must lie within a single message; one spread over two is not
    // found.
    for (int k = 0; k < 300; ++k) {
      auto all = gateway->Messages();
      for (size_t i = from; i < all.size(); ++i)
        if (all[i].address == address &&
            std::search(all[i].data.begin(), all[i].data.end(), gbk.begin(), gbk.end()) != all[i].data.end())
          return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  Rows BoxRows(size_t from, uint8_t address) {
    auto box = AwaitBox(from, address);
    // A timeout becomes a row of its own, so the comparison fails with a readable text and callers
    // may still index row 0.
    return box ? box->Shown() : Rows{"(no box)"};
  }
  // Malformed JSON throws, which fails the test.
  static nlohmann::json Value(const fakecloud::RecordedOperation& op) { return nlohmann::json::parse(op.value); }
  // Wristband 12's bill `id` in that room ("" for none).
  static Bill Band12Bill(const std::string& id, const std::string& roomId, const std::string& roomShowId) {
    // Members not set here keep the defaults of Bill.
    Bill b;
    b.ID = id;
    b.RoomID = roomId;
    b.RoomShowID = roomShowId;
    b.HandbrandID = kBand12.id;
    b.HandbrandShowID = kBand12.showId;
    return b;
  }
  bool HasVoice(size_t from, uint8_t address) {
    // Waits for two messages because the callers expect a box as well as the voice; with fewer,
    // the wait runs its full 5 s before the search.
    for (const auto& m : Await(from, address, {}, 2))
      if (m.rfind("voice", 0) == 0) return true;
    return false;
  }
};

TEST_F(Wristbands, RoomTerminalChecks) {
  Start(R"({"isUseHandbrand":0})");
  size_t from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, kRoomV01, "00cd000099").ok());
  EXPECT_EQ(BoxRows(from, kRoomV01), (Rows{"卡号【00cd000099】没有注册，请检查"}));
  EXPECT_TRUE(HasVoice(from, kRoomV01));

  from = Mark();
  ASSERT_TRUE(Band(kRoomV01, kBand12).ok());
  EXPECT_EQ(BoxRows(from, kRoomV01), (Rows{"系统设置:不允许使用手牌!"}));
  // Operation 30 is the bill lookup, so its absence shows that the setting refuses the wristband
  // before any bill is asked for.
  EXPECT_TRUE(Operations(30).empty());
}

TEST_F(Wristbands, RoomTerminalActivationAndOneBillHere) {
  // Replaces the 1 from SetUp before the service starts.
  Activated(0);
  Start(R"({"enableHandBrandActivate":true})");
  size_t from = Mark();
  ASSERT_TRUE(Band(kRoomV01, kBand12).ok());
  EXPECT_EQ(BoxRows(from, kRoomV01), (Rows{"手牌未激活, 请先发牌"}));

  // Changed while the service runs: the second swipe passes only if the activation state is asked
  // for again and not kept from the first.
  Activated(1);
  Bill bill;
  bill.HandbrandID = "H12";
  bill.HandbrandShowID = "12";
  // Bills are filed under the id they are looked up by, here the wristband's; other tests use a
  // room's or a bill's id.
  AnswerBills(cloud, {{"H12", {bill}}});
  from = Mark();
  ASSERT_TRUE(Band(kRoomV01, kBand12).ok());
  auto box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->prompt, 3);
  EXPECT_EQ(box->seconds, 15);
  EXPECT_EQ(box->Shown(), (Rows{"【手牌12】验证成功", "刷领班卡操作.."}));
  EXPECT_EQ(box->Key("取消"), 127);

  from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kFloorManager).ok());
  // Filtering on 0x34 leaves only menu messages, so other answers to the card do not change the
  // count.
  auto got = Await(from, kRoomV01, {0x34}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("menu", 0), 0u) << got[0];
}

TEST_F(Wristbands, RoomTerminalOpensABillAfterTheQuestion) {
  // Starts the service, scripts the opening and swipes wristband 12; an empty result means that
  // one of those steps failed.
  auto box = AskToOpenABill();
  ASSERT_TRUE(box);
  const Bill opened = OpenedBill();
  EXPECT_EQ(box->rows[1], "确定要开单吗?");
  // The key the box offers is checked before it is pressed below, so the test follows the same
  // path as a guest at the terminal.
  ASSERT_EQ(box->Key("确认"), 1);

  size_t from = Mark();
  ASSERT_TRUE(Key(kRoomV01, 1).ok());
  EXPECT_EQ(BoxRows(from, kRoomV01), (Rows{"【手牌12】开单成功", "刷领班卡操作.."}));
  EXPECT_TRUE(HasVoice(from, kRoomV01));
  auto open = Operations(0);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(Value(open[0])["roomId"], "R001");
  EXPECT_EQ(Value(open[0])["handbrandId"], "H12");
  // No staff card was swiped, so the opening carries no operator.
  EXPECT_EQ(open[0].operatorId, "");
  // The swipe may cause lookups of its own, so it is enough that one of them asks for B9 by its
  // bill id.
  bool readBack = false;
  for (const auto& op : Operations(30)) readBack |= Value(op)["keyType"] == "ReceiveId" && Value(op)["keyID"] == "B9";
  EXPECT_TRUE(readBack);

  // One wristband bill per room: another wristband cannot open a second one here.
  AnswerBills(cloud, {{"R001", {opened}}});
  // Drops the opening recorded above; without this the final check for no operation 0 would find
  // it.
  cloud.ClearRequests();
  from = Mark();
  ASSERT_TRUE(Band(kRoomV01, kBand15).ok());
  EXPECT_EQ(BoxRows(from, kRoomV01), (Rows{"【房间V01】已有其它手牌开单", "不能再用此手牌开单"}));
  EXPECT_TRUE(Operations(0).empty());
}

TEST_F(Wristbands, RoomTerminalTransferPostedAfterTheForemansConfirmation) {
  Start(R"({"enableHandBrandActivate":false,"isUseHandbrand":3})");
  cloud.SetJSON("POST", "/api/k7/transfer-receive", R"({"code":200,"data":"","msg":""})");
  // The wristband's bill is in V02 but the swipe happens at V01, which has bill B. The versions
  // differ, 4 and 2, so that mixing up the old and the new bill would show in the request.
  Bill band = Band12Bill("BW", "R002", "V02");
  band.Version = 4;
  Line l1, l2;
  // Only the second line needs an id; the first keeps its default, which the request below shows
  // as L1.
  l2.ID = "L2";
  band.Consumes = {l1, l2};
  Bill room;
  room.ID = "B";
  room.Version = 2;
  AnswerBills(cloud, {{"H12", {band}}, {"R001", {room}}});

  size_t from = Mark();
  ASSERT_TRUE(Band(kRoomV01, kBand12).ok());
  EXPECT_EQ(BoxRows(from, kRoomV01)[0], "【手牌12】账单转到【房间V01】");
  from = Mark();
  ASSERT_TRUE(Card(kRoomV01, kFloorManager).ok());
  auto box = AwaitBox(from, kRoomV01);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Key("确认"), 149);
  // The foreman's card only brings the question; nothing may be posted until its key is pressed.
  EXPECT_TRUE(cloud.Requests("POST", "/api/k7/transfer-receive").empty());

  from = Mark();
  ASSERT_TRUE(Key(kRoomV01, 149).ok());
  EXPECT_EQ(BoxRows(from, kRoomV01), (Rows{"【手牌12】转单成功", "已转入【房间V01】的账单中"}));
  auto posted = cloud.Requests("POST", "/api/k7/transfer-receive");
  ASSERT_EQ(posted.size(), 1u);
  auto req = nlohmann::json::parse(posted[0].body);
  // Compares the whole object, so a missing or an additional member fails as well.
  EXPECT_EQ(req["oldReceive"], (nlohmann::json{{"id", "BW"}, {"version", 4}}));
  EXPECT_EQ(req["newReceive"], (nlohmann::json{{"id", "B"}, {"version", 2}}));
  EXPECT_EQ(req["consumeIds"], nlohmann::json::array({"L1", "L2"}));
  // The key press names nobody, so the user must have been remembered from the card swiped before
  // it.
  EXPECT_EQ(req["userId"], kFloorManager.id);
}

TEST_F(Wristbands, KeypadTwoBillsThenTheTypedWristbandIsBoundHere) {
  Start(R"({"enableHandBrandActivate":false})");
  Bill first, second;
  first.ID = "B1";
  second.ID = "B2";
  // Both bills lie in the keypad's room, so the room alone does not determine one and the terminal
  // asks for a number.
  for (Bill* b : {&first, &second}) {
    b->RoomID = "R004";
    b->RoomShowID = "V04";
  }
  const Bill band = Band12Bill("BW", "R002", "V02");
  AnswerBills(cloud, {{"R004", {first, second}}, {"H12", {band}}});
  fakecloud::AnswerOperation(cloud, 33, 200, 200, "");

  size_t from = Mark();
  ASSERT_TRUE(Card(kKeypadV04, kFloorManager).ok());
  EXPECT_EQ(Await(from, kKeypadV04, {}, 1), (Rows{"number box 4"}));
  from = Mark();
  // The number is sent as BCD, one digit per half byte: 0x12 stands for 12, whereas a plain 12
  // would be 0x0C.
  ASSERT_TRUE(Typed(kKeypadV04, 0x12).ok());
  EXPECT_EQ(Await(from, kKeypadV04, {0x34}, 1).size(), 1u);
  EXPECT_TRUE(Carries(from, kKeypadV04, "手牌:12"));
  auto moved = Operations(33);
  ASSERT_EQ(moved.size(), 1u);
  auto v = Value(moved[0]);
  // The bill moves from the wristband's old room R002 to R004, the room of the keypad where the
  // number was typed.
  EXPECT_EQ(v["roomId"], "R002");
  EXPECT_EQ(v["newRoomID"], "R004");
  EXPECT_EQ(v["receiveId"], "BW");
}

TEST_F(Wristbands, RestaurantVerifiesThenStaffDeletesWithinTheLimit) {
  Start(R"({"enableHandBrandActivate":false,"allowDeleteStartGoodsMinute":10})");
  Bill bill;
  bill.ID = "B1";
  bill.HandbrandID = "H12";
  bill.HandbrandShowID = "12";
  bill.GroupID = "G7";
  Line line;
  line.WorkerID = kTeaServer6.archivesId;
  // Exactly at the limit: 10 minutes with 10 allowed is already refused, and time spent in the
  // steps below only adds to it.
  line.StartDatetime = LocalDateTime(-10);
  bill.Consumes = {line};
  AnswerBills(cloud, {{"H12", {bill}}});
  fakecloud::AnswerOperation(cloud, 7, 200, 200, "");

  size_t from = Mark();
  ASSERT_TRUE(Band(kRestaurant, kBand12).ok());
  EXPECT_EQ(BoxRows(from, kRestaurant), (Rows{"【手牌12】【房间V01】", "【团体号G7】验证成功", "刷员工卡操作.."}));
  from = Mark();
  ASSERT_TRUE(Card(kRestaurant, kTeaServer6).ok());
  EXPECT_EQ(BoxRows(from, kRestaurant), (Rows{"手牌:12 房间:V01", "点击菜单继续操作"}));
  from = Mark();
  // Key 147 brings the menu (0x34), and screen code 8 then brings the 0x32 message that precedes
  // the delete command. Each answer is awaited before the next input.
  ASSERT_TRUE(Key(kRestaurant, 147).ok());
  EXPECT_EQ(Await(from, kRestaurant, {0x34}, 1).size(), 1u);
  from = Mark();
  ASSERT_TRUE(Screen(kRestaurant, 8).ok());
  EXPECT_EQ(Await(from, kRestaurant, {0x32}, 1).size(), 1u);

  from = Mark();
  ASSERT_TRUE(Command(kRestaurant, 70, {0x01, 0x00, 0x00, 0x00, 0x00}).ok());
  EXPECT_EQ(BoxRows(from, kRestaurant), (Rows{"项目已经起钟10分钟", "已超出10分钟限制", "请到【前台/钟房】处理！"}));
  EXPECT_TRUE(Operations(7).empty());

  // Nine minutes is below the limit of ten, so the same delete now succeeds. The steps must finish
  // within about a minute, before the tenth is reached.
  bill.Consumes[0].StartDatetime = LocalDateTime(-9);
  AnswerBills(cloud, {{"H12", {bill}}});
  from = Mark();
  ASSERT_TRUE(Screen(kRestaurant, 8).ok());
  EXPECT_EQ(Await(from, kRestaurant, {0x32}, 1).size(), 1u);
  from = Mark();
  ASSERT_TRUE(Command(kRestaurant, 70, {0x01, 0x00, 0x00, 0x00, 0x00}).ok());
  EXPECT_EQ(BoxRows(from, kRestaurant), (Rows{"项目删除成功!"}));
  auto deleted = Operations(7);
  ASSERT_EQ(deleted.size(), 1u);
  // The card was swiped before the refused attempt and not again, so the operator has to survive
  // the refusal.
  EXPECT_EQ(deleted[0].operatorId, kTeaServer6.archivesId);

  // A cleaner's card is refused on a verified wristband.
  from = Mark();
  ASSERT_TRUE(Band(kRestaurant, kBand12).ok());
  // The verification box is awaited only to get it out of the way; arriving after the next mark,
  // it would be taken for the answer to the cleaner's card.
  AwaitBox(from, kRestaurant);
  from = Mark();
  ASSERT_TRUE(Card(kRestaurant, kCleaner).ok());
  EXPECT_EQ(BoxRows(from, kRestaurant), (Rows{"餐厅只能刷以下几种卡:", "领班卡、技师卡、小项卡、茶水卡"}));
}

TEST_F(Wristbands, ShoeBarStateGroupsAndTypedNumbers) {
  Start();
  // A bill without a room, as the shoe bar belongs to none.
  const Bill bill = Band12Bill("B1", "", "");
  AnswerBills(cloud, {{"H12", {bill}}});
  size_t from = Mark();
  ASSERT_TRUE(Band(kShoesbar, kBand12).ok());
  EXPECT_EQ(Await(from, kShoesbar, {0x34}, 1).size(), 1u);
  EXPECT_TRUE(Carries(from, kShoesbar, "手牌:12 已开单"));

  // No bill, checked out today: the notice, then the menu titled without "已开单".
  AnswerBills(cloud, {});
  // With no bill found, operation 19 supplies the checkout time; the box shows it without year and
  // seconds, 2024-06-01 13:05:00 as 06-01 13:05.
  cloud.HandleOperation(19, [](const fakecloud::RecordedRequest&, const std::string&) {
    return fakecloud::Reply{200, fakecloud::OperationReplyText(200, 200, "2024-06-01 13:05:00")};
  });
  from = Mark();
  ASSERT_TRUE(Band(kShoesbar, kBand12).ok());
  EXPECT_EQ(BoxRows(from, kShoesbar), (Rows{"【手牌12】已经结账", "结账时间:06-01 13:05"}));
  from = Mark();
  ASSERT_TRUE(Key(kShoesbar, 35).ok());
  EXPECT_EQ(Await(from, kShoesbar, {0x34}, 1).size(), 1u);
  EXPECT_TRUE(Carries(from, kShoesbar, "手牌:12 "));

  // A group of wristbands without bills: 213, then wristband 15 joins.
  fakecloud::AnswerOperation(cloud, 16, 200, 200, "GR7");
  from = Mark();
  ASSERT_TRUE(Screen(kShoesbar, 213).ok());
  EXPECT_EQ(BoxRows(from, kShoesbar)[0], "【手牌12】开始组团");
  from = Mark();
  ASSERT_TRUE(Band(kShoesbar, kBand15).ok());
  EXPECT_EQ(BoxRows(from, kShoesbar)[0], "【手牌15】录入【团体:GR7】成功");
  auto grouped = Operations(16);
  // One operation over both steps: starting the group sends none, and the join sends both
  // wristbands together.
  ASSERT_EQ(grouped.size(), 1u);
  EXPECT_EQ(Value(grouped[0])["handBrandIds"], nlohmann::json::array({"H12", "H15"}));

  // 214 asks for the number at once; an unknown number is named in the answer.
  from = Mark();
  ASSERT_TRUE(Key(kShoesbar, 100).ok());
  // Waits for the answer to key 100, so that it cannot fall behind the next mark.
  AwaitBox(from, kShoesbar);
  from = Mark();
  ASSERT_TRUE(Screen(kShoesbar, 214).ok());
  EXPECT_EQ(Await(from, kShoesbar, {0x6D}, 1), (std::vector<std::string>{"number box 1"}));
  from = Mark();
  ASSERT_TRUE(Typed(kShoesbar, 0x77).ok());
  EXPECT_EQ(BoxRows(from, kShoesbar), (Rows{"没有找到[77]手牌信息"}));

  // A typed join into a bill without group, typed again: the stored group is known.
  AnswerBills(cloud, {{"H12", {bill}}});
  // A new swipe makes wristband 12, now with a bill, the one that the typed number joins.
  from = Mark();
  ASSERT_TRUE(Band(kShoesbar, kBand12).ok());
  Await(from, kShoesbar, {0x34}, 1);
  fakecloud::AnswerOperation(cloud, 16, 200, 200, "GR1001");
  Bill joined;
  joined.ID = "B6";
  joined.HandbrandID = "H16";
  joined.HandbrandShowID = "16";
  AnswerBills(cloud, {{"H12", {bill}}, {"H16", {joined}}});
  from = Mark();
  ASSERT_TRUE(Typed(kShoesbar, 0x16).ok());
  EXPECT_EQ(BoxRows(from, kShoesbar)[0], "【手牌16】录入【团体:GR1001】成功");
  // The test puts the group on the bill itself, as the cloud would have stored it after the join.
  // The second answer is worded differently, 成功录入 instead of 录入…成功, which tells an existing
  // membership from a new one.
  joined.GroupID = "GR1001";
  AnswerBills(cloud, {{"H12", {bill}}, {"H16", {joined}}});
  from = Mark();
  ASSERT_TRUE(Typed(kShoesbar, 0x16).ok());
  EXPECT_EQ(BoxRows(from, kShoesbar)[0], "【手牌16】成功录入【团体:GR1001】");
}

}  // namespace
}  // namespace vdr::e2e
