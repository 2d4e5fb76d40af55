// Selection-list answers, the custom-menu request and the queries of a room terminal,
// against the fake cloud and on the bus.
#include <gmock/gmock.h>

#include "tests/vodaderav/work/room/room_bench.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/service/hand_brand.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/work/helpers/personal_mask.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/work/dispatch/smart_receive.h"

namespace vdr::work {
namespace {

using fakecloud::AnswerOperation;
using testing::json;
using testing::Rows4;
using testing::SetShop;
using testing::ShowRule;
using testkit::FakeClockScope;
using testing::ShownBox;
using testing::Values;

// Sends list picks (94), menu requests (41) and queries (72, 73 and 108) to a room terminal. Ask
// takes the whole inbound path and leaves its result on the bus as frames; a LogeRule from Rule()
// hands back the reply, whose box can be read line by line. Expected frames mostly come from
// running the sender on hand-built values. Sender and code under test share one bus and the
// helpers empty it, so expectations are built before the command runs or after its frames are
// taken. A pick's row counts into a list that an earlier step left in the operation.
class ListsQueries : public testing::RoomBench {
 protected:
  // The frames of these text lines written at once.
  std::vector<std::string> TextLines(const std::vector<std::string>& texts) {
    std::vector<send::DisplayCustom> lines;
    for (size_t i = 0; i < texts.size(); ++i) {
      send::DisplayCustom d;
      d.X = 200;
      d.Y = 100 + 29 * static_cast<int64_t>(i);
      d.FontSize = 24;
      d.Content = texts[i];
      lines.push_back(d);
    }
    // Drops pending frames, so that the result holds these lines and nothing else; frames still to
    // be checked have to be taken first.
    TakeSent();
    send::InitUsnSend(5).DisplayCustomInfoToDevice(lines);
    return TakeSent();
  }
  std::vector<std::string> Ack() {
    TakeSent();
    send::InitUsnSend(5).CommitSuccessBox();
    return TakeSent();
  }
  static std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  static events::CommandData Query(int action, int pos = 0) {
    events::ClockCommand c;
    c.Action = action;
    c.Pos = pos;
    return c;
  }
  void Ask(uint8_t command, events::CommandData v) { ReceiveCmd(InboundCommand{command, 5, Values(std::move(v))}); }
  SmartOperate Working(int cardType = kCardFloorManager) {
    auto op = Live(kKeyMain, initWorkerCard(Staff(cardType, "0012")));
    op.Receive = std::make_shared<ReceiveInfo>(ReceiveInfo{"B1", "R1", "801", "H1", "12", 0, ""});
    saveOperate(op);
    return op;
  }
};

TEST_F(ListsQueries, MemberRowsOfTwoMembers) {
  std::vector<business::ClientInfoDTO> members(2);
  members[0].ClientID = "M1";
  members[1].ClientID = "M2";
  members[1].ClientName = "张三";
  members[1].CardTypeName = "金卡";
  members[1].CanCostMoney = 99.5;
  members[1].Remark = "r";
  // Join's arguments may be evaluated in either order. The result is the same, because TextLines
  // and Ack each empty the bus first and take their own frames.
  const auto shown = Join(TextLines({"会员卡号:M2", "卡类型:金卡", "会员姓名:张★", "卡内余额:99.5", "    备注:r"}), Ack());
  // Rows 6 and 7 behave like 1 and 2, as if taken modulo 5. With two members, 1 is the last valid
  // position: M2 is shown, and 2 is refused.
  for (int row : {1, 6, 2, 7}) {
    SCOPED_TRACE(row);
    auto op = Working();
    op.WorkKeyValue = kKeyMemberList;
    op.AppendBusiness(kValueClients, members);
    saveOperate(op);
    TakeSent();
    Ask(94, events::SelectCommand{row});
    auto sent = TakeSent();
    if (row == 1 || row == 6)
      EXPECT_EQ(sent, shown);
    else
      EXPECT_EQ(sent, BoxFrames(kPromptWarning, {"无效选择"}));
    // A pick, good or bad, leaves the list state, so another row can follow.
    EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyMemberList);
  }
}

TEST_F(ListsQueries, SelectionAnswersWithoutListOrContext) {
  TakeSent();
  Ask(94, events::SelectCommand{0});
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 2u);  // screen 0, then the expired box
  EXPECT_EQ(sent[0], "38 03 00 00 00 00 00 00");

