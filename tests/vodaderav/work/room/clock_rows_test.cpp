// Adding clocks, the staff clock list's actions and changing a row's technician at a room
// terminal, against the fake cloud and the bench's clock.
#include <gmock/gmock.h>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "tests/vodaderav/work/room/room_bench.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/business/worker_dto.h"

namespace vdr::work {
namespace {

using namespace testing::bench_names;

// Adds clocks with command 18 and surface code 212, and works on rows of the staff clock list with
// command 70, whose first number is the action and second the row's position. That position
// indexes the list saved in the operation under kValueWorkerClockState, so List or a clock screen
// has to store one first. After a change the stored row or list is brought up to date, from the
// cloud or in place, and the tests read it back through getOperate(5). Request counts add up
// within a test unless ClearRequests is called.
constexpr int kAppointOp = 2, kOpNamedChange = 3, kStateCheckOp = 6, kOpTakeBack = 7, kOpAddClock = 8,
              kOpClockTime = 9, kOpBills = 30, kOpWorkerClocks = 31;

class ClockRows : public testing::RoomBench {
 protected:
  void SetUp() override {
    RoomBench::SetUp();
    Goods("G1", "足浴", 60, 0);
    // The shop parameters outlive a test: a technician's add needs no foreman unless a test says so.
    SetShop({{"IsAllowArtificerAddConsume", 0}, {"IsAllowNamedAddClock", false}});
  }
  // The item goes into the shared map and the bench's base alike, so a lookup in either finds the
  // same minutes and the same small-item mark.
  void Goods(const std::string& id, const std::string& name, double minutes, int small, const std::string& type1 = "T1") {
    data::GoodsTsInfo g;
    g.GoodsName = name;
    g.StartTimes = minutes;
    g.IsSmallGood = small;
    g.GoodsType1ID = type1;
    data::GoodsInfoMap.Store(id, g);
    base->goods[id] = g;
  }
  // The holder's operation with the room's bill and a current row, stored.
  SmartOperate Working(std::shared_ptr<Worker> holder, bool withRow = true) {
    auto op = Live(kKeyMain, initWorkerCard(holder));
    op.Receive = std::make_shared<ReceiveInfo>(ReceiveInfo{"B1", "R1", "801", "", "", 0, ""});
    // Without a row, an add has no clock to extend and books a new one with operation 2 instead.
    if (withRow) op.ClockInfo = std::make_shared<WorkerClockInfo>(WorkerClockInfo{"C1", "CW1", "G1", "足浴", 1});
    saveOperate(op);
    return op;
  }
  // A stored clock list of one row.
  void List(const business::WorkerClockState& row) {
    // Needs an operation from Working: the result of getOperate is dereferenced unchecked.
    auto op = *getOperate(5);
    op.AppendBusiness(kValueWorkerClockState, std::vector<business::WorkerClockState>{row});
    saveOperate(op);
  }
  // The ids match the row that Working stores. WorkerShowID stays 0012 whatever worker is passed,
  // so a test that hands in A0013 shows that ownership goes by WorkerID. State 3 is a started
  // clock, 2 a waiting one.
  static business::WorkerClockState Row(const std::string& worker = "A0012", int state = 3) {
    business::WorkerClockState r;
    r.ReceiveID = "B1";
    r.ConsumeID = "C1";
    r.ConsumeWorkerID = "CW1";
    r.WorkerID = worker;
    r.WorkerShowID = "0012";
    r.GoodsID = "G1";
    r.State = state;
    return r;
  }
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  std::string MinutesAgo(int m) {
    const std::tm tm = clock::LocalTm(clock::Now() - std::chrono::minutes(m));
    return gofmt::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                          tm.tm_min, tm.tm_sec);
  }
  std::unique_ptr<LogeRule> Command(uint8_t code, events::CommandData payload) {
    auto rule = Rule();
    rule->ReceiveCommand({code, 5, Values(std::move(payload))});
    return rule;
  }
};

TEST_F(ClockRows, HalfAClockAndTheRowFollowsTheCloud) {
  auto op = Working(Card(kCardTechnician, "0012"));
  AnswerOperation(cloud, kOpAddClock, 200, 200, "");
  AnswerOperation(cloud, kOpWorkerClocks, 200, 200,
                  R"([{"id":"CW7","consumeId":"C7","receiveId":"B1","roomId":"R1","goodsID":"G1","goodsName":"足浴",)"
                  R"("amount":1,"goodsStartTimes":60}])");
  // Code 212 is half a clock: 0.5 of G1's 60 minutes gives the 30 in the box. Command 18 further
  // down adds 2 clocks and shows 120.
  auto rule = Rule();
  rule->ReceiveSurfaceCode(212, op);
  auto shown = ShownBox(*rule->SynBatchMessage);
  EXPECT_EQ(shown.Rows, Rows4({"【工号0012】加半钟成功", "足浴 时间:30分钟"}));
  EXPECT_EQ(VoiceOf(*rule->SynBatchMessage), kVoiceSuccess);
  auto add = Value(Ops(kOpAddClock)[0]);
  // The add is booked on the old row CW1; the row is replaced by the cloud's CW7 afterwards.
  EXPECT_EQ(add["consumeWorkerId"], "CW1");
  EXPECT_EQ(add["amount"], 0.5);
  EXPECT_EQ(Ops(kOpAddClock)[0].operatorId, "A0012");
  EXPECT_EQ(getOperate(5)->ClockInfo->ConsumeWorkerID, "CW7");
  // The cloud's row carries no named mark, yet the operation still says named after the refresh.
  EXPECT_EQ(getOperate(5)->ClockInfo->IsNamed, 1);

  // A refresh that finds no open clock still confirms and keeps the row.
  AnswerOperation(cloud, kOpWorkerClocks, 200, 200, "[]");
  auto again = Command(18, events::GoodsCommand{"G1", 2});
  EXPECT_EQ(ShownBox(*again->SynBatchMessage).Rows, Rows4({"【工号0012】加钟成功", "足浴 时间:120分钟"}));
  EXPECT_EQ(getOperate(5)->ClockInfo->ConsumeWorkerID, "CW7");
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyMain);
}

