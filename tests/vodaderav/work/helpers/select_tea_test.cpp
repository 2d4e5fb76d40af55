// The seat and wristband pick lists, the room-change confirmation, the checked item change,
// tea and potion orders and the tea server's steps, against the fake cloud.
#include "tests/vodaderav/work/helpers/workflow_bench.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/work/helpers/tea_orders.h"

#include <condition_variable>
#include <mutex>

namespace vdr::work {
namespace {

using fakecloud::AnswerOperation;
using testing::json;
using testing::KeyList;
using testing::Rows4;
using testing::ShownBox;
using testing::VoiceOf;

// Adds a room list and builders for contexts and key commands to the shared bench. Contexts are
// stored for address 5, so a rule or order that is to find them has to use the same address.
class SelectTeaTest : public testing::WorkflowBench {
 protected:
  void SetUp() override {
    WorkflowBench::SetUp();
    Rooms(1);
  }
  void TearDown() override {
    // A test may install a voice handler that refers to its own local variables; it must not stay
    // in place for the tests that follow.
    SetPlayVoice(nullptr);
    WorkflowBench::TearDown();
  }
  // Stores a list with R1 as its only room. The seat count decides between setting the seat at
  // once and showing a pick list, and any other room id counts as unknown.
  void Rooms(int64_t seats) {
    service::RoomInfo r;
    r.ID = "R1";
    r.ShowID = "101";
    r.Amount = seats;
    data::ShareMap.StoreList(data::kShareRoom, std::vector<service::RoomInfo>{r});
  }
  // Builds the expected frames with the real sender, so a test compares whole frames without
  // spelling out bytes. It empties the sent frames first; a caller must take its own frames before
  // calling this, or they are lost.
  std::vector<std::string> TextFrames(const std::string& text) {
    TakeSent();
    send::DisplayCustom d;
    d.X = 120;
    d.Y = 5;
    d.FontSize = 24;
    d.Color = 3;
    d.Content = text;
    send::InitUsnSend(5).DisplayCustomInfoToDevice({d});
    return TakeSent();
  }
  // A stored context with the room, the worker's card and a bill.
  SmartOperate Stored(int seat = 0) {
    // A seat of 0 means that none has been chosen. Tests that later remove the room from the
    // returned context save it again to make the change count.
    auto op = Context(Staff(kCardTeaServer));
    op.Receive = std::make_shared<ReceiveInfo>(ReceiveInfo{"B1", "R1", "101", "H1", "12", seat, ""});
    saveOperate(op);
    return op;
  }
  // An order as the device would send it: goods ids with amounts, which may be negative.
  static std::shared_ptr<const events::CommandList> Goods(std::vector<std::pair<std::string, int64_t>> items) {
    auto list = std::make_shared<events::CommandList>();
    for (auto& [id, n] : items) list->push_back(events::GoodsCommand{id, n});
    return list;
  }
  // A single key press. In the tea list it is a row counted from 0, or 255 for all rows.
  static std::shared_ptr<const events::CommandList> Key(int64_t k) {
    return std::make_shared<events::CommandList>(events::CommandList{events::SelectCommand{k}});
  }
};

TEST_F(SelectTeaTest, OneSeatIsSetAtOnce) {
  // A room with a seat count of 0 is treated like one with a single seat: seat 1 is chosen without
  // asking.
  Rooms(0);
  auto op = Stored();
  // Drops the frames sent so far, so the next take holds only those of the seat selection.
  TakeSent();
  EXPECT_FALSE(getSelectSeatMsg(op));
  auto sent = TakeSent();
  EXPECT_EQ(sent, TextFrames("当前:座位1"));
  auto stored = getOperate(5);
  EXPECT_EQ(stored->Receive->SeatNumber, 1);
  EXPECT_EQ(stored->WorkKeyValue, 12);

  // Without a bill: the broken-step box.
  op.Receive.reset();
  auto reply = getSelectSeatMsg(op);
  ASSERT_TRUE(reply);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"操作异常，请检查。", "接待信息为空,请重新刷卡"}));
  EXPECT_TRUE(reply->IsJumpToOtherSuface);
  // An unknown room: no reply.
  op.Room->ID = "R404";
  // The bill is still missing in this context, yet no box comes back: the room is looked up before
  // the bill is checked.
  EXPECT_FALSE(getSelectSeatMsg(op));
}

