// The restaurant counter (wristband verification, staff cards, service rows and their
// deletion table) and the shoe bar (wristband state, groups, typed numbers).
#include <gmock/gmock.h>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "tests/vodaderav/work/wristband/wristband_bench.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/business/receive_dto.h"

namespace vdr::work {
namespace {

using namespace testing::bench_names;
using testing::json;

class Restaurant : public testing::WristbandBench {
 protected:
  void SetUp() override {
    WristbandBench::SetUp();
    Terminal(5, kKindRestaurant);
    Band("H12", "12");
    SetShop({{"IsUseHandbrand", 1}, {"EnableHandBrandActivate", false}});
  }
  std::unique_ptr<RestaurantRule> Counter() { return NewRestaurant(*data::GetSmartByAddress(5), 5); }
  // The local time `minutes` ago as the cloud writes it.
  std::string MinutesAgo(int minutes) {
    const std::tm tm = clock::LocalTm(clock::Now() - std::chrono::minutes(minutes) - std::chrono::seconds(5));
    return gofmt::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                          tm.tm_min, tm.tm_sec);
  }
};

TEST_F(Restaurant, WristbandThenStaffCardThenMenu) {
  Bills("HandBrandId", "H12", json::array({Bill("B1", "H12", "R1", "V01", "G7")}));
  auto box = ShownBox(*Counter()->ReadCard(5, "W12"));
  EXPECT_EQ(box.Rows, Rows4({"【手牌12】【房间V01】", "【团体号G7】验证成功", "刷员工卡操作.."}));
  EXPECT_EQ(box.Seconds, 15);
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyWaitMinister);

  Card(kCardCleaner, "0040");
  EXPECT_EQ(ShownBox(*Counter()->ReadCard(5, "K0040")).Rows,
            Rows4({"餐厅只能刷以下几种卡:", "领班卡、技师卡、小项卡、茶水卡"}));
  // A staff card accepts the verified wristband however long ago it was swiped.
  Advance(std::chrono::seconds(60));
  Card(kCardTeaServer, "0060");
  box = ShownBox(*Counter()->ReadCard(5, "K0060"));
  EXPECT_EQ(box.Rows, Rows4({"手牌:12 房间:V01", "点击菜单继续操作"}));
  EXPECT_EQ(box.Keys, (KeyList{{"取消", 126}, {"菜单", 147}}));
  EXPECT_EQ(getOperate(5)->Card->CardType, kCardTeaServer);

  // Without a verified wristband a staff card is asked for one.
  OperateMap.Clear();
  EXPECT_EQ(ShownBox(*Counter()->ReadCard(5, "K0060")).Rows, Rows4({"请先刷客人手牌进行验证"}));
}

TEST_F(Restaurant, BoxOneOpensOnlyForTheWristbandsQuestion) {
  SetShop({{"IsThermaeRoomOpenReceive", true}});
  AnswerOperation(cloud, 0, 200, 200, "B9");
  Bills("ReceiveId", "B9", json::array({Bill("B9", "H12", "R1", "V01", "G7")}));
  // A staff context at value 1 opens nothing.
  auto staff = NewOperate(5, nullptr, initWorkerCard(Card(kCardTeaServer, "0060")));
  staff.WorkKeyValue = kKeyBoxOpen;
  saveOperate(staff);
  EXPECT_FALSE(Counter()->ReceiveReminderBox(5, 1, staff));
  EXPECT_TRUE(Ops(0).empty());

  auto box = ShownBox(*Counter()->ReadCard(5, "W12"));
  EXPECT_EQ(box.Rows, Rows4({"手牌未开单,客人手牌: 12", "是否开单？"}));
  auto op = *getOperate(5);
  auto reply = Counter()->ReceiveReminderBox(5, 1, op);
  ASSERT_TRUE(reply);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"【手牌12】开单成功", "刷员工卡操作.."}));
  EXPECT_EQ(VoiceOf(*reply), kVoiceSuccess);
  ASSERT_EQ(Ops(0).size(), 1u);
  EXPECT_EQ(Value(Ops(0)[0])["roomId"], "");
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyWaitMinister);
  // The new bill read back by its id fills the room, the wristband and the group.
  const auto bill = getOperate(5)->Receive;
  ASSERT_TRUE(bill);
  EXPECT_EQ(bill->ReceiveID, "B9");
  EXPECT_EQ(bill->RoomID, "R1");
  EXPECT_EQ(bill->RoomShowID, "V01");
  EXPECT_EQ(bill->HandBrandID, "H12");
  EXPECT_EQ(bill->HandBrandShowID, "12");
  EXPECT_EQ(bill->JoinID, "G7");
  Card(kCardTeaServer, "0060");
  EXPECT_EQ(ShownBox(*Counter()->ReadCard(5, "K0060")).Rows, Rows4({"手牌:12 房间:V01", "点击菜单继续操作"}));
}

