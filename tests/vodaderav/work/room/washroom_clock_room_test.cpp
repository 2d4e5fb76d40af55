// The washroom's cleaning check (terminal 6) and the clock room (terminal 7), against the
// fake cloud.
#include <gmock/gmock.h>

#include "tests/vodaderav/work/room/room_bench.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/work/dispatch/smart_receive.h"

namespace vdr::work {
namespace {

using fakecloud::AnswerOperation;
using fakecloud::EnvelopeText;
using fakecloud::OperationReplyText;
using testing::json;
using testing::KeyList;
using testing::Rows4;
using testing::SetShop;
using testing::ShownBox;
using testing::VoiceOf;

// Checks what a staff card and the following key presses do at the washroom terminal and at the
// clock room terminal, down to the operations reported to the cloud. Each test scripts the cloud's
// operation replies, reads a registered card and compares the screen, the voice and the recorded
// operations. Rule() builds a new rule object on each call, so a card read and a later key press
// are linked only through the context stored for the terminal. A test about a key press must
// therefore first read a card or store a waiting context.
constexpr uint8_t kWashroom = 6;
constexpr uint8_t kClockRoom = 7;

class Washroom : public testing::RoomBench {
 protected:
  void SetUp() override {
    RoomBench::SetUp();
    // Binds the terminal to room R1, the RoomID that the recorded operations are expected to
    // carry.
    Terminal(kWashroom, kKindWashroom, "R1");
  }
  std::unique_ptr<RemindCleanRule> Rule() { return NewRemindClean(*data::GetSmartByAddress(kWashroom), kWashroom); }
};

TEST_F(Washroom, OnlyCleanersAndFloorManagersRecord) {
  Card(kCardTeaServer, "0031");
  auto reply = Rule()->ReadCard(kWashroom, "K0031");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"非清理卡和领班卡不能操作！"}));
  // The card type is judged before the cloud is asked, so a tea server's card leaves no operation
  // behind.
  EXPECT_TRUE(Ops().empty());

  AnswerOperation(cloud, 130, 200, 500, "");
  Card(kCardCleaner, "0012");
  reply = Rule()->ReadCard(kWashroom, "K0012");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"自动提醒卫生检查！没有开启"}));
  // When operation 130 answers that reminders are off, the rule stops there and 131 is not
  // attempted.
  EXPECT_EQ(OpCodes(), (std::vector<int>{130}));
}

TEST_F(Washroom, RecordsTheCheckOnThePendingReminder) {
  AnswerOperation(cloud, 130, 200, 200, "");
  AnswerOperation(cloud, 131, 200, 200, "");
  Card(kCardFloorManager, "0012");
  auto reply = Rule()->ReadCard(kWashroom, "K0012");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"房间打扫成功! 谢谢"}));
  EXPECT_EQ(VoiceOf(*reply), kVoiceCleaningEnds);
  EXPECT_EQ(OpCodes(), (std::vector<int>{130, 131}));
  for (const auto& op : Ops()) {
    // Both operations must name the worker by archives ID "A0012", not by job number "0012" or
    // card number "K0012".
    auto v = Value(op);
    EXPECT_EQ(v["RoomID"], "R1");
    EXPECT_EQ(v["WorkerID"], "A0012");
    EXPECT_EQ(v["Type"], 1);
    EXPECT_EQ(op.operatorId, "A0012");
  }
}