  auto op = Working();
  // The state expects a list that was not stored, which is a broken operation, not a bad choice.
  // Once three entries exist, position 3 is a bad choice.
  op.WorkKeyValue = kKeyRoomCheckTypes;
  saveOperate(op);
  auto rule = Rule();
  rule->ReceiveCommand(InboundCommand{94, 5, Values(events::SelectCommand{0})});
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"操作异常！", "请重新刷卡！"}));
  std::vector<business::RoomCheckTypeDTO> types(3);
  op.AppendBusiness(kValueRoomCheckTypes, types);
  rule = Rule();
  rule->ReceiveCommand(InboundCommand{94, 5, Values(events::SelectCommand{3})});
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"无效选择"}));
  rule = Rule();
  // 255 is also past the end but counts as no choice: no reply and no change of state.
  EXPECT_FALSE(rule->ReceiveCommand(InboundCommand{94, 5, Values(events::SelectCommand{255})}));
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyRoomCheckTypes);
}

TEST_F(ListsQueries, WristbandPickOfThisRoomAndOfAnother) {
  std::vector<service::ReceiveHandBrand> bands(2);
  bands[0].ID = "H1";
  bands[0].ShowID = "12";
  bands[1].ID = "H2";
  bands[1].ShowID = "13";
  // Starts from a new operation on each call, since picking a band that is in another room drops
  // it.
  auto pick = [&](int row) {
    auto op = Live(kKeyTeaHandBrandPick, initWorkerCard(Staff(kCardTeaServer, "0015")));
    op.AppendBusiness(kValueHandBrands, bands);
    TakeSent();
    auto rule = Rule();
    return rule->ReceiveCommand(InboundCommand{94, 5, Values(events::SelectCommand{row})});
  };
  // The pick reads the bill again instead of relying on the list: H2 turns out to be in R2, so the
  // holder is sent away with a box.
  AnswerOperation(cloud, 30, 200, 200,
                  R"([{"id":"B9","roomId":"R2","roomShowId":"802","handbrandId":"H2","handbrandShowId":"13"}])");
  auto reply = pick(1);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"【手牌13】已转入【房间802】", "请重新刷卡！"}));
  EXPECT_FALSE(getOperate(5));

  // With the bill in R1 the pick goes on: no box, a screen change, and bill B1 in the operation.
  AnswerOperation(cloud, 30, 200, 200,
                  R"([{"id":"B1","roomId":"R1","roomShowId":"801","handbrandId":"H1","handbrandShowId":"12"}])");
  EXPECT_FALSE(pick(0));
  EXPECT_THAT(TakeSent(), ::testing::ElementsAre("38 03 01 00 00 00 00 00"));
  auto op = getOperate(5);
  EXPECT_EQ(op->WorkKeyValue, kKeyMain);
  EXPECT_EQ(op->Receive->ReceiveID, "B1");
  EXPECT_EQ(Ops(30).back().operatorId, "A0015");

  EXPECT_EQ(ShownBox(*pick(2)).Rows, Rows4({"无效选择"}));
}

TEST_F(ListsQueries, CustomMenuRequest) {
  auto rule = Rule();
  rule->ReceiveCommand(InboundCommand{41, 5, Values(events::SelectCommand{2})});
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"不支持的菜单命令"}));
  Working();
  TakeSent();
  EXPECT_FALSE(Rule()->ReceiveCommand(InboundCommand{41, 5, Values(events::SelectCommand{1})}));
  EXPECT_THAT(TakeSent(), ::testing::ElementsAre("38 03 01 00 00 00 00 00"));
}