// Opened in the cloud but not read back (no bill under the id, or a failed read): the
// Error line with the new id, the fault box, and the context as it was.
TEST_F(Restaurant, BoxOneWhoseBillCannotBeReadBackKeepsTheContext) {
  SetShop({{"IsThermaeRoomOpenReceive", true}});
  AnswerOperation(cloud, 0, 200, 200, "B9");
  for (bool failedRead : {false, true}) {
    SCOPED_TRACE(failedRead);
    if (failedRead)
      cloud.HandleOperation(kReadBills, [](const fakecloud::RecordedRequest&, const std::string&) {
        return fakecloud::Reply{200, fakecloud::OperationReplyText(500, 200, "单据坏")};
      });
    OperateMap.Clear();
    auto op = NewOperate(5, nullptr, BandCard("H12", "12"));
    op.WorkKeyValue = kKeyBoxOpen;
    saveOperate(op);
    testkit::LogCapture logs;
    auto reply = Counter()->ReceiveReminderBox(5, 1, op);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"访问服务器故障！"}));
    EXPECT_TRUE(logs.Contains(failedRead ? "获取: 接待单 B9 发生错误：单据坏" : "获取: 接待单 B9 发生错误："));
    EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyBoxOpen);
    EXPECT_FALSE(getOperate(5)->Receive);
  }
}