TEST_F(SelectTeaTest, SeatListShowsTenAndKeepsAll) {
  Rooms(12);
  auto op = Stored();
  auto reply = getSelectSeatMsg(op);
  ASSERT_TRUE(reply);
  // The pointer form of any_cast gives null for another type, so a reply of the wrong kind fails
  // the assertion below instead of throwing.
  auto* box = std::any_cast<send::TReminderSelectBox>(&reply->SendValue);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Title, "选择座位");
  EXPECT_EQ(box->ShowTime, 30);
  EXPECT_EQ(box->PromptCode, kPromptWarning);
  EXPECT_EQ(box->SelectContent[0], "座位1");
  EXPECT_EQ(box->SelectContent[9], "座位10");
  // The box has room for ten rows, but all twelve seats are kept in the context, so seats 11 and
  // 12 are not lost.
  auto seats = getOperate(5)->TakeOutBusinessAs<std::vector<std::string>>(kValueSeats);
  ASSERT_TRUE(seats);
  EXPECT_EQ(seats->size(), 12u);
  EXPECT_EQ(seats->back(), "座位12");
  EXPECT_EQ(getOperate(5)->WorkKeyValue, 12);
}

TEST_F(SelectTeaTest, WristbandPickList) {
  json list = json::array();
  for (int i = 0; i < 15; ++i) list.push_back({{"id", "H" + std::to_string(i)}, {"showId", std::to_string(i)}, {"isPlan", 0}});
  // The first three generated entries are replaced to cover the mark: planned with a short number,
  // planned with a long one, and not planned.
  list[0] = {{"id", "HA"}, {"showId", "12"}, {"isPlan", 1}};
  list[1] = {{"id", "HB"}, {"showId", "1234"}, {"isPlan", 1}};
  list[2] = {{"id", "HC"}, {"showId", "12"}, {"isPlan", 0}};
  cloud.SetJSON("GET", "/api/k7/receive/handbrand/get", fakecloud::EnvelopeText(200, list.dump()));
  auto op = Stored();
  auto reply = getSelectHandBrandMsg(54, op);
  auto* box = std::any_cast<send::TReminderSelectBox>(&reply.SendValue);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Title, "请刷客人手牌或选择");
  EXPECT_EQ(box->ShowTime, 10);
  // The mark follows isPlan. The short number 12 gets a space before it, 1234 does not, and an
  // entry that is not planned stays bare.
  EXPECT_EQ(box->SelectContent[0], "12 √");
  EXPECT_EQ(box->SelectContent[1], "1234√");
  EXPECT_EQ(box->SelectContent[2], "12");
  EXPECT_EQ(box->SelectContent[9], "9");
  // The key passed in becomes the context's key, so the caller decides which step handles the
  // choice.
  EXPECT_EQ(op.WorkKeyValue, 54);
  // All fifteen wristbands are kept although the box shows ten.
  auto kept = op.TakeOutBusinessAs<std::vector<service::ReceiveHandBrand>>(kValueHandBrands);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 15u);
  auto asked = cloud.Requests("GET", "/api/k7/receive/handbrand/get");
  ASSERT_EQ(asked.size(), 1u);

  // An empty list leaves nothing to pick, so a plain box sends the guest to the front desk instead
  // of an empty selection.
  cloud.SetJSON("GET", "/api/k7/receive/handbrand/get", fakecloud::EnvelopeText(200, "[]"));
  EXPECT_EQ(ShownBox(getSelectHandBrandMsg(8, op)).Rows,
            Rows4({"房间存在多个接待单！", "接待单都未使用手牌", "请到前台处理"}));
}