TEST_F(ClockRows, TechniciansAddAsksForTheForeman) {
  Goods("S1", "修脚", 40, 1);
  // Room R2 differs from the bill's R1, and that makes this clock one that waits elsewhere.
  const std::string waitingIn802 =
      R"([{"id":"CW9","consumeId":"C9","receiveId":"B2","roomId":"R2","roomShowId":"802","goodsID":"G1",)"
      R"("goodsName":"足浴","amount":1,"goodsStartTimes":60}])";
  struct Case {
    const char* name;
    int rule;         // IsAllowArtificerAddConsume
    bool named;       // IsAllowNamedAddClock
    const char* goods;
    int clocksCode;   // the clock query's result code (0: not asked)
    std::string clocks;
    std::vector<std::string> rows;  // the foreman prompt; empty: the clock is added
  };
  // G1 is a big item and S1 a small one. Rule 3 asks for every add, 1 for big items, 2 for small
  // ones. With rule 0 the named check decides: it asks when a clock waits in another room, and
  // also when the clock query fails, so a failed query does not count as nothing waiting.
  const std::vector<Case> cases = {
      {"every add", 3, false, "G1", 0, "", {"加钟【足浴】", "请刷领班卡授权.."}},
      {"big items, a big one", 1, false, "G1", 0, "", {"加钟【足浴】", "请刷领班卡授权.."}},
      {"big items, a small one", 1, false, "S1", 0, "", {}},
      {"small items, a small one", 2, false, "S1", 0, "", {"加钟【修脚】", "请刷领班卡授权.."}},
      {"named, waited for elsewhere", 0, true, "G1", 200, waitingIn802,
       {"加钟【足浴】", "802房间 已经在等您", "请刷领班卡授权.."}},
      {"named, nothing elsewhere", 0, true, "G1", 200, "[]", {}},
      {"named, clocks unreadable", 0, true, "G1", 400, "钟单查询失败", {"加钟【足浴】", "钟单查询失败", "请刷领班卡授权.."}},
  };
  AnswerOperation(cloud, kOpAddClock, 200, 200, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetShop({{"IsAllowArtificerAddConsume", c.rule}, {"IsAllowNamedAddClock", c.named}});
    if (c.clocksCode) AnswerOperation(cloud, kOpWorkerClocks, c.clocksCode, 200, c.clocks);
    Working(Card(kCardTechnician, "0012"));
    // Drops the requests of earlier cases but leaves the answers in place, so the counts below
    // belong to this case.
    cloud.ClearRequests();
    auto rule = Command(18, events::GoodsCommand{c.goods, 1});
    ASSERT_TRUE(rule->SynBatchMessage);
    auto shown = ShownBox(*rule->SynBatchMessage);
    if (c.rows.empty()) {
      EXPECT_EQ(Ops(kOpAddClock).size(), 1u);
      continue;
    }
    EXPECT_EQ(shown.Rows, Rows4(c.rows));
    EXPECT_EQ(shown.Prompt, kPromptSwipe);
    EXPECT_EQ(shown.Keys, (KeyList{{"取消", 254}}));
    EXPECT_EQ(shown.Seconds, 15);
    // Nothing is added until the foreman's card: the item is parked under kValueAddClockGoods, and
    // the state tells that the next swipe is an authorisation.
    EXPECT_TRUE(Ops(kOpAddClock).empty());
    auto stored = getOperate(5);
    EXPECT_EQ(stored->WorkKeyValue, kKeyAddClockAuthorise);
    EXPECT_TRUE(stored->TakeOutBusiness(kValueAddClockGoods));
    if (c.clocksCode) {
      EXPECT_EQ(Ops(kOpWorkerClocks)[0].operatorId, "A0012");
    }
  }
}