// The deletion table: card type × item × state → reply and whether operation 7 was sent.
TEST_F(Restaurant, DeletionTable) {
  data::GoodsTsInfo spice;
  spice.GoodsType1ID = "T9";
  data::GoodsInfoMap.Store("P1", spice);
  data::GoodsTsInfo foot;
  foot.GoodsType1ID = "T1";
  data::GoodsInfoMap.Store("G1", foot);
  base->goods["G1"] = foot;
  SetShop({{"DefaultConsumeSpiceType", "T8,T9"}, {"AllowDeleteStartGoodsMinute", 10}});
  AnswerOperation(cloud, 7, 200, 200, "");
  struct Case {
    const char* name;
    int cardType;
    const char* rights;
    const char* goods;
    const char* rowWorker;
    int startedAgo;  // -1 not started
    bool ended;
    bool allowSpice;
    std::vector<std::string> rows;
  };
  const std::string desk = "请到【前台/钟房】处理！";
  const std::vector<Case> cases = {
      {"technician, not an add-on", 2, "", "G1", "A0031", -1, false, true, {"您不能删除非药水项目", desk}},
      {"technician, add-ons not allowed", 2, "", "P1", "A0031", -1, false, false, {"系统不允许删除药水项目", desk}},
      {"technician, another's add-on", 2, "", "P1", "A0099", -1, false, true, {"非本人项目不能删除", desk}},
      {"technician, own add-on", 2, "", "P1", "A0031", 30, true, true, {"项目删除成功!"}},
      {"manager, ended add-on", 1, "", "P1", "A0099", 30, true, false, {"项目删除成功!"}},
      {"manager, ended item", 1, "", "G1", "A0099", 30, true, false, {"项目已经完成,您不能删除", desk}},
      {"manager, 10 minutes", 1, "666", "G1", "A0099", 10, false, false,
       {"项目已经起钟10分钟", "已超出10分钟限制", desk}},
      {"manager, 9 minutes without right", 1, "66", "G1", "A0099", 9, false, false, {"项目已经开始,您不能删除", desk}},
      {"manager, 9 minutes with right", 1, "006", "G1", "A0099", 9, false, false, {"项目删除成功!"}},
      // At the counter a small-item worker needs the right as well (the room terminal lets
      // one delete within the limit without it).
      {"small item, 9 minutes without right", 5, "66", "G1", "A0099", 9, false, false, {"项目已经开始,您不能删除", desk}},
      {"tea server, not started", 4, "", "G1", "A0099", -1, false, false, {"项目删除成功!"}},
      {"unknown goods is no add-on", 2, "", "X1", "A0031", -1, false, true, {"您不能删除非药水项目", desk}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    SetShop({{"IsAllowDeleteConsumeSpice", c.allowSpice}});
    auto worker = Card(c.cardType, c.cardType == 2 ? "0031" : "0012", c.rights);
    auto op = NewOperate(5, nullptr, initWorkerCard(worker));
    op.Receive = std::make_shared<ReceiveInfo>();
    op.Receive->ReceiveID = "B1";
    op.Receive->HandBrandID = "H12";
    // The list the cloud gives when it is read again: the row after the deleted one and one
    // added meanwhile.
    auto line = [&](const char* id) {
      return json{{"id", id}, {"goodsId", "G1"}, {"amount", 1},
                  {"consumeWorkers", json::array({{{"id", std::string("W") + id}, {"workerId", worker->ArchivesID}}})}};
    };
    auto bill = Bill("B1", "H12", "");
    bill["consumes"] = json::array({line("C2"), line("C3")});
    Bills("HandBrandId", "H12", json::array({bill}));
    business::WorkerClockState row;
    row.ReceiveID = "B1";
    row.ConsumeID = "C1";
    row.GoodsID = c.goods;
    row.WorkerID = c.rowWorker;
    if (c.startedAgo >= 0) row.StartDatetime = MinutesAgo(c.startedAgo);
    if (c.ended) row.EndDatetime = MinutesAgo(0);
    business::WorkerClockState next = row;
    next.ConsumeID = "C2";
    op.AppendBusiness("worker-clock-state", std::vector<business::WorkerClockState>{row, next});
    saveOperate(op);
    TakeSent();
    events::ClockCommand action;
    action.Action = 1;
    action.Pos = 0;
    auto reply = Counter()->ReceiveCommand({70, 5, Values(action)});
    ASSERT_TRUE(reply);
    EXPECT_EQ(ShownBox(*reply).Rows, Rows4(c.rows));
    const bool deleted = c.rows[0] == "项目删除成功!";
    auto sent = Ops(7);
    EXPECT_EQ(sent.size(), deleted ? 1u : 0u);
    // After a delete the list is read again under the key it was shown with and sent, as on
    // the room terminals; a refusal keeps the list as it was.
    EXPECT_EQ(Ops(kReadBills).size(), deleted ? 1u : 0u);
    EXPECT_EQ(TakeSent().empty(), !deleted);
    auto left = getOperate(5)->TakeOutBusinessAs<std::vector<business::WorkerClockState>>("worker-clock-state");
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 2u);
    EXPECT_EQ(left->front().ConsumeID, deleted ? "C2" : "C1");
    EXPECT_EQ(left->back().ConsumeID, deleted ? "C3" : "C2");
    if (deleted) {
      EXPECT_EQ(Value(Ops(kReadBills)[0])["keyType"], "HandBrandId");
      EXPECT_EQ(sent[0].operatorId, worker->ArchivesID);
    }
  }
  // A start time that cannot be read is not taken for a recent one.
  auto worker = Card(kCardFloorManager, "0012", "666");
  auto op = NewOperate(5, nullptr, initWorkerCard(worker));
  business::WorkerClockState row;
  row.GoodsID = "G1";
  row.StartDatetime = "yesterday";
  op.AppendBusiness("worker-clock-state", std::vector<business::WorkerClockState>{row});
  saveOperate(op);
  events::ClockCommand action;
  action.Action = 1;
  EXPECT_EQ(ShownBox(*Counter()->ReceiveCommand({70, 5, Values(action)})).Rows,
            Rows4({"项目已经开始,您不能删除", desk}));
  action.Action = 3;
  EXPECT_EQ(ShownBox(*Counter()->ReceiveCommand({70, 5, Values(action)})).Rows, Rows4({"餐厅设备不支持此操作!"}));
  action.Action = 1;
  action.Pos = 5;
  EXPECT_EQ(ShownBox(*Counter()->ReceiveCommand({70, 5, Values(action)})).Rows,
            Rows4({"派工明细不存在.", "请返回重试。"}));
}