TEST_F(SelectTeaTest, RoomChangeConfirmation) {
  auto op = NewOperate(5, room, initHandBrandCard(std::make_shared<HandBrand>(HandBrand{"H1", "12", "", ""})));
  business::ReceiveDTO bill;
  bill.RoomID = "R7";
  bill.RoomShowID = "107";
  // The amount is rounded to a whole number and then printed with six decimals: 99.5 becomes
  // 100.000000, and 99.49 below becomes 99.000000.
  bill.ConsumeMoney = 99.5;
  auto box = ShownBox(createHandBrandChangeRoomMenu(bill, op));
  EXPECT_EQ(box.Prompt, kPromptSwipe);
  EXPECT_EQ(box.Rows, Rows4({"【房间107】【手牌12】", "共消费:100.000000元", "确定转入【房间101】吗?"}));
  EXPECT_EQ(box.Keys, (KeyList{{"取消", 127}, {"确认", 7}}));
  EXPECT_EQ(op.WorkKeyValue, 1);
  // RoomShowID is still 107, but the empty RoomID alone removes the room from the text. The
  // wristband and the amount then share the first row, and the second one is used for the
  // memorandum.
  bill.RoomID = "";
  bill.Memorandum = "VIP";
  bill.ConsumeMoney = 99.49;
  EXPECT_EQ(ShownBox(createHandBrandChangeRoomMenu(bill, op)).Rows,
            Rows4({"【手牌12】共消费:99.000000元", "备注:VIP", "确定转入【房间101】吗?"}));
}

TEST_F(SelectTeaTest, ChangeGoodsChecksBeforeTheCloud) {
  // Two default items. Neither may be chosen as the new item of a change.
  testing::SetShop({{"DefaultQueueGoodsID", std::string("G1,G2")}});
  auto op = Stored();
  // Old and new item are also the same here; the message shows that the check for default items
  // comes before the one for equal items.
  EXPECT_EQ(changeGoods(op, "B1", "CW1", "G1", "G1", 1).ErrorText(), "不能选择默认项目");
  EXPECT_EQ(changeGoods(op, "B1", "CW1", "G5", "", 1).ErrorText(), "无效的项目");
  EXPECT_EQ(changeGoods(op, "B1", "CW1", "G5", "G5", 1).ErrorText(), "不能换相同的项目");
  EXPECT_TRUE(Ops(5).empty());
  AnswerOperation(cloud, 5, 200, 200, "");
  // "G" is part of the text "G1,G2" but not an item in it, so it has to be accepted: the setting
  // is compared item by item, not searched as text.
  EXPECT_TRUE(changeGoods(op, "B1", "CW1", "G1", "G", 1).ok());
  auto sent = Ops(5);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Value(sent[0])["changeGoodsID"], "G");
  // Joining the two strings checks both at once: the result is empty only if mode 1 sends neither
  // the wristband nor the room.
  EXPECT_EQ(Value(sent[0])["handBrandID"].get<std::string>() + Value(sent[0])["roomID"].get<std::string>(), "");
  EXPECT_EQ(sent[0].operatorId, "A000123");
  // Mode 3 differs from mode 1 in that it fills in the wristband and the room of the context, H1
  // and R1.
  EXPECT_TRUE(changeGoods(op, "B1", "CW1", "G1", "G", 3).ok());
  EXPECT_EQ(Value(Ops(5)[1])["handBrandID"], "H1");
  EXPECT_EQ(Value(Ops(5)[1])["roomID"], "R1");
  AnswerOperation(cloud, 5, 500, 200, "项目已开始");
  EXPECT_EQ(changeGoods(op, "B1", "CW1", "G1", "G", 1).ErrorText(), "项目已开始");
}

TEST_F(SelectTeaTest, OrdersNeedAContextAndABill) {
  for (auto* order : {&procTea, &procPotion}) {
    // The second pass would otherwise find the context stored by the first and never reach the
    // expired case.
    OperateMap.Clear();
    auto reply = order(5, Goods({{"T1", 1}}));
    EXPECT_EQ(ShownBox(reply).Rows, Rows4({"操作信息已过期!", "请重新刷卡"}));
    // This context has a card and a room but no bill, so the order gets past the first check and
    // stops at the second.
    auto op = Context(Staff(kCardTeaServer));
    saveOperate(op);
    reply = order(5, Goods({{"T1", 1}}));
    EXPECT_EQ(ShownBox(reply).Rows, Rows4({"操作异常，请检查。", "接待信息为空"}));
    EXPECT_TRUE(reply.IsJumpToOtherSuface);
  }
  EXPECT_TRUE(Ops(10).empty());
  EXPECT_TRUE(Ops(11).empty());
}