TEST_F(ClockRows, AddRefusalsAndTheSmallItemWorkersFirstAdd) {
  Goods("S1", "修脚", 40, 1);
  auto op = Working(Card(kCardTechnician, "0012"));
  auto rule = Rule();
  op.ClockInfo->GoodsID = "S1";
  rule->ReceiveSurfaceCode(212, op);
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"小项目不允许加半钟"}));
  EXPECT_EQ(ShownBox(*Command(18, events::GoodsCommand{"G404", 1})->SynBatchMessage).Rows,
            Rows4({"无效的项目编号，请重新刷卡"}));
  AnswerOperation(cloud, kOpAddClock, 400, 200, "账单已结");
  // The cloud's refusal text goes to the box word for word.
  EXPECT_EQ(ShownBox(*Command(18, events::GoodsCommand{"G1", 1})->SynBatchMessage).Rows, Rows4({"账单已结"}));

  // A small-item worker with no current row: the same command 18 books with clock type 4, the box
  // says 录单 instead of 加钟, and the refresh gives the operation its first row, CW8.
  Working(Card(kCardSmallItem, "5001"), false);
  AnswerOperation(cloud, kAppointOp, 200, 200, "");
  AnswerOperation(cloud, kOpWorkerClocks, 200, 200,
                  R"([{"id":"CW8","consumeId":"C8","roomId":"R1","goodsID":"S1","goodsName":"修脚","amount":1,)"
                  R"("goodsStartTimes":40}])");
  auto first = Command(18, events::GoodsCommand{"S1", 1});
  EXPECT_EQ(ShownBox(*first->SynBatchMessage).Rows, Rows4({"【工号5001】录单成功", "修脚 时间:40分钟"}));
  EXPECT_EQ(VoiceOf(*first->SynBatchMessage), 2);
  auto booked = Value(Ops(kAppointOp)[0]);
  EXPECT_EQ(booked["clockType"], 4);
  EXPECT_EQ(booked["workerID"], "A5001");
  EXPECT_EQ(getOperate(5)->ClockInfo->ConsumeWorkerID, "CW8");
}