// The last row deleted and the list read again: an empty answer clears the terminal's rows
// and is kept, so the next command hears there are none; an unreadable list is logged and
// the shown list without the deleted row is kept and sent.
TEST_F(Restaurant, TheReadAfterTheLastDeleteClearsTheScreenOrFallsBackToTheShownList) {
  SetShop({{"DefaultConsumeSpiceType", ""}, {"AllowDeleteStartGoodsMinute", 10}});
  AnswerOperation(cloud, 7, 200, 200, "");
  const auto empty = EmptyClockListFrames(kCardFloorManager);
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "empty re-read" : "failed re-read");
    testkit::LogCapture logs;
    if (readable)
      AnswerOperation(cloud, kReadBills, 200, 200, "[]");
    else
      AnswerOperation(cloud, kReadBills, 500, 200, "账单读取失败");
    auto op = NewOperate(5, nullptr, initWorkerCard(Card(kCardFloorManager, "0012")));
    op.Receive = std::make_shared<ReceiveInfo>();
    op.Receive->ReceiveID = "B1";
    op.Receive->HandBrandID = "H12";
    business::WorkerClockState row;
    row.ReceiveID = "B1";
    row.ConsumeID = "C1";
    row.GoodsID = "G1";
    auto second = row;
    second.ConsumeID = "C2";
    // Unreadable, the shown list is kept without the deleted row.
    op.AppendBusiness("worker-clock-state",
                      readable ? std::vector<business::WorkerClockState>{row}
                               : std::vector<business::WorkerClockState>{row, second});
    saveOperate(op);
    TakeSent();
    events::ClockCommand action;
    action.Action = 1;
    EXPECT_EQ(ShownBox(*Counter()->ReceiveCommand({70, 5, Values(action)})).Rows, Rows4({"项目删除成功!"}));
    auto left = getOperate(5)->TakeOutBusinessAs<std::vector<business::WorkerClockState>>("worker-clock-state");
    ASSERT_TRUE(left);
    if (readable) {
      EXPECT_EQ(TakeSent(), empty);
      EXPECT_TRUE(left->empty());
      EXPECT_EQ(ShownBox(*Counter()->ReceiveCommand({70, 5, Values(action)})).Rows,
                Rows4({"没有派工明细.", "请返回重试。"}));
      EXPECT_EQ(Ops(7).size(), 1u);
    } else {
      const auto sent = TakeSent();
      EXPECT_EQ(sent, ClockListFrames(kCardFloorManager, {second}));
      EXPECT_NE(sent, empty);
      ASSERT_EQ(left->size(), 1u);
      EXPECT_EQ(left->front().ConsumeID, "C2");
      EXPECT_EQ(logs.Count("设备地址 5  删除项目后重新读取派工明细失败：账单读取失败"), 1);
    }
    cloud.ClearRequests();
  }
}

class Shoesbar : public testing::WristbandBench {
 protected:
  void SetUp() override {
    WristbandBench::SetUp();
    Terminal(5, kKindShoesbar);
    Band("H12", "12");
    Band("H15", "15");
    SetShop({{"IsUseHandbrand", 1}});
  }
  std::unique_ptr<ShoesbarRule> Bar() { return NewShoesbar(*data::GetSmartByAddress(5), 5); }
};

TEST_F(Shoesbar, StateOfTheWristband) {
  Bills("HandBrandId", "H12", json::array({Bill("B1", "H12", "", "", "G1")}));
  auto reply = Bar()->ReadCard(5, "W12");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->SendType, send::kSendCardEnable);
  EXPECT_EQ(reply->CustomTitle, "手牌:12 已开单");
  EXPECT_EQ(getOperate(5)->Receive->ReceiveID, "B1");

  Bills("HandBrandId", "H12", json::array({Bill("B1", "H12", ""), Bill("B2", "H12", "")}));
  OperateMap.Clear();
  EXPECT_EQ(ShownBox(*Bar()->ReadCard(5, "W12")).Rows, Rows4({"手牌12存在多单", "无法继续操作！"}));
  EXPECT_FALSE(getOperate(5));

  Bills("HandBrandId", "H12", json::array());
  cloud.HandleOperation(19, [](const fakecloud::RecordedRequest&, const std::string&) {
    return fakecloud::Reply{200, fakecloud::OperationReplyText(200, 200, "2024-06-01 13:05:00")};
  });
  auto box = ShownBox(*Bar()->ReadCard(5, "W12"));
  EXPECT_EQ(box.Rows, Rows4({"【手牌12】已经结账", "结账时间:06-01 13:05"}));
  EXPECT_EQ(box.Keys, (KeyList{{"确认", 35}}));
  auto op = *getOperate(5);
  reply = Bar()->ReceiveReminderBox(5, 35, op);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->CustomTitle, "手牌:12 ");
}