TEST_F(SelectTeaTest, TeaOrderSendsTheSeatAndAnnouncesEachItem) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int, VoiceParam>> played;
  // The announcements can come after procTea has returned, so they are collected under the lock
  // and waited for.
  SetPlayVoice([&](int type, const VoiceParam& p) {
    std::lock_guard lock(mu);
    played.push_back({type, p});
    cv.notify_all();
  });
  AnswerOperation(cloud, 11, 200, 200, "");
  Stored(0);
  // T3 with -1 is neither dropped nor made positive: it reaches both the cloud and the
  // announcement as it is.
  auto reply = procTea(5, Goods({{"T1", 1}, {"T2", 2}, {"T3", -1}}));
  auto box = ShownBox(reply);
  EXPECT_EQ(box.Prompt, kPromptInfo);
  EXPECT_EQ(box.Rows, Rows4({"点茶水成功!"}));
  EXPECT_EQ(VoiceOf(reply), kVoiceSuccess);
  auto order = Value(Ops(11)[0]);
  EXPECT_EQ(order["receiveId"], "B1");
  // Seat 0 goes out as an empty string and not as "0"; seat 3 further down goes out as "3".
  EXPECT_EQ(order["seat"], "");
  EXPECT_EQ(order["details"], json::parse(R"([{"goodsId":"T1","amount":1},{"goodsId":"T2","amount":2},{"goodsId":"T3","amount":-1}])"));
  EXPECT_EQ(Ops(11)[0].operatorId, "A000123");
  {
    // The inner block releases mu before the next orders, whose announcements need it.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return played.size() == 3; }));
    std::vector<std::string> goods;
    for (const auto& [type, p] : played) {
      EXPECT_EQ(type, kVoiceTypeTea);
      EXPECT_EQ(p.RoomID, "R1");
      goods.push_back(p.GoodsID + ":" + std::to_string(p.Amount));
    }
    // The order in which the three announcements arrive is not fixed, so they are sorted before
    // comparing.
    std::sort(goods.begin(), goods.end());
    EXPECT_EQ(goods, (std::vector<std::string>{"T1:1", "T2:2", "T3:-1"}));
  }

  Stored(3);
  procTea(5, Goods({{"T1", 1}}));
  EXPECT_EQ(Value(Ops(11)[1])["seat"], "3");

  // Without a room no announcement; a cloud refusal shows its text.
  auto noRoom = Stored(0);
  // The room is removed and the context saved again, since procTea works from the stored one. The
  // first order after this succeeds but has no room to announce.
  noRoom.Room.reset();
  saveOperate(noRoom);
  procTea(5, Goods({{"T1", 1}}));
  AnswerOperation(cloud, 11, 500, 200, "已估清");
  EXPECT_EQ(ShownBox(procTea(5, Goods({{"T1", 1}}))).Rows, Rows4({"已估清"}));
  // A missing announcement gives nothing to wait for, so late ones get a moment to show up before
  // the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard lock(mu);
  EXPECT_EQ(played.size(), 4u);  // 3 + 1 of the seat-3 order
}

TEST_F(SelectTeaTest, PotionOrder) {
  AnswerOperation(cloud, 10, 200, 200, "");
  Stored();
  auto reply = procPotion(5, Goods({{"P1", 2}}));
  EXPECT_EQ(ShownBox(reply).Rows, Rows4({"加药水成功"}));
  EXPECT_EQ(VoiceOf(reply), kVoiceSuccess);
  auto order = Value(Ops(10)[0]);
  EXPECT_EQ(order["receiveId"], "B1");
  // The potion order names the bill and its items in the same form as a tea order, but travels as
  // operation 10.
  EXPECT_EQ(order["details"], json::parse(R"([{"goodsId":"P1","amount":2}])"));
  AnswerOperation(cloud, 10, 500, 200, "药水不足");
  EXPECT_EQ(ShownBox(procPotion(5, Goods({{"P1", 2}}))).Rows, Rows4({"药水不足"}));
}

