// Dispatch and booking at a room terminal (commands 19 to 23) against the fake cloud: the
// refusals, the reminders and their confirmation, what a new booking carries.
#include <gmock/gmock.h>

#include "tests/vodaderav/work/room/room_bench.h"
#include "vodaderav/business/worker_dto.h"

namespace vdr::work {
namespace {

using namespace testing::bench_names;
using testing::ShowRule;

// Commands need a stored operation of terminal 5, so the tests call Working() before sending one.
// The manager's job number 0088 comes back as operatorId "A0088" in the cloud requests.
class Booking : public testing::RoomBench {
 protected:
  void SetUp() override {
    RoomBench::SetUp();
    manager = Card(kCardFloorManager, "0088");
  }
  // The floor manager's operation with the room's bill, stored.
  SmartOperate Working() {
    // Receive is assigned to the local operation after Live, so saveOperate has to follow for the
    // rule to find bill B1.
    auto op = Live(kKeyMain, initWorkerCard(manager));
    op.Receive = std::make_shared<ReceiveInfo>(ReceiveInfo{"B1", "R1", "801", "", "", 0, ""});
    saveOperate(op);
    return op;
  }
  // Takes the job number first, although the command starts with the item. The archive ID and
  // clock type are not supplied: the rule fills them in, as the state reminder test checks.
  static events::NameClockCommand Named(const std::string& job, const std::string& goods = "G1") {
    return events::NameClockCommand{goods, job, "", 0, ""};
  }
  std::shared_ptr<Worker> manager;
};

TEST_F(Booking, UnknownJobNumberShownByTheRuleForNamedAsTypedForRecommended) {
  ShowRule(1, 6, 3);
  // With 0, command 23 is refused even for a known technician, as the refusal table shows, so the
  // number check is tried with 2.
  SetShop({{"ArtificerRecommendByWorkerIDType", 2}});
  Working();
  auto named = Rule();
  named->ReceiveCommand({22, 5, Values(Named("000123"))});
  // No card was set up for 000123, so the lookup fails. Under the display rule, command 22 drops
  // the leading zeros (123), while command 23 below repeats all six digits.
  EXPECT_EQ(ShownBox(*named->SynBatchMessage).Rows, Rows4({"123不是正确的工号"}));
  auto recommended = Rule();
  recommended->ReceiveCommand({23, 5, Values(Named("000123"))});
  EXPECT_EQ(ShownBox(*recommended->SynBatchMessage).Rows, Rows4({"000123不是正确的工号"}));
  EXPECT_TRUE(Ops().empty());
}

TEST_F(Booking, RefusalsBeforeAnyCloudCall) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, data::ParamSet::Value>> shop;
    uint8_t command;
    events::CommandData payload;
    std::vector<std::string> rows;
  };
  const events::PlanClockCommand item{"G1", 0, 0, 1};
  // Each row turns one setting against its command. In the queue item row the list is "G9,G1", so
  // the match has to look past the first entry; the row without an item sends a default command,
  // whose item ID is empty.
  const std::vector<Case> cases = {
      {"choose off", {{"IsAllowChooseWorker", false}}, 21, Named("0012"), {"系统不允许选技师"}},
      {"by sex off", {{"ArtificerRestrictCostType", 0}}, 20, item, {"系统不允许推荐项目"}},
      {"by sex, no item", {{"ArtificerRestrictCostType", 3}}, 20, events::PlanClockCommand{}, {"项目编号错误！请同步项目信息"}},
      {"by sex, queue item", {{"ArtificerRestrictCostType", 1}, {"DefaultQueueGoodsID", "G9,G1"}}, 20, item,
       {"系统不允许推荐默认项目"}},
      {"by sex, big item", {{"ArtificerRestrictCostType", 2}}, 20, item, {"系统不允许推荐大项目"}},
      {"by number off", {{"ArtificerRecommendByWorkerIDType", 0}}, 23, Named("0012"), {"系统不允许按工号推荐"}},
      {"by number, big item", {{"ArtificerRecommendByWorkerIDType", 1}}, 23, Named("0012"), {"系统不允许按工号推荐大项目"}},
  };
  // G1 has to be known as a big item before the loop: value 2 refuses it when choosing by sex,
  // value 1 when recommending by number.
  data::GoodsTsInfo big;
  big.GoodsName = "足浴";
  big.IsSmallGood = 0;
  data::GoodsInfoMap.Store("G1", big);
  // The technician exists, so the rows that name 0012 are refused by the setting and not for an
  // unknown number.
  Card(kCardTechnician, "0012");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [k, v] : c.shop) SetShop({{k, v}});
    // A newly stored operation for each row keeps it independent of what the previous refusal left
    // behind.
    Working();
    auto rule = Rule();
    rule->ReceiveCommand({c.command, 5, Values(c.payload)});
    ASSERT_TRUE(rule->SynBatchMessage);
    EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4(c.rows));
  }
  EXPECT_TRUE(Ops().empty());
  // The loop left an operation stored. Without removing it, command 19 would find that one instead
  // of answering that the operation has expired.
  removeOperate(5);
  auto rule = Rule();
  rule->ReceiveCommand({19, 5, Values(item)});
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"操作信息已过期!", "请重新刷卡"}));
}