// A wristband without a bill: a checkout time is shown at the swipe and on screen 216; a
// wristband never checked out (the cloud gives no time, shown as the zero time 01-01 00:00)
// goes to the card-enable menu at once and screen 216 says there is no checkout today.
TEST_F(Shoesbar, CheckoutTimeOrNoneAtTheSwipeAndOnScreen216) {
  Bills("HandBrandId", "H12", json::array());
  struct Case {
    const char* cloudTime;
    bool hasTime;
    const char* screenRow;
    const char* shownTime = "";
  };
  // A checkout in the first minute of a year is a checkout, not "no time".
  for (const Case c : {Case{"2024-06-01 13:05:00", true, "【手牌12】,最后结账时间:06-01 13:05", "06-01 13:05"},
                       Case{"2025-01-01 00:00:30", true, "【手牌12】,最后结账时间:01-01 00:00", "01-01 00:00"},
                       Case{"", false, "【手牌12】今天没有结账信息"}, Case{"soon", false, "【手牌12】今天没有结账信息"}}) {
    SCOPED_TRACE(c.cloudTime);
    const std::string cloudTime = c.cloudTime;
    cloud.HandleOperation(19, [cloudTime](const fakecloud::RecordedRequest&, const std::string&) {
      return fakecloud::Reply{200, fakecloud::OperationReplyText(200, 200, cloudTime)};
    });
    OperateMap.Clear();
    auto reply = Bar()->ReadCard(5, "W12");
    ASSERT_TRUE(reply);
    if (c.hasTime) {
      EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"【手牌12】已经结账", std::string("结账时间:") + c.shownTime}));
    } else {
      EXPECT_EQ(reply->SendType, send::kSendCardEnable);
      EXPECT_EQ(reply->CustomTitle, "手牌:12 ");
    }
    auto op = *getOperate(5);
    EXPECT_EQ(op.TakeOutBusinessAs<std::string>("msg-title").has_value(), c.hasTime);
    reply = Bar()->ReceiveSurfaceCode(216, op);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ShownBox(*reply).Rows, Rows4({c.screenRow, "", ""}));
  }
}

TEST_F(Shoesbar, TypedJoinIntoABillWithoutGroupStoresTheGroup) {
  Bills("HandBrandId", "H12", json::array({Bill("B1", "H12", "", "", "")}));
  Bar()->ReadCard(5, "W12");
  // A bill outside any group cannot start one.
  auto op = *getOperate(5);
  EXPECT_EQ(ShownBox(*Bar()->ReceiveSurfaceCode(213, op)).Rows,
            Rows4({"手牌[12]已经开过单", "并且该接待单内没有团体号", "", "不允许组团操作！"}));

  AnswerOperation(cloud, 16, 200, 200, "GR1001");
  Bills("HandBrandId", "H15", json::array({Bill("B5", "H15", "")}));
  auto reply = Bar()->ReceiveCommand({108, 5, Values(std::string("15"))});
  EXPECT_EQ(ShownBox(*reply).Rows[0], "【手牌15】录入【团体:GR1001】成功");
  EXPECT_EQ(getOperate(5)->Receive->JoinID, "GR1001");
  // Typed again: the wristband's bill is now in the group.
  Bills("HandBrandId", "H15", json::array({Bill("B5", "H15", "", "", "GR1001")}));
  reply = Bar()->ReceiveCommand({108, 5, Values(std::string("15"))});
  EXPECT_EQ(ShownBox(*reply).Rows[0], "【手牌15】成功录入【团体:GR1001】");
  EXPECT_EQ(Ops(16).size(), 1u);

  EXPECT_EQ(ShownBox(*Bar()->ReceiveCommand({108, 5, Values(std::string("77"))})).Rows,
            Rows4({"没有找到[77]手牌信息"}));
}

TEST_F(Shoesbar, GroupOfWristbandsWithoutBill) {
  Bills("HandBrandId", "H12", json::array());
  Bar()->ReadCard(5, "W12");
  auto op = *getOperate(5);
  auto box = ShownBox(*Bar()->ReceiveSurfaceCode(213, op));
  EXPECT_EQ(box.Rows, Rows4({"【手牌12】开始组团", "", "", " 刷其他手牌，即可加入该团.."}));
  EXPECT_EQ(box.Keys, (KeyList{{"结束", 100}}));
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyAreaRoomNumber);

  // Any time later a swiped wristband joins the group with the first one.
  Advance(std::chrono::minutes(10));
  AnswerOperation(cloud, 16, 200, 200, "GR7");
  Bills("HandBrandId", "H15", json::array());
  EXPECT_EQ(ShownBox(*Bar()->ReadCard(5, "W15")).Rows[0], "【手牌15】录入【团体:GR7】成功");
  EXPECT_EQ(Value(Ops(16)[0])["handBrandIds"], json::array({"H12", "H15"}));

  // Screen 214 asks for the number at once, without a reply.
  op = *getOperate(5);
  TakeSent();
  EXPECT_FALSE(Bar()->ReceiveSurfaceCode(214, op));
  EXPECT_FALSE(TakeSent().empty());
}

}  // namespace
}  // namespace vdr::work