TEST_F(SelectTeaTest, DeliveringTea) {
  LogeRule rule;
  // The rule finds the context by its address. With none stored for 5, even the key for all rows
  // yields only the expired box.
  rule.Address = 5;
  rule.recTeaKeyValue(Key(255));
  EXPECT_EQ(ShownBox(*rule.SynBatchMessage).Rows, Rows4({"操作信息已过期!", "请重新刷卡"}));

  auto op = Stored();
  rule.recTeaKeyValue(Key(255));
  EXPECT_EQ(ShownBox(*rule.SynBatchMessage).Rows, Rows4({"操作异常！", "请重新刷卡！"}));  // no "consumes"

  data::GoodsTsInfo priced, free;
  priced.GoodsName = "龙井";
  priced.GoodsPrice = 18;
  free.GoodsName = "白开水";
  data::GoodsInfoMap.Store("T1", priced);
  data::GoodsInfoMap.Store("T0", free);
  std::vector<business::ConsumeInfoDTO> lines(3);
  // Three rows: T1 has a price, T0 is free, and T404 is not in the goods map.
  lines[0].ID = "L1";
  lines[0].ReceiveID = "B1";
  lines[0].GoodsID = "T1";
  lines[1].ID = "L2";
  lines[1].ReceiveID = "B1";
  lines[1].GoodsID = "T0";
  lines[2].ID = "L3";
  lines[2].GoodsID = "T404";
  // No saveOperate follows, so the key presses below find the lines only because AppendBusiness
  // reaches the stored context.
  op.AppendBusiness(kValueTeaLines, lines);
  AnswerOperation(cloud, 14, 200, 200, "");

  rule.recTeaKeyValue(Key(255));
  EXPECT_EQ(ShownBox(*rule.SynBatchMessage).Rows, Rows4({"送全部茶水成功! "}));
  EXPECT_EQ(VoiceOf(*rule.SynBatchMessage), kVoiceSuccess);
  // Delivering everything is mode 2 and is addressed by room, with no line id. A single row is
  // mode 0 and names the line and its bill, with an empty room.
  auto all = Value(Ops(14)[0]);
  EXPECT_EQ(all["mode"], 2);
  EXPECT_EQ(all["room_id"], "R1");
  EXPECT_EQ(all["ID"], "");
  EXPECT_EQ(Ops(14)[0].operatorId, "A000123");

  rule.recTeaKeyValue(Key(0));
  EXPECT_EQ(ShownBox(*rule.SynBatchMessage).Rows, Rows4({"送单个茶水成功! [龙井]"}));
  // Row 0 is L1. Its goods cost 18, which makes the teaType 1; free goods give 0.
  EXPECT_EQ(Value(Ops(14)[1]), json::parse(R"({"ID":"L1","receiveId":"B1","room_id":"","teaType":1,"mode":0})"));
  rule.recTeaKeyValue(Key(1));
  EXPECT_EQ(Value(Ops(14)[2])["teaType"], 0);
  rule.recTeaKeyValue(Key(2));  // unknown goods: free, no name
  EXPECT_EQ(ShownBox(*rule.SynBatchMessage).Rows, Rows4({"送单个茶水成功! []"}));
  EXPECT_EQ(Value(Ops(14)[3])["teaType"], 0);

  // Clears the last reply, as it would otherwise look like an answer to the next key.
  rule.SynBatchMessage.reset();
  rule.recTeaKeyValue(Key(3));  // the row after the last: no reply, nothing sent
  EXPECT_FALSE(rule.SynBatchMessage);
  // One delivery of everything and three single ones; the key past the end added none.
  EXPECT_EQ(Ops(14).size(), 4u);

  AnswerOperation(cloud, 14, 500, 200, "已送");
  rule.recTeaKeyValue(Key(0));
  EXPECT_EQ(ShownBox(*rule.SynBatchMessage).Rows, Rows4({"已送"}));
}