TEST_F(ClockRows, DeletingAStartedItemByTheTimeLimit) {
  SetShop({{"AllowDeleteStartGoodsMinute", 10}});
  Working(Card(kCardFloorManager, "0088", "006"));
  auto started = Row();
  // 12 minutes is over the limit of 10, so the box names both numbers and no request is sent; the
  // 5 minutes further down are within it.
  started.StartDatetime = MinutesAgo(12);
  List(started);
  auto late = Command(70, events::ClockCommand{1, 0, "", "", ""});
  EXPECT_EQ(ShownBox(*late->SynBatchMessage).Rows,
            Rows4({"项目已经起钟12分钟", "已超出10分钟限制", "请到【前台/钟房】处理！"}));
  EXPECT_TRUE(Ops(kOpTakeBack).empty());

  started.StartDatetime = MinutesAgo(5);
  List(started);
  AnswerOperation(cloud, kOpTakeBack, 200, 200, "");
  // The answer to the read that follows the delete. Rows are built from the bill's consumes and
  // their workers, so C2 with CW2 becomes the new position 0.
  AnswerOperation(cloud, kOpBills, 200, 200,
                  R"([{"id":"B1","roomId":"R1","consumes":[{"id":"C2","goodsId":"G1","amount":1,)"
                  R"("consumeWorkers":[{"id":"CW2","workerId":"A0013","workerShowId":"0013"}]}]}])");
  // Empties the bus, so that frames found after the delete are those of the list.
  TakeSent();
  auto deleted = Command(70, events::ClockCommand{1, 0, "", "", ""});
  EXPECT_EQ(ShownBox(*deleted->SynBatchMessage).Rows, Rows4({"项目删除成功!"}));
  auto back = Value(Ops(kOpTakeBack)[0]);
  EXPECT_EQ(back["receiveId"], "B1");
  EXPECT_EQ(back["consumeID"], "C1");
  EXPECT_EQ(Ops(kOpTakeBack)[0].operatorId, "A0088");
  // The list is read again and shown ahead of the box; later positions index it.
  auto list = getOperate(5)->TakeOutBusinessAs<std::vector<business::WorkerClockState>>(kValueWorkerClockState);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ConsumeWorkerID, "CW2");
  EXPECT_FALSE(TakeSent().empty());

  // An unreadable start is not taken for a fresh item.
  started.StartDatetime = "soon";
  List(started);
  EXPECT_EQ(ShownBox(*Command(70, events::ClockCommand{1, 0, "", "", ""})->SynBatchMessage).Rows,
            Rows4({"项目已经开始,您不能删除", "请到【前台/钟房】处理！"}));
}

// A list shown for a wristband chosen through query action 8 is read again after a delete
// under that wristband, not the bill's wristband or room.
TEST_F(ClockRows, DeleteAfterAChosenWristbandKeepsItsRows) {
  Working(Card(kCardFloorManager, "0088", "006"), false);
  auto op = *getOperate(5);
  HandBrand band;
  band.ID = "H77";
  band.ShowID = "77";
  // The bill in the operation has no wristband and is in room R1; the appended band H77 has to win
  // over both.
  op.AppendBusiness(kValueHandBrand, band);
  saveOperate(op);
  // One bill for wristband H77 with one worker per line: C1 gives a consume C1 whose worker row is
  // WC1.
  auto bill = [](std::vector<std::string> lines) {
    auto consumes = testing::json::array();
    for (const auto& id : lines)
      consumes.push_back({{"id", id}, {"goodsId", "G1"}, {"amount", 1},
                          {"consumeWorkers", testing::json::array({{{"id", "W" + id}, {"workerId", "A0013"}, {"workerShowId", "0013"}}})}});
    return testing::json::array({{{"id", "B7"}, {"handbrandId", "H77"}, {"consumes", consumes}}}).dump();
  };
  AnswerOperation(cloud, kOpBills, 200, 200, bill({"C1", "C2"}));
  auto rule = Rule();
  // Shows and stores the list, which is what gives position 0 its meaning in the delete below.
  rule->surfaceWorkerClock(op);
  ASSERT_EQ(Ops(kOpBills).size(), 1u);
  EXPECT_EQ(Value(Ops(kOpBills)[0])["keyType"], "HandBrandId");
  EXPECT_EQ(Value(Ops(kOpBills)[0])["keyID"], "H77");

  AnswerOperation(cloud, kOpTakeBack, 200, 200, "");
  // Replaces the earlier answer: the cloud no longer has C1 once it is deleted.
  AnswerOperation(cloud, kOpBills, 200, 200, bill({"C2"}));
  auto deleted = Command(70, events::ClockCommand{1, 0, "", "", ""});
  EXPECT_EQ(ShownBox(*deleted->SynBatchMessage).Rows, Rows4({"项目删除成功!"}));
  EXPECT_EQ(Value(Ops(kOpTakeBack)[0])["consumeID"], "C1");
  ASSERT_EQ(Ops(kOpBills).size(), 2u);
  EXPECT_EQ(Value(Ops(kOpBills)[1])["keyType"], "HandBrandId");
  EXPECT_EQ(Value(Ops(kOpBills)[1])["keyID"], "H77");
  auto list = getOperate(5)->TakeOutBusinessAs<std::vector<business::WorkerClockState>>(kValueWorkerClockState);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ConsumeID, "C2");

  // A second delete still reads the wristband's rows.
  AnswerOperation(cloud, kOpBills, 200, 200, "[]");
  Command(70, events::ClockCommand{1, 0, "", "", ""});
  // One read for the screen and one after each of the two deletes. The second delete hit C2, which
  // had moved up to position 0.
  ASSERT_EQ(Ops(kOpBills).size(), 3u);
  EXPECT_EQ(Value(Ops(kOpBills)[2])["keyID"], "H77");
}