TEST_F(Booking, DispatchReminderShowsTheWarningTwoWaitsAndTheQuestion) {
  Working();
  AnswerOperation(cloud, 1, 300, 200,
                  R"({"warnMsg":"技师不足","waits":[{"headshipName":"技师","remainMinutes":5,"priorCount":2},)"
                  R"({"headshipName":"高级","remainMinutes":7,"priorCount":1},{"headshipName":"C","remainMinutes":9},)"
                  R"({"headshipName":"D","remainMinutes":11}]})");
  auto rule = Rule();
  // The first request goes out unconfirmed. Result 300 turns into a question: warning, waits and
  // question must fit four rows, so only two of the four waits are shown.
  rule->ReceiveCommand({19, 5, Values(events::PlanClockCommand{"G1", 1, 0, 0})});
  auto shown = ShownBox(*rule->SynBatchMessage);
  EXPECT_EQ(shown.Rows, Rows4({"技师不足", "技师 需等5分,店内2人排队", "高级 需等7分,店内1人排队", "是否继续操作？"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"取消", 0}, {"确认", 132}}));
  EXPECT_EQ(shown.Prompt, kPromptWarning);
  auto op = getOperate(5);
  EXPECT_EQ(op->WorkKeyValue, kKeyBoxOpen);
  auto first = Value(Ops(1)[0]);
  EXPECT_EQ(first["isCheckDispatchWorker"], false);
  EXPECT_EQ(first["details"][0]["maleAmount"], 1);
  EXPECT_EQ(Ops(1)[0].operatorId, "A0088");

  // Key 132 repeats it confirmed, with the stored waits; the empty job number leaves two blanks.
  AnswerOperation(cloud, 1, 200, 200, R"([{"goodsName":"足浴","workerShowId":""},{"goodsName":"足浴","workerShowId":"0012"}])");
  auto items = op->TakeOutBusinessAs<std::vector<business::PlanClockCommand>>(kValuePlanClock);
  ASSERT_TRUE(items);
  // Stands in for the handler of key 132: the items come from the stored operation and the second
  // argument marks the request as confirmed.
  auto confirm = Rule();
  confirm->planClock(*items, true, *op);
  shown = ShownBox(*confirm->SynBatchMessage);
  // The assignment without a technician shows the 5 minutes of the first stored wait; the other
  // shows number 0012 and no waiting time.
  EXPECT_EQ(shown.Rows, Rows4({"足浴 派工成功  需等5分钟", "足浴 派工成功 工号0012"}));
  EXPECT_EQ(VoiceOf(*confirm->SynBatchMessage), kVoiceSuccess);
  auto second = Value(Ops(1)[1]);
  EXPECT_EQ(second["isCheckDispatchWorker"], true);
  // All four waits go back to the cloud, including the two that had no room in the box.
  EXPECT_EQ(second["waits"].size(), 4u);
  // Success puts the operation back to the main key, so the next commands run on it without
  // another Working().
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyMain);

  AnswerOperation(cloud, 1, 200, 200, "[]");
  auto empty = Rule();
  empty->ReceiveCommand({19, 5, Values(events::PlanClockCommand{"G1", 1, 0, 0})});
  // A success without any assignment in the list falls back to a general text.
  EXPECT_EQ(ShownBox(*empty->SynBatchMessage).Rows, Rows4({"排钟成功!"}));
  AnswerOperation(cloud, 1, 400, 200, "", "技师都忙");
  auto failed = Rule();
  failed->ReceiveCommand({19, 5, Values(events::PlanClockCommand{"G1", 1, 0, 0})});
  EXPECT_EQ(ShownBox(*failed->SynBatchMessage).Seconds, 255);
}