// A line whose goods are not in the local data (added in the cloud after the last download)
// is not shown; the rows keyed afterwards are the rows on the screen, not the bill's lines.
TEST_F(SelectTeaTest, DeliveredTeaIsTheRowShown) {
  data::GoodsTsInfo green, fruit;
  green.GoodsName = "绿茶";
  green.GoodsPrice = 18;
  green.CategoryIndex = 1;
  green.DetailIndex = 2;
  fruit.GoodsName = "果盘";
  fruit.CategoryIndex = 1;
  fruit.DetailIndex = 3;
  data::GoodsInfoMap.Store("T1", green);
  data::GoodsInfoMap.Store("T2", fruit);
  auto line = [](const char* id, const char* goods) {
    return json{{"id", id}, {"goodsId", goods}, {"amount", 1}, {"isTeaGoods", true},
                {"enterDatetime", "2024-05-01 19:05:00"}};
  };
  // L0 comes first and its goods G999 are unknown, so the screen begins with L1. A row number
  // applied to the bill's own lines would be one off and deliver L0 for row 0.
  json bill = {{"id", "B1"}, {"roomId", "R1"}, {"handbrandShowId", "12"},
               {"consumes", json::array({line("L0", "G999"), line("L1", "T1"), line("L2", "T2")})}};
  AnswerOperation(cloud, 30, 200, 200, json::array({bill}).dump());
  AnswerOperation(cloud, 14, 200, 200, "");

  LogeRule rule;
  rule.Address = 5;
  TakeSent();
  rule.bringingTea(Staff(kCardTeaServer), room);
  TakeSent();
  auto stored = getOperate(5);
  ASSERT_TRUE(stored);
  auto kept = stored->TakeOutBusinessAs<std::vector<business::ConsumeInfoDTO>>(kValueTeaLines);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 2u);  // exactly the two rows shown, in their order
  EXPECT_EQ((*kept)[0].ID, "L1");
  EXPECT_EQ((*kept)[1].ID, "L2");

  rule.recTeaKeyValue(Key(0));
  EXPECT_EQ(ShownBox(*rule.SynBatchMessage).Rows, Rows4({"送单个茶水成功! [绿茶]"}));
  // The id sent is checked besides the name shown, because it decides which line the cloud marks
  // as delivered.
  EXPECT_EQ(Value(Ops(14)[0])["ID"], "L1");
  rule.recTeaKeyValue(Key(1));
  EXPECT_EQ(ShownBox(*rule.SynBatchMessage).Rows, Rows4({"送单个茶水成功! [果盘]"}));
  EXPECT_EQ(Value(Ops(14)[1])["ID"], "L2");
  rule.SynBatchMessage.reset();
  // Row 2 would exist in the bill, where it is L2, but not among the two kept lines, so the key
  // does nothing.
  rule.recTeaKeyValue(Key(2));  // no third row on the screen
  EXPECT_FALSE(rule.SynBatchMessage);
  EXPECT_EQ(Ops(14).size(), 2u);
}

TEST_F(SelectTeaTest, TeaServersCardWithoutBillOffersTheCleaning) {
  AnswerOperation(cloud, 30, 200, 200, "[]");
  LogeRule rule;
  rule.Address = 5;
  auto worker = Staff(kCardTeaServer);
  rule.teaReadCard(worker, room);
  auto box = ShownBox(*rule.SynBatchMessage);
  EXPECT_EQ(box.Prompt, kPromptWarning);
  EXPECT_EQ(box.Rows, Rows4({"房间没有账单信息", "扫房间请按清扫按钮"}));
  // No bill means no tea to bring, so the box offers cleaning under key 48 and closing under key
  // 0.
  EXPECT_EQ(box.Keys, (KeyList{{"清扫", 48}, {"取消", 0}}));
  EXPECT_EQ(box.Seconds, 5);
  // The context is stored although there is no bill, so the following key press can still find the
  // worker and the room.
  auto stored = getOperate(5);
  ASSERT_TRUE(stored && stored->Card);
  EXPECT_EQ(stored->WorkKeyValue, 1);
  EXPECT_EQ(stored->Card->Worker, worker);
  EXPECT_EQ(stored->Card->CardType, kCardTeaServer);
  EXPECT_EQ(stored->Room, room);
  EXPECT_EQ(Ops(30)[0].operatorId, "A000123");
  EXPECT_EQ(Value(Ops(30)[0])["keyID"], "R1");

  // A failed read must not look like a room without a bill: its text is shown and no cleaning is
  // offered.
  AnswerOperation(cloud, 30, 500, 200, "读不到");
  rule.teaReadCard(worker, room);
  EXPECT_EQ(ShownBox(*rule.SynBatchMessage).Rows, Rows4({"读不到"}));
}