// The list read again after a delete: an empty answer clears the terminal's rows and is kept,
// so the next command hears there are none; an unreadable list is logged and the shown list
// without the deleted row is kept and sent, so that the screen and later positions agree.
TEST_F(ClockRows, TheReadAfterADeleteClearsTheScreenOrFallsBackToTheShownList) {
  const auto empty = EmptyClockListFrames(kCardFloorManager);
  AnswerOperation(cloud, kOpTakeBack, 200, 200, "");
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "empty re-read" : "failed re-read");
    testkit::LogCapture logs;
    if (readable)
      AnswerOperation(cloud, kOpBills, 200, 200, "[]");
    else
      AnswerOperation(cloud, kOpBills, 500, 200, "账单读取失败");
    Working(Card(kCardFloorManager, "0088", "006"));
    auto op = *getOperate(5);
    // The second row is there for the failed read: dropping position 0 from the shown list leaves
    // C2. With a readable answer, the cloud's empty list decides.
    auto second = Row();
    second.ConsumeID = "C2";
    op.AppendBusiness(kValueWorkerClockState, readable ? std::vector<business::WorkerClockState>{Row()}
                                                       : std::vector<business::WorkerClockState>{Row(), second});
    saveOperate(op);
    cloud.ClearRequests();
    TakeSent();
    EXPECT_EQ(ShownBox(*Command(70, events::ClockCommand{1, 0, "", "", ""})->SynBatchMessage).Rows,
              Rows4({"项目删除成功!"}));
    auto left = getOperate(5)->TakeOutBusinessAs<std::vector<business::WorkerClockState>>(kValueWorkerClockState);
    ASSERT_TRUE(left);
    if (readable) {
      EXPECT_EQ(TakeSent(), empty);
      EXPECT_TRUE(left->empty());
      // A stored empty list is not the same as no list: the box says there are no rows, where a
      // missing list would ask for a new swipe. The take-back count stays at 1.
      EXPECT_EQ(ShownBox(*Command(70, events::ClockCommand{1, 0, "", "", ""})->SynBatchMessage).Rows,
                Rows4({"没有派工明细.", "请返回重试。"}));
      EXPECT_EQ(Ops(kOpTakeBack).size(), 1u);
    } else {
      // Kept in a variable because TakeSent empties the bus and the frames are compared twice.
      const auto sent = TakeSent();
      EXPECT_EQ(sent, ClockListFrames(kCardFloorManager, {second}));
      EXPECT_NE(sent, empty);
      ASSERT_EQ(left->size(), 1u);
      EXPECT_EQ((*left)[0].ConsumeID, "C2");
      EXPECT_EQ(logs.Count("设备地址 5  删除项目后重新读取派工明细失败：账单读取失败"), 1);
    }
  }
}

// On the room terminal a small-item worker deletes a started item within the limit without
// the permission digit that a floor manager needs.
TEST_F(ClockRows, ASmallItemWorkerDeletesAStartedItemWithinTheLimitWithoutTheRight) {
  SetShop({{"AllowDeleteStartGoodsMinute", 10}});
  Working(Card(kCardSmallItem, "5001", "66"));
  // The row belongs to A0012, not to the holder of card 5001, and is deleted all the same.
  auto started = Row();
  started.StartDatetime = MinutesAgo(5);
  List(started);
  AnswerOperation(cloud, kOpTakeBack, 200, 200, "");
  AnswerOperation(cloud, kOpBills, 200, 200, "[]");
  auto deleted = Command(70, events::ClockCommand{1, 0, "", "", ""});
  EXPECT_EQ(ShownBox(*deleted->SynBatchMessage).Rows, Rows4({"项目删除成功!"}));
  EXPECT_EQ(Ops(kOpTakeBack).size(), 1u);
}