TEST_F(Booking, StateReminderOfANamedClockThenTheBookingReminders) {
  SetShop({{"NamedFirstTimes", 10}});
  Card(kCardTechnician, "0012");
  Working();
  AnswerOperation(cloud, 6, 300, 200,
                  R"({"isChangeWorker":true,"workerShowID":"12","waitRoomShowId":"801","waitMinutes":20})");
  auto rule = Rule();
  rule->ReceiveCommand({22, 5, Values(Named("0012"))});
  auto shown = ShownBox(*rule->SynBatchMessage);
  // The 10 comes from NamedFirstTimes. The reply's waitMinutes of 20 is not shown for a technician
  // who is being changed, but it is stored and sent with the booking.
  EXPECT_EQ(shown.Rows, Rows4({"12目前在【房间801】", "未起钟,10分钟内点钟优先", "是否继续操作？"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"取消", 127}, {"确认", 131}}));
  auto op = getOperate(5);
  EXPECT_EQ(op->WorkKeyValue, kKeyBoxOpen);
  auto command = op->TakeOutBusinessAs<events::NameClockCommand>(kValueRecNameClock);
  ASSERT_TRUE(command);
  // Named() supplied neither value: the rule completed the command before storing it, so the
  // confirmation can book without looking the technician up again.
  EXPECT_EQ(command->ArchivesID, "A0012");
  EXPECT_EQ(command->ClockType, 2);
  EXPECT_EQ(Ops(6)[0].operatorId, "A0088");

  // Key 131 books with the stored state: a held technician is booked even on a reminder.
  AnswerOperation(cloud, 2, 300, 200, R"({"isWaited":true,"warnMsg":"还要等"})");
  auto held = Rule();
  // Plays the confirmation key by hand: the arguments come from the stored command, the
  // technician's state from the operation passed last.
  held->appointClock(command->GoodsId, command->WorkerId, command->ArchivesID, 2, "", *op);
  EXPECT_EQ(ShownBox(*held->SynBatchMessage).Rows, Rows4({"点钟 0012 成功！"}));
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyBoxOpen);
  EXPECT_EQ(Value(Ops(2)[0])["isChangeWorker"], true);
  EXPECT_EQ(Value(Ops(2)[0])["waitMinutes"], 20);

  // A waiting technician: the booking's reminders, the new wait stored and sent next.
  AnswerOperation(cloud, 6, 300, 200, R"({"warnMsg":"技师忙","waitMinutes":20})");
  // Runs the state check again. This reply lacks isChangeWorker and replaces the held state, so a
  // 300 on the booking now asks instead of counting as booked.
  Rule()->ReceiveCommand({22, 5, Values(Named("0012"))});
  // Two replies served in order: first a reminder with a new wait of 8 minutes, then a 300 that is
  // neither held nor waited.
  ScriptOperation(cloud, 2,
                  {fakecloud::Reply{200, OperationReplyText(300, 200, R"({"isWaited":true,"warnMsg":"还要等","waitMinutes":8})")},
                   fakecloud::Reply{200, OperationReplyText(300, 200, R"({"isWaited":false})")}});
  op = getOperate(5);
  auto confirm = Rule();
  confirm->appointClock(command->GoodsId, command->WorkerId, command->ArchivesID, 2, "", *op);
  shown = ShownBox(*confirm->SynBatchMessage);
  EXPECT_EQ(shown.Rows, Rows4({"还要等", "预计等待时间8分钟", "是否继续操作！"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"取消", 127}, {"确认", 131}}));
  EXPECT_EQ(getOperate(5)->TakeOutBusinessAs<business::WorkerStateRes>(kValueWorkerState)->WaitMinutes, 8);
  // Index 0 is the held booking above. This request left before the reminder arrived, so it still
  // carries 20 although 8 is now stored.
  EXPECT_EQ(Value(Ops(2)[1])["waitMinutes"], 20);
  op = getOperate(5);
  auto again = Rule();
  again->appointClock(command->GoodsId, command->WorkerId, command->ArchivesID, 2, "", *op);
  // A 300 without isWaited gives nothing to ask and nothing booked, so it ends in the error box;
  // the operation stays stored with its key unchanged.
  EXPECT_EQ(ShownBox(*again->SynBatchMessage).Rows, Rows4({"操作异常！", "线上预约服务出现错误！"}));
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyBoxOpen);
  EXPECT_EQ(Value(Ops(2)[2])["waitMinutes"], 8);
}