TEST_F(ListsQueries, FreeWorkersTenPerHeadship) {
  json queue = json::array();
  for (int i = 1; i <= 12; ++i)
    queue.push_back({{"workerShowID", gofmt::Sprintf("%03d", i)}, {"headshipID", "H1"}, {"headship_name", "技师"},
                     {"remainMinutes", 300}, {"currentIndex", i}});
  queue.push_back({{"workerShowID", "201"}, {"headshipID", "H2"}, {"headship_name", "足疗"}, {"currentIndex", 1}, {"workerState", 4}});
  queue.push_back({{"workerShowID", "202"}, {"headshipID", "H2"}, {"headship_name", "足疗"}, {"currentIndex", 2}, {"isDestine", true}});
  queue.push_back({{"workerShowID", "203"}, {"headshipID", "H2"}, {"headship_name", "足疗"}, {"currentIndex", 3}});
  queue.push_back({{"workerShowID", "204"}, {"headshipID", "H2"}, {"headship_name", "足疗"}, {"currentIndex", 4}});
  AnswerOperation(cloud, 110, 200, 200, queue.dump());
  // Ten of the twelve H1 workers are shown, and 300 remaining minutes become 255. In H2, 201
  // (state 4) and 202 (reserved) are left out and the rest are numbered anew: 203 and 204 have
  // indexes 3 and 4 but show as 1 and 2. A missing remainMinutes gives 0.
  std::vector<send::DisplayFreeWorker> want;
  for (int i = 1; i <= 10; ++i) want.push_back({gofmt::Sprintf("%03d", i), "技师", i, 255});
  want.push_back({"203", "足疗", 1, 0});
  want.push_back({"204", "足疗", 2, 0});
  TakeSent();
  send::InitUsnSend(5).DisplayFreeWorkerToDevice(want);
  const auto expected = TakeSent();
  Working();
  Ask(72, Query(1));
  EXPECT_EQ(TakeSent(), expected);
  EXPECT_EQ(Ops(110)[0].operatorId, "A0012");
}

TEST_F(ListsQueries, QueueMinutesAreClampedToAByte) {
  clock_->Set(clock::FromLocal(2024, 3, 5, 14, 0, 0));
  AnswerOperation(cloud, 120, 200, 200,
                  R"([{"priorWorkerShowID":"0012","enterDateTime":"2024-03-05 09:00:00","priorCostMinute":300}])");
  AnswerOperation(cloud, 121, 200, 200,
                  R"([{"priorWorkerShowID":"0013","enterDateTime":"bad","isNamed":1},
                      {"priorWorkerShowID":"0014","enterDateTime":"2024-03-05 13:50:30","isSelClock":1}])");
  // From 09:00 to 14:00 is 300 minutes, cut to 255, as are the 300 cost minutes. An unreadable
  // entry time gives 0. From 13:50:30 it is nine and a half minutes, shown as 9. The third value
  // is 1 with neither mark, 0 for isNamed and 2 for isSelClock. Rows of operation 120 come before
  // those of 121.
  std::vector<send::DisplayPriorQueueWorker> want{{"0012", 255, 1, 255}, {"0013", 0, 0, 0}, {"0014", 9, 2, 0}};
  TakeSent();
  send::InitUsnSend(5).DisplayPriorQueueWorkerToDevice(want);
  const auto expected = TakeSent();
  Working();
  Ask(72, Query(0));
  EXPECT_EQ(TakeSent(), expected);
  EXPECT_EQ(json::parse(Ops(120)[0].value)["roomId"], "R1");
}