TEST_F(ClockRows, EndingRowsByCardAndState) {
  auto small = Card(kCardSmallItem, "5001");
  Working(small);
  auto own = Row("A5001");
  // Different from the row's own CW1, to show that ending sends OnClockConsumeWorkerID.
  own.OnClockConsumeWorkerID = "CW9";
  List(own);
  AnswerOperation(cloud, kOpClockTime, 200, 200, "");
  auto ended = Command(70, events::ClockCommand{4, 0, "", "", ""});
  EXPECT_EQ(ShownBox(*ended->SynBatchMessage).Rows[0], "自主下钟成功");
  auto end = Value(Ops(kOpClockTime)[0]);
  EXPECT_EQ(end["consumeWorkerID"], "CW9");
  EXPECT_EQ(end["mode"], 1);
  auto list = getOperate(5)->TakeOutBusinessAs<std::vector<business::WorkerClockState>>(kValueWorkerClockState);
  // The stored row is marked as ended in place, so the list in the operation agrees with the
  // cloud.
  EXPECT_EQ((*list)[0].State, 0);

  struct Case {
    const char* name;
    int card;
    const char* rights;
    std::string rowWorker;
    int state;
    std::vector<std::string> rows;
  };
  // The last case is marked by its empty worker and asks for position 1 of a one-row list. The
  // others fail on the state, on the right (0 against 6) or on ownership.
  const std::vector<Case> cases = {
      {"waiting row", kCardFloorManager, "6", "A0012", 2, {"不能处理下钟操作", "请到【前台/钟房】处理！"}},
      {"no early right", kCardTechnician, "0", "A0012", 3, {"没有提前下钟权限", "请到【前台/钟房】处理！"}},
      {"another's row", kCardTechnician, "6", "A0013", 3, {"非本人项目不能下钟操作", "请到【前台/钟房】处理！"}},
      {"position beyond", kCardFloorManager, "6", "", 3, {"派工明细不存在.", "请返回重试。"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Working(Card(c.card, "0012", c.rights));
    List(Row(c.rowWorker, c.state));
    const int pos = c.rowWorker.empty() ? 1 : 0;
    EXPECT_EQ(ShownBox(*Command(70, events::ClockCommand{4, pos, "", "", ""})->SynBatchMessage).Rows, Rows4(c.rows));
  }
  // The one request is the successful end above; none of the refusals sent any.
  EXPECT_EQ(Ops(kOpClockTime).size(), 1u);
  auto none = Working(Card(kCardFloorManager, "0088"));
  none.DelBusiness(kValueWorkerClockState);
  EXPECT_EQ(ShownBox(*Command(70, events::ClockCommand{4, 0, "", "", ""})->SynBatchMessage).Rows,
            Rows4({"操作异常！", "请重新刷卡！"}));
  SetShop({{"IsPedicureCanMandatoryEnd", true}});
  List(Row());
  EXPECT_EQ(ShownBox(*Command(70, events::ClockCommand{7, 9, "", "", ""})->SynBatchMessage).Rows,
            Rows4({"不能进行批量下钟操作！", "系统未设置小项卡可以提前下钟", "请按单个项目进行下钟。"}));
}

TEST_F(ClockRows, NamedChangeAsksToConfirmTheWait) {
  Card(kCardTechnician, "0013");
  Working(Card(kCardFloorManager, "0088"));
  List(Row());
  // Card makes a number known. 0012 has none yet and is refused as a number; once it exists, it is
  // valid but turns out to be the row's own technician.
  EXPECT_EQ(ShownBox(*Command(70, events::ClockCommand{3, 0, "", "", "0012"})->SynBatchMessage).Rows,
            Rows4({"0012不是正确的工号"}));
  Card(kCardTechnician, "0012");
  EXPECT_EQ(ShownBox(*Command(70, events::ClockCommand{3, 0, "", "", "0012"})->SynBatchMessage).Rows,
            Rows4({"同一技师不用换"}));

  AnswerOperation(cloud, kStateCheckOp, 200, 200, "");
  // Code 300 is neither success nor refusal but a question: the box shows the message and the 5
  // minutes, and the change waits for an answer.
  AnswerOperation(cloud, kOpNamedChange, 300, 200, R"({"warnMsg":"W","waitMinutes":5,"isWaited":true})");
  auto change = Command(70, events::ClockCommand{3, 0, "", "", "0013"});
  auto shown = ShownBox(*change->SynBatchMessage);
  EXPECT_EQ(shown.Rows, Rows4({"W", "预计等待时间5分钟", "是否继续操作！"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"取消", 127}, {"确认", 148}}));
  auto op = *getOperate(5);
  // The command is kept with the operation while the box is open, cloud reply included, so that
  // the confirmation can repeat it.
  EXPECT_EQ(op.WorkKeyValue, kKeyBoxOpen);
  auto first = Value(Ops(kOpNamedChange)[0]);
  EXPECT_EQ(first["workerID"], "A0013");
  EXPECT_EQ(first["consumeWorkerId"], "CW1");
  EXPECT_EQ(first["mode"], 0);
  EXPECT_EQ(first["isWaited"], false);

  // Key 148 sends the reminder's state back.
  auto stored = op.TakeOutBusinessAs<business::ChangeWorkerNamedCommand>(kValueChangeWorkerNamed);
  ASSERT_TRUE(stored && stored->Res);
  AnswerOperation(cloud, kOpNamedChange, 200, 200, "");
  auto confirm = Rule();
  // Called directly in place of the key press. Passing Res turns the first request's isWaited from
  // false into true and adds the 5 minutes, which tells the cloud that the wait was accepted.
  EXPECT_TRUE(confirm->changeWorkerNamed(stored->ReceiveID, stored->ConsumeWorkerID, stored->WorkerID,
                                         stored->WorkerShowID, stored->OldWorkerShowID, &*stored->Res, op));
  EXPECT_EQ(ShownBox(*confirm->SynBatchMessage).Rows, Rows4({"换技师点钟成功", "被换【工号0012】上钟【工号0013】"}));
  auto second = Value(Ops(kOpNamedChange)[1]);
  EXPECT_EQ(second["isWaited"], true);
  EXPECT_EQ(second["waitMinutes"], 5);
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyMain);
}