TEST_F(Washroom, RefusalAsksOnlyWithDepurateTypeTwo) {
  AnswerOperation(cloud, 130, 200, 200, "");
  // The percent sign in the refusal must reach the screen unchanged, both alone and above the
  // question.
  AnswerOperation(cloud, 131, 300, 200, "", "已有记录 100%");
  Card(kCardCleaner, "0012");

  SetShop({{"DepurateType", 1}});
  auto reply = Rule()->ReadCard(kWashroom, "K0012");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"已有记录 100%"}));
  // With type 1 the refusal is final, so no context stays behind that a later key could act on.
  EXPECT_FALSE(getOperate(kWashroom));

  SetShop({{"DepurateType", 2}});
  reply = Rule()->ReadCard(kWashroom, "K0012");
  auto shown = ShownBox(*reply);
  EXPECT_EQ(shown.Prompt, kPromptWarning);
  EXPECT_EQ(shown.Rows, Rows4({"已有记录 100%", "您确认要继续记录清扫吗?"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"是", 46}, {"否", 127}}));
  // The question can only be answered later if the stored context keeps who read the card; the key
  // press itself brings no worker.
  auto stored = getOperate(kWashroom);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->WorkKeyValue, kKeyRecordCleanAgain);
  ASSERT_TRUE(stored->Card && stored->Card->Worker);
  EXPECT_EQ(stored->Card->Worker->ArchivesID, "A0012");
  EXPECT_EQ(stored->Card->CardType, kCardCleaner);
}

TEST_F(Washroom, YesRecordsOnceNoRecordsNothing) {
  AnswerOperation(cloud, 130, 200, 200, "");
  AnswerOperation(cloud, 131, 300, 200, "", "已有记录");
  AnswerOperation(cloud, 132, 200, 200, "");
  SetShop({{"DepurateType", 2}});
  Card(kCardCleaner, "0012");

  // "否": the dispatch's acknowledgement, nothing recorded.
  sendReply(Rule()->ReadCard(kWashroom, "K0012"));
  // Goes through the dispatch rather than the rule, since key 127 is acknowledged there and leaves
  // the context in place with a cleared key.
  ReceiveReminderBoxValue(kWashroom, 127);
  EXPECT_TRUE(Ops(132).empty());
  EXPECT_EQ(getOperate(kWashroom)->WorkKeyValue, kKeyCleared);

  // "是": one cleaning recorded; the same key again records nothing.
  sendReply(Rule()->ReadCard(kWashroom, "K0012"));
  auto op = *getOperate(kWashroom);
  auto reply = Rule()->ReceiveReminderBox(kWashroom, 46, op);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"房间打扫成功! 谢谢"}));
  EXPECT_EQ(VoiceOf(*reply), kVoiceCleaningEnds);
  ASSERT_EQ(Ops(132).size(), 1u);
  EXPECT_EQ(Value(Ops(132)[0])["RoomID"], "R1");
  EXPECT_EQ(Ops(132)[0].operatorId, "A0012");
  // Reads the context again so that the second press sees what the first one left. The reply is
  // then empty and operation 132 still counts one, which keeps a double press from recording two
  // cleanings.
  op = *getOperate(kWashroom);
  EXPECT_FALSE(Rule()->ReceiveReminderBox(kWashroom, 46, op));
  EXPECT_EQ(Ops(132).size(), 1u);

  AnswerOperation(cloud, 132, 200, 500, "");
  // The earlier question has been used up, so the card is read again to open a new one before the
  // failing 132 is tried.
  sendReply(Rule()->ReadCard(kWashroom, "K0012"));
  op = *getOperate(kWashroom);
  reply = Rule()->ReceiveReminderBox(kWashroom, 46, op);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"清扫发生错误！"}));
}

// --- the clock room ------------------------------------------------------------------------

class ClockRoom : public testing::RoomBench {
 protected:
  void SetUp() override {
    RoomBench::SetUp();
    Terminal(kClockRoom, kKindClockRoom);
    // The goods map is shared by the whole process, so it is emptied before and after each test;
    // otherwise an item stored as "G1" would decide another test's placeholder check.
    data::GoodsInfoMap.Clear();
  }
  void TearDown() override {
    data::GoodsInfoMap.Clear();
    RoomBench::TearDown();
  }
  std::unique_ptr<RespondRule> Rule() { return NewRespond(*data::GetSmartByAddress(kClockRoom), kClockRoom); }