TEST_F(SelectTeaTest, TeaScreen) {
  LogeRule rule;
  rule.Address = 5;
  auto op = Context(Staff(kCardTeaServer));
  AnswerOperation(cloud, 30, 200, 200, "[]");
  rule.surfaceTea(op);
  EXPECT_EQ(ShownBox(*rule.SynBatchMessage).Rows, Rows4({"房间没有接待信息，可能已结账!", "请重新刷卡"}));

  AnswerOperation(cloud, 30, 200, 200,
                  json::array({{{"id", "B1"}, {"roomId", "R1"}, {"roomShowId", "101"}, {"handbrandId", "H1"},
                                {"handbrandShowId", "12"}, {"groupId", "G1"}}})
                      .dump());
  // A key other than the main one, so the reset made by surfaceTea can be seen in the stored
  // context.
  op.WorkKeyValue = 20;
  TakeSent();
  rule.surfaceTea(op);
  // The box of the previous call was still set, so surfaceTea has to clear it. With exactly one
  // bill the screen goes straight to the device and no reply is left.
  EXPECT_FALSE(rule.SynBatchMessage);
  EXPECT_FALSE(TakeSent().empty());  // screen 1 at once
  auto stored = getOperate(5);
  ASSERT_TRUE(stored && stored->Receive);
  EXPECT_EQ(stored->Receive->ReceiveID, "B1");
  EXPECT_EQ(stored->Receive->HandBrandShowID, "12");
  EXPECT_EQ(stored->Receive->SeatNumber, 0);
  EXPECT_EQ(stored->WorkKeyValue, kWorkKeyMain);

  // Several bills: the pick list with key 54, stored.
  AnswerOperation(cloud, 30, 200, 200, json::array({{{"id", "B1"}}, {{"id", "B2"}}}).dump());
  cloud.SetJSON("GET", "/api/k7/receive/handbrand/get",
                fakecloud::EnvelopeText(200, R"([{"id":"H1","showId":"12","isPlan":0}])"));
  rule.surfaceTea(op);
  ASSERT_TRUE(rule.SynBatchMessage);
  EXPECT_EQ(rule.SynBatchMessage->SendType, send::kSendSelectBox);
  EXPECT_EQ(getOperate(5)->WorkKeyValue, 54);

  // Without a room nothing is asked.
  const auto before = Ops(30).size();
  op.Room.reset();
  rule.surfaceTea(op);
  EXPECT_EQ(ShownBox(*rule.SynBatchMessage).Rows, Rows4({"操作异常！", "请重新刷卡！"}));
  EXPECT_EQ(Ops(30).size(), before);
}

TEST_F(SelectTeaTest, CheckRoomSendsTheBoxAtOnce) {
  // Has to exist before the calls, so that the message for the unknown room is captured.
  testkit::LogCapture logs;
  auto found = checkRoom("R1", 5);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ShowID, "101");
  // A known room is simply returned; only a failed lookup sends something to the device.
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_FALSE(checkRoom("R404", 5));
  auto sent = TakeSent();
  // The box goes out during the call itself, so a caller that gets no room has no reply of its own
  // to build.
  EXPECT_EQ(sent, BoxFrames(kPromptWarning, {"设备房号设置错误！"}));
  EXPECT_TRUE(logs.Contains("设备房号: R404 设置错误!"));
}

}  // namespace
}  // namespace vdr::work