TEST_F(ClockRows, TechnicianRestrictionsAndTheForemansAuthorisation) {
  // The shop allows these changes, so the refusals below come from ownership: card 0012 works on a
  // row of A0013.
  SetShop({{"IsAllowChangedWorker", true}, {"IsAllowArtificerChange", true}, {"IsAllowChangedConsume", true}});
  Working(Card(kCardTechnician, "0012"));
  List(Row("A0013"));
  EXPECT_EQ(ShownBox(*Command(70, events::ClockCommand{3, 0, "", "", "0014"})->SynBatchMessage).Rows,
            Rows4({"非本人项目不能操作换技师", "请到【前台/钟房】处理！"}));
  EXPECT_EQ(ShownBox(*Command(70, events::ClockCommand{0, 0, "G2", "", ""})->SynBatchMessage).Rows,
            Rows4({"非本人项目不能更换", "请到【前台/钟房】处理！"}));
  // A change by sex on the same foreign row is not refused but needs a foreman's card; the state
  // keeps what the swipe is for.
  auto bySex = Command(70, events::ClockCommand{2, 0, "", "女", ""});
  auto shown = ShownBox(*bySex->SynBatchMessage);
  EXPECT_EQ(shown.Rows, Rows4({"请刷领班卡授权.."}));
  EXPECT_EQ(shown.Prompt, kPromptSwipe);
  EXPECT_EQ(shown.Keys, (KeyList{{"确认", 255}}));
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyChangeRowWorker);
  EXPECT_TRUE(Ops().empty());
}

TEST_F(ClockRows, NoRecommendersAndNoListShown) {
  Working(Card(kCardFloorManager, "0088"));
  List(Row());
  AnswerOperation(cloud, kOpBills, 200, 200, "[]");
  EXPECT_EQ(ShownBox(*Command(70, events::ClockCommand{5, 0, "", "", ""})->SynBatchMessage).Rows,
            Rows4({"本房间没有推荐技师!"}));
  // A stored clock list is not enough for action 6, which ends in the box for a broken operation.
  EXPECT_EQ(ShownBox(*Command(70, events::ClockCommand{6, 0, "", "", ""})->SynBatchMessage).Rows,
            Rows4({"操作异常！", "请重新刷卡！"}));
}

}  // namespace
}  // namespace vdr::work