  // A clock of "足浴" in room V01; open and waiting unless times are given.
  static json ClockRow(const std::string& start = "", const std::string& end = "", const std::string& out = "",
                       int named = 1) {
    // Empty times mean the step has not happened. A start alone makes a running clock, start and
    // end an ended one, and an out time a technician who has already left for it. A value of 1 in
    // named gives the "点钟" wording, 0 the "排钟" wording.
    return {{"id", "CW1"},  {"receiveId", "B1"},       {"roomId", "RV"},        {"roomShowId", "V01"},
            {"goodsID", "G1"}, {"goodsName", "足浴"},     {"isNamed", named},      {"amount", 1},
            {"goodsStartTimes", 60}, {"startDatetime", start}, {"endDatetime", end}, {"outDatetime", out},
            {"handbrandShowId", "12"}};
  }
  // Each element is the full clock list for one call of operation 31, in order. Tests rely on the
  // last answer serving later calls too: a single scripted answer can cover three card reads.
  void Clocks(std::vector<json> answers) {
    std::vector<fakecloud::Reply> replies;
    for (const auto& a : answers) replies.push_back({200, OperationReplyText(200, 200, a.dump())});
    fakecloud::ScriptOperation(cloud, 31, std::move(replies));
  }
  // Lists the mode of each operation 9 in the order sent. In these tests 7 reports leaving for a
  // clock, 8 coming back, and 1 ending a clock.
  std::vector<int> Modes() {
    std::vector<int> out;
    for (const auto& op : Ops(9)) out.push_back(Value(op)["mode"]);
    return out;
  }
  // A context of the clock room waiting with `key`, the technician's clock in it.
  SmartOperate Waiting(int key) {
    auto op = NewOperate(kClockRoom, nullptr, initWorkerCard(Card(kCardTechnician, "0012")));
    op.SetWorkerUseExpired(key, std::chrono::seconds(16));
    // Receive and ClockInfo are set before the save, so the stored context has them when a card or
    // key arrives; the later back report takes its receiveId "B1" from here.
    op.Receive = std::make_shared<ReceiveInfo>(ReceiveInfo{"B1", "RV", "V01", "", "", 0, ""});
    op.ClockInfo = std::make_shared<WorkerClockInfo>(WorkerClockInfo{"C1", "CW1", "G1", "足浴", 1});
    saveOperate(op);
    return op;
  }
};

TEST_F(ClockRoom, RunningClockWhereTheRoomEndsIt) {
  Card(kCardTechnician, "0012");
  // Only the start time is set, so the clock is running. Without further settings the technician
  // is sent to room V01 to end it, and nothing but the clock list is asked for.
  Clocks({json::array({ClockRow("2024-03-03 13:50:00")})});
  auto reply = Rule()->ReadCard(kClockRoom, "K0012");
  auto shown = ShownBox(*reply);
  EXPECT_EQ(shown.Prompt, kPromptInfo);
  EXPECT_EQ(shown.Rows, Rows4({"请您先到【房间V01】下钟", "按【菜单】键操作查询功能"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"菜单", 41}, {"取消", 127}}));
  EXPECT_EQ(OpCodes(), (std::vector<int>{31}));
  EXPECT_TRUE(getOperate(kClockRoom));

  // Ending at the clock room: a queue placeholder item is refused, any other gets the dialog.
  SetShop({{"ArtificerEndClockPlace", 2}, {"DefaultQueueGoodsID", std::string("90,9")}});
  data::GoodsTsInfo goods;
  goods.GoodsShowID = "9";
  data::GoodsInfoMap.Store("G1", goods);
  shown = ShownBox(*Rule()->ReadCard(kClockRoom, "K0012"));
  EXPECT_EQ(shown.Rows, Rows4({"请您先到【房间V01】确定客人项目", "项目没有确认，收银无法买单操作", "谢谢配合!"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"确认", 0}}));
  goods.GoodsShowID = "19";
  data::GoodsInfoMap.Store("G1", goods);
  reply = Rule()->ReadCard(kClockRoom, "K0012");
  EXPECT_EQ(VoiceOf(*reply), kVoiceMinutesLeft);
  EXPECT_EQ(getOperate(kClockRoom)->WorkKeyValue, kKeyBoxOpen);
  EXPECT_EQ(getOperate(kClockRoom)->ClockInfo->ConsumeWorkerID, "CW1");
  // Reading the card only opens the dialog; no operation 9 is sent until a key confirms it.
  EXPECT_TRUE(Ops(9).empty());
}