TEST_F(Booking, StateCheckTextsAndFailures) {
  Card(kCardTechnician, "0012");
  struct Case {
    const char* name;
    int result;
    std::string des, err;
    std::vector<std::string> rows;
    int seconds;
  };
  // A bare warning gets the general question. In the waiting row, 0 minutes turns into the text
  // that the job is done, with a question of its own. The refusal is split at "|" into two rows
  // and gets 255 seconds instead of 10.
  const std::vector<Case> cases = {
      {"warning", 300, R"({"warnMsg":"技师请假中"})", "", {"技师请假中", "是否继续操作？"}, 10},
      {"waiting", 300, R"({"workerShowID":"12","waitRoomShowId":"802","waitCount":2,"waitMinutes":0})", "",
       {"12目前在【房间802】", "有2位客人还在等待", "项目已经完成,技师即将下钟", "确定要等待吗？"}, 10},
      {"refused", 400, "不在班|请换人", "", {"不在班", "请换人"}, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Working();
    AnswerOperation(cloud, 6, c.result, 200, c.des, c.err);
    auto rule = Rule();
    rule->ReceiveCommand({22, 5, Values(Named("0012"))});
    auto shown = ShownBox(*rule->SynBatchMessage);
    EXPECT_EQ(shown.Rows, Rows4(c.rows));
    EXPECT_EQ(shown.Seconds, c.seconds);
  }
}

TEST_F(Booking, ANewBookingCarriesNothingOfTheLastOne) {
  Card(kCardTechnician, "0012");
  Card(kCardTechnician, "0013");
  Working();
  // X: state reminder, confirmed, booked.
  AnswerOperation(cloud, 6, 300, 200, R"({"workerShowID":"12","waitMinutes":15,"changeConsumeWorkerId":"CW1"})");
  Rule()->ReceiveCommand({22, 5, Values(Named("0012"))});
  AnswerOperation(cloud, 2, 200, 200, "");
  auto op = getOperate(5);
  auto command = op->TakeOutBusinessAs<events::NameClockCommand>(kValueRecNameClock);
  Rule()->appointClock(command->GoodsId, command->WorkerId, command->ArchivesID, 2, "", *op);
  EXPECT_EQ(Value(Ops(2)[0])["waitMinutes"], 15);
  EXPECT_EQ(Value(Ops(2)[0])["changeConsumeWorkerId"], "CW1");
  // A completed booking removes both the stored state and the stored command; left behind, they
  // would leak into the next technician's request.
  EXPECT_FALSE(getOperate(5)->TakeOutBusiness(kValueWorkerState));
  EXPECT_FALSE(getOperate(5)->TakeOutBusiness(kValueRecNameClock));

  // Y: no reminder, booked at once without X's state.
  AnswerOperation(cloud, 6, 200, 200, "");
  auto rule = Rule();
  // State result 200 needs no question, so this one command checks and books. The booking is
  // served by the answer set for operation 2 above.
  rule->ReceiveCommand({22, 5, Values(Named("0013"))});
  auto y = Value(Ops(2)[1]);
  EXPECT_EQ(y["workerID"], "A0013");
  // Default values, not the 15 minutes and CW1 of technician 0012, though both bookings ran on the
  // same stored operation.
  EXPECT_EQ(y["waitMinutes"], 0);
  EXPECT_EQ(y["changeConsumeWorkerId"], "");
  EXPECT_EQ(y["isChangeWorker"], false);
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"点钟 0013 成功！"}));
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyMain);
}

}  // namespace
}  // namespace vdr::work