TEST_F(ListsQueries, ConsumptionAmountsTimesTen) {
  data::GoodsTsInfo g;
  g.CategoryType = "2";
  g.CategoryIndex = 3;
  g.DetailIndex = 4;
  data::GoodsInfoMap.Store("G1", g);
  AnswerOperation(cloud, 30, 200, 200, R"([{"id":"B1","roomId":"R1","handbrandId":"H1","handbrandShowId":"12",
      "consumes":[{"id":"C1","goodsId":"G1","amount":1.5,"price":88.9},{"id":"C2","goodsId":"G404","amount":1}]}])");
  // 1.5 times ten is 15, and 88.9 loses its fraction. C2 is missing from the result because G404
  // is not in the map.
  std::vector<send::DisplayConsumeInfo> want{{2, 3, 4, 15, 88, "12"}};
  TakeSent();
  send::InitUsnSend(5).DisplayConsumeInfoToDevice(want);
  const auto expected = TakeSent();
  Working();
  Ask(72, Query(2));
  EXPECT_EQ(TakeSent(), expected);

  // A keypad terminal shows the bill in hand only; without one, the broken-step box.
  auto op = Working(kCardTechnician);
  op.Receive.reset();
  saveOperate(op);
  auto rule = Rule(kKindKeypad);
  rule->ReceiveCommand(InboundCommand{72, 5, Values(Query(2))});
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"操作异常，请检查。", "接待信息为空"}));
}

TEST_F(ListsQueries, WristbandListStoredThenChosen) {
  AnswerOperation(cloud, 30, 200, 200, "[]");
  Working();
  auto rule = Rule();
  rule->ReceiveCommand(InboundCommand{72, 5, Values(Query(3))});
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"没有找到手牌信息"}));
  AnswerOperation(cloud, 30, 200, 200,
                  R"([{"id":"B1","roomId":"R1","handbrandId":"H1","handbrandShowId":"12","datetime":"2024-03-05 09:07:00"}])");
  EXPECT_FALSE(Rule()->ReceiveCommand(InboundCommand{72, 5, Values(Query(3))}));
  ASSERT_TRUE(getOperate(5)->TakeOutBusinessAs<std::vector<service::ReceiveHandBrand>>(kValueHandBrands));
  // Action 8 picks by position from the list that action 3 stored, so listing has to come first.
  // The list stays after the pick: position 1 below is a bad choice, not a missing list.
  EXPECT_FALSE(Rule()->ReceiveCommand(InboundCommand{72, 5, Values(Query(8, 0))}));
  auto band = getOperate(5)->TakeOutBusinessAs<HandBrand>(kValueHandBrand);
  ASSERT_TRUE(band);
  EXPECT_EQ(band->ShowID, "12");
  rule = Rule();
  rule->ReceiveCommand(InboundCommand{72, 5, Values(Query(8, 1))});
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"无效选择"}));
}

TEST_F(ListsQueries, TechnicianByJobNumber) {
  // Makes job number 0013 known; 9999 further down has no card and is refused by number.
  Card(kCardTechnician, "0013");
  AnswerOperation(cloud, 13, 200, 200,
                  R"({"workerShowID":"0013","workerState":"停牌","causation":"请假","isWaited":true,
                      "waitRoomShowId":"802","waitCount":2,"waitMinutes":15})");
  auto rule = Rule();
  rule->ReceiveCommand(InboundCommand{108, 5, Values(std::string("0013"))});
  // A line with no data is dropped: the second answer has no cause and no waiting room and gives
  // two lines.
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows,
            Rows4({"工号：0013 职务：技师", "钟态信息：停牌", "停牌原因: 请假", "当前在802 房间上钟"}));
  // No operation is stored for a card holder here, so the query runs under the id of the
  // technician asked about.
  EXPECT_EQ(Ops(13)[0].operatorId, "A0013");

  AnswerOperation(cloud, 13, 200, 200, R"({"workerShowID":"0013","workerState":"停牌"})");
  rule = Rule();
  rule->ReceiveCommand(InboundCommand{108, 5, Values(std::string("0013"))});
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"工号：0013 职务：技师", "钟态信息：停牌"}));

  rule = Rule();
  rule->ReceiveCommand(InboundCommand{108, 5, Values(std::string("9999"))});
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"9999不是正确的工号"}));
  rule = Rule();
  EXPECT_FALSE(rule->ReceiveCommand(InboundCommand{108, 5, Values(std::string(""))}));
}