TEST_F(ClockRoom, LeavingForAWaitingClock) {
  Card(kCardTechnician, "0012");
  AnswerOperation(cloud, 9, 200, 200, "");
  Clocks({json::array({ClockRow()})});
  auto reply = Rule()->ReadCard(kClockRoom, "K0012");
  EXPECT_EQ(ShownBox(*reply).Rows,
            Rows4({"出钟成功!", "请您到V01房间, 点钟做足浴", "您服务的贵宾手牌：12", "按【菜单】键操作查询功能"}));
  EXPECT_EQ(ShownBox(*reply).Keys, (KeyList{{"菜单", 41}, {"取消", 127}}));
  // Compares whole voice frames, so the room number spoken as a parameter is checked as well as
  // the sound number.
  EXPECT_EQ(reply->Voice->Frames, send::GetSound(14, {send::kVoiceParamChars}, {"V01"}).Frames);
  EXPECT_EQ(OpCodes(), (std::vector<int>{31, 9}));
  EXPECT_EQ(Modes(), (std::vector<int>{7}));
  EXPECT_EQ(Value(Ops(9)[0])["consumeWorkerID"], "CW1");

  // Already out: no second report, no success row; a queue clock's voice.
  Clocks({json::array({ClockRow("", "", "2024-03-03 13:00:00", 0)})});
  reply = Rule()->ReadCard(kClockRoom, "K0012");
  EXPECT_EQ(ShownBox(*reply).Rows[0], "请您到V01房间, 排钟做足浴");
  EXPECT_EQ(VoiceOf(*reply), kVoiceGoQueueClock);
  // The count is still one from the first read: a clock with an out time is not reported as left
  // again.
  EXPECT_EQ(Modes().size(), 1u);

  AnswerOperation(cloud, 9, 500, 200, "钟已开始");
  Clocks({json::array({ClockRow()})});
  reply = Rule()->ReadCard(kClockRoom, "K0012");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"出钟发生错误", "钟已开始", "请刷卡重试"}));
  // After a failed report the context is gone, which fits the row that tells the technician to
  // read the card again.
  EXPECT_FALSE(getOperate(kClockRoom));
}

TEST_F(ClockRoom, BackFromAJob) {
  Card(kCardTechnician, "0012");
  AnswerOperation(cloud, 9, 200, 200, "");
  const auto ended = json::array({ClockRow("2024-03-03 12:00:00", "2024-03-03 13:00:00")});
  auto next = ClockRow();
  next["id"] = "CW2";
  next["roomShowId"] = "208";
  next["isNamed"] = 0;
  // The rule asks for the list twice: the ended clock makes it report back with mode 8, and the
  // second answer then names the next room, 208.
  Clocks({ended, json::array({next})});
  auto reply = Rule()->ReadCard(kClockRoom, "K0012");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"回钟成功!", "请您到208房间", "排钟做足浴", "按【菜单】键操作查询功能"}));
  EXPECT_EQ(reply->Voice->Frames, send::GetSound(13, {send::kVoiceParamChars}, {"208"}).Frames);
  EXPECT_EQ(Modes(), (std::vector<int>{8}));

  // The second list again has only the ended clock, so nothing is waiting and the reply is just
  // the success row and the menu hint.
  Clocks({ended, ended});
  reply = Rule()->ReadCard(kClockRoom, "K0012");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"回钟成功!", "按【菜单】键操作查询功能"}));
  EXPECT_EQ(VoiceOf(*reply), kVoiceBackInClockRoom);

  AnswerOperation(cloud, 9, 500, 200, "未出钟");
  // Both scripted lists are used up, so this read gets the last one again. It reaches the back
  // report, which now fails, and the cloud's text is shown under the error.
  reply = Rule()->ReadCard(kClockRoom, "K0012");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"回钟发生错误", "未出钟"}));
}

TEST_F(ClockRoom, NothingToDoAndGoingOut) {
  Card(kCardTechnician, "0012");
  Clocks({json::array()});
  auto reply = Rule()->ReadCard(kClockRoom, "K0012");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"【工号0012】钟房没有安排", "按【菜单】键操作查询功能"}));

  // The outgoing state unreachable: not allowed to go out.
  SetShop({{"IsUseArtificerOutgoing", true}});
  // A failed state query must look the same as nothing arranged; the technician is not offered the
  // way out.
  cloud.SetJSON("GET", "/api/k7/att/out-state", EnvelopeText(500, R"("维护中")"));
  reply = Rule()->ReadCard(kClockRoom, "K0012");
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"【工号0012】钟房没有安排", "按【菜单】键操作查询功能"}));

  cloud.SetJSON("GET", "/api/k7/att/out-state",
                EnvelopeText(200, R"({"errorCode":200,"isCanOut":1,"isOut":0,"outTime":"14:00","outTimeOff":"15:00"})"));
  reply = Rule()->ReadCard(kClockRoom, "K0012");
  auto shown = ShownBox(*reply);
  EXPECT_EQ(shown.Rows, Rows4({"【工号0012】 外出吗？", "按【确定】键外出", "外出时段:14:00--15:00", "按【菜单】键操作查询功能"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"菜单", 41}, {"确认", 42}}));
  EXPECT_EQ(getOperate(kClockRoom)->WorkKeyValue, kKeyGoingOut);
  EXPECT_EQ(cloud.Requests("GET", "/api/k7/att/out-state").back().Query("workerId"), "A0012");

  // This answer has no out times, so the third row stays blank while the menu hint keeps its place
  // in the fourth.
  cloud.SetJSON("GET", "/api/k7/att/out-state", EnvelopeText(200, R"({"errorCode":200,"isCanOut":1,"isOut":1})"));
  shown = ShownBox(*Rule()->ReadCard(kClockRoom, "K0012"));
  EXPECT_EQ(shown.Rows, Rows4({"【工号0012】当前状态: 外出中？", "按【确定】键外出回来", "", "按【菜单】键操作查询功能"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"菜单", 41}, {"确认", 43}}));

  cloud.SetJSON("POST", "/api/k7/att/out", EnvelopeText(200, R"({"errorCode":200})"));
  auto op = *getOperate(kClockRoom);
  // The key picks the direction: 42 goes out and posts mode 1, 43 comes back. The same context
  // copy therefore serves both calls.
  reply = Rule()->ReceiveReminderBox(kClockRoom, 42, op);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"【工号: 0012】\u3000外出成功"}));
  EXPECT_EQ(json::parse(cloud.Requests("POST", "/api/k7/att/out").back().body)["mode"], 1);
  cloud.SetJSON("POST", "/api/k7/att/out", EnvelopeText(400, R"("不能外出")"));
  reply = Rule()->ReceiveReminderBox(kClockRoom, 43, op);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"取消外出:操作失败", "", "不能外出"}));
}

TEST_F(ClockRoom, OtherStaffGetTheCardMenu) {
  Card(kCardCleaner, "0040");
  auto reply = Rule()->ReadCard(kClockRoom, "K0040");
  auto menu = DisplayCardEnable(kClockRoom, kKindClockRoom);
  // Compares only whether a menu is present, not its content. The card is still stored, so a
  // choice from the menu can find its worker.
  ASSERT_EQ(reply.has_value(), menu.has_value());
  EXPECT_TRUE(Ops().empty());
  ASSERT_TRUE(getOperate(kClockRoom));
  EXPECT_EQ(getOperate(kClockRoom)->Card->Worker->ArchivesID, "A0040");
}