TEST_F(ListsQueries, MemberQueriesAndTheirPauses) {
  SetShop({{"IsAllowSelectClient", true}});
  // Seven digits, which would show up a balance written in exponent form.
  AnswerOperation(cloud, 34, 200, 200, R"([{"clientId":"M1","clientName":"张","canCostMoney":1234567}])");
  Working();
  // Labels without data stay, and a one-character name is not masked.
  const auto card = Join(TextLines({"会员卡号:M1", "卡类型:", "会员姓名:张", "卡内余额:1234567", "    备注:"}), Ack());
  Ask(73, events::QueryCommand{1, "M1"});
  // Reading the recorded pauses also empties them, so the check after the next command sees 300 ms
  // alone.
  EXPECT_EQ(Pauses(), (std::vector<std::string>{"pause 50ms"}));
  EXPECT_EQ(TakeSent(), card);

  // With the case history: the therapy lines, 300 ms, the acknowledgement.
  auto system = *data::SystemParameter();
  ASSERT_TRUE(system.Set("IsShowCaseHistory", true));
  // The changed copy replaces the parameters as a whole, which keeps IsAllowSelectClient on.
  data::ReplaceSystemParameter(system);
  // Action 5 names no member; the bill in the cloud supplies M1.
  AnswerOperation(cloud, 30, 200, 200, R"([{"id":"B1","roomId":"R1","clientId":"M1"}])");
  AnswerOperation(cloud, 36, 200, 200, R"([{"clientId":"M1","clientName":"张三","canCostMoney":5}])");
  const auto ack = Ack();
  Ask(72, Query(5));
  EXPECT_EQ(Pauses(), (std::vector<std::string>{"pause 300ms"}));
  auto sent = TakeSent();
  // More than two acknowledgements, so that the slices at the start and the end cannot overlap and
  // other frames must stand between them.
  ASSERT_GT(sent.size(), 2 * ack.size());
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + ack.size()), ack);
  EXPECT_EQ(std::vector<std::string>(sent.end() - ack.size(), sent.end()), ack);

  // Command 73 with the case history: one member → the bind question (取消 0, 绑定 31).
  auto rule = Rule();
  rule->ReceiveCommand(InboundCommand{73, 5, Values(events::QueryCommand{1, "M1"})});
  auto shown = ShownBox(*rule->SynBatchMessage);
  EXPECT_EQ(shown.Rows[0], "卡号:M1 余额:5 姓名:张三");
  EXPECT_EQ(shown.Keys, (testing::KeyList{{"取消", 0}, {"绑定", 31}}));
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyBoxOpen);

  SetShop({{"IsAllowSelectClient", false}});
  rule = Rule();
  rule->ReceiveCommand(InboundCommand{73, 5, Values(events::QueryCommand{1, "M1"})});
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"系统中不允许操作！"}));
}

// Masking goes by characters, not bytes: the second one is replaced and the rest stay, while a
// single character is left alone. A telephone of eleven digits keeps the first three and last
// four; one of seven digits stays as it is.
TEST(PersonalMask, NamesAndTelephones) {
  EXPECT_EQ(MaskName("张三"), "张★");
  EXPECT_EQ(MaskName("欧阳娜娜"), "欧★娜娜");
  EXPECT_EQ(MaskName("张"), "张");
  EXPECT_EQ(MaskName(""), "");
  EXPECT_EQ(MaskTelephone("13812345678"), "138****5678");
  EXPECT_EQ(MaskTelephone("1234567"), "1234567");
}

}  // namespace
}  // namespace vdr::work