TEST_F(ClockRoom, EndingThatWaitsForAForeman) {
  Card(kCardCleaner, "0040");
  Card(kCardFloorManager, "0050");
  Card(kCardFloorManager, "0060", "6");
  // The stored key makes the next card count as an authorisation. A cleaner is told to use a
  // foreman's card, and a floor manager needs right "6" as well, which only card K0060 has.
  Waiting(kKeyEndClockAuthorise);
  EXPECT_EQ(ShownBox(*Rule()->ReadCard(kClockRoom, "K0040")).Rows, Rows4({"请使用领班卡授权"}));
  // A foreman without the right to end clocks is refused; the context stays.
  EXPECT_EQ(ShownBox(*Rule()->ReadCard(kClockRoom, "K0050")).Rows,
            Rows4({"没有授权下钟权限", "请到【前台/钟房】处理！"}));
  EXPECT_EQ(getOperate(kClockRoom)->WorkKeyValue, kKeyEndClockAuthorise);
  EXPECT_TRUE(Ops(9).empty());

  AnswerOperation(cloud, 9, 200, 200, "");
  // The list is empty after the ending, so no next room is announced.
  AnswerOperation(cloud, 31, 200, 200, "[]");
  auto reply = Rule()->ReadCard(kClockRoom, "K0060");
  EXPECT_EQ(ShownBox(*reply).Rows[0], "下钟成功【足浴】");
  // Ending the clock is followed at once by the back report. That second operation runs under the
  // technician's ID A0012, although the foreman's card set it off.
  EXPECT_EQ(Modes(), (std::vector<int>{1, 8}));
  EXPECT_EQ(Ops(9)[1].operatorId, "A0012");
  EXPECT_EQ(Value(Ops(9)[1])["receiveId"], "B1");

  // Key 40 ends the clock; a failed back report only logs.
  testkit::LogCapture logs;
  // The first reply lets the ending succeed, the second makes the automatic back report fail. The
  // clock has already ended by then, so the screen must still show success.
  ScriptOperation(cloud, 9, {{200, OperationReplyText(200, 200, "")}, {200, OperationReplyText(500, 200, "未出钟")}});
  auto op = Waiting(kKeyBoxOpen);
  reply = Rule()->ReceiveReminderBox(kClockRoom, 40, op);
  EXPECT_EQ(ShownBox(*reply).Rows[0], "下钟成功【足浴】");
  EXPECT_TRUE(logs.Contains("自动回钟发生错误： 未出钟"));
}

TEST_F(ClockRoom, AttendanceAndOvertime) {
  auto op = Waiting(kKeyMain);
  cloud.SetJSON("POST", "/api/k7/att", EnvelopeText(200, R"({"errorCode":200,"dateTime":"2024-03-05 09:05:33"})"));
  auto reply = Rule()->ReceiveSurfaceCode(206, op);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"上班签到:操作成功", "考勤时间: 09:05"}));
  EXPECT_EQ(ShownBox(*reply).Keys, (KeyList{{"确认", 0}}));
  EXPECT_EQ(json::parse(cloud.Requests("POST", "/api/k7/att").back().body)["workerId"], "A0012");
  // An unreadable time does not undo the sign-out: the result stays a success and the time shows
  // as 00:00.
  cloud.SetJSON("POST", "/api/k7/att", EnvelopeText(200, R"({"errorCode":200,"dateTime":"soon"})"));
  EXPECT_EQ(ShownBox(*Rule()->ReceiveSurfaceCode(207, op)).Rows, Rows4({"下班签退:操作成功", "考勤时间: 00:00"}));
  // The outer envelope says 200 but the inner errorCode is 500; the inner one decides, and its
  // text goes in the third row.
  cloud.SetJSON("POST", "/api/k7/att", EnvelopeText(200, R"({"errorCode":500,"errorCodeDes":"未排班"})"));
  EXPECT_EQ(ShownBox(*Rule()->ReceiveSurfaceCode(206, op)).Rows, Rows4({"上班签到:操作失败", "", "未排班"}));

  AnswerOperation(cloud, 265, 200, 200, "");
  EXPECT_EQ(ShownBox(*Rule()->ReceiveSurfaceCode(208, op)).Rows, Rows4({"钟房申请加班:操作成功"}));
  // Overtime travels as operation 265 instead of the attendance address, and the flag is the text
  // "1", not a number.
  EXPECT_EQ(Value(Ops(265)[0])["isApplyOverTime"], "1");
  AnswerOperation(cloud, 265, 500, 200, "不在班");
  EXPECT_EQ(ShownBox(*Rule()->ReceiveSurfaceCode(209, op)).Rows, Rows4({"钟房取消加班:操作失败", "", "不在班"}));
}

}  // namespace
}  // namespace vdr::work
