// Ending clocks: the end-clock box, where clocks may end, the end in the fake cloud, the
// next job.
#include "vodaderav/work/helpers/end_clock.h"

#include "tests/vodaderav/work/helpers/workflow_bench.h"
#include "vodaderav/data/worker.h"

namespace vdr::work {
namespace {

using fakecloud::AnswerOperation;
using testing::json;
using testing::KeyList;
using testing::Rows4;
using testing::ShownBox;
using testing::VoiceOf;

class EndClockTest : public testing::WorkflowBench {
 protected:
  // A running clock of 60 minutes of "足浴" in room R1 that started `ago` minutes before now
  // (the bench's clock reads 2024-03-03 14:05:09).
  business::WorkerClockDetailRes Running(int ago) {
    auto c = testing::ClockIn("CW1", "R1", 1, "", "");
    c.RoomShowID = "101";
    c.HandbrandID = "H1";
    c.HandbrandShowID = "12";
    char start[32];
    std::snprintf(start, sizeof start, "2024-03-03 %02d:%02d:09", (14 * 60 + 5 - ago) / 60, (14 * 60 + 5 - ago) % 60);
    c.StartDatetime = start;
    return c;
  }
};

TEST_F(EndClockTest, TimeUpGivesThePlainConfirmationWithoutVoice) {
  testing::SetShop({{"IsAllowArtificerEndClockByMinister", true}});
  auto op = Context(Staff(kCardTechnician));
  auto reply = artificerReadCardOffClockMsg(Running(60), *Staff(kCardTechnician), op);
  auto box = ShownBox(reply);
  EXPECT_EQ(box.Prompt, kPromptConfirm);
  EXPECT_EQ(box.Rows, Rows4({"     您确定要下钟吗?", "----更多操作按[菜单]按钮----"}));
  EXPECT_EQ(box.Keys, (KeyList{{"菜单", 41}, {"确认", 40}}));
  EXPECT_EQ(box.Seconds, 10);
  EXPECT_EQ(VoiceOf(reply), -1);
  // The context now holds the clock's bill and the clock.
  EXPECT_EQ(op.WorkKeyValue, 1);
  ASSERT_TRUE(op.Receive && op.ClockInfo);
  EXPECT_EQ(op.Receive->ReceiveID, "BR1");
  EXPECT_EQ(op.Receive->HandBrandShowID, "12");
  EXPECT_EQ(op.ClockInfo->ConsumeWorkerID, "CW1");
  EXPECT_EQ(op.ClockInfo->GoodsName, "足浴");
}

TEST_F(EndClockTest, ShortestIntervalAllowsOnlyTheLastMinutes) {
  testing::SetShop({{"ShortestInterval", 10}, {"IsCanMandatoryEnd", true}});
  auto worker = Staff(kCardTechnician);
  auto op = Context(worker);
  auto refused = artificerReadCardOffClockMsg(Running(49), *worker, op);  // 11 minutes left
  auto box = ShownBox(refused);
  EXPECT_EQ(box.Prompt, kPromptWarning);
  EXPECT_EQ(box.Rows, Rows4({"【足浴】剩余时间:11", "----更多操作按【确认】按钮----"}));
  EXPECT_EQ(box.Keys, (KeyList{{"确认", 41}}));
  EXPECT_EQ(VoiceOf(refused), kVoiceMinutesLeft);
  EXPECT_EQ(refused.Voice->Frames, send::GetSound(10, {send::kVoiceParamNumber}, {"11"}).Frames);

  auto allowed = artificerReadCardOffClockMsg(Running(50), *worker, op);  // 10 minutes left
  box = ShownBox(allowed);
  EXPECT_EQ(box.Prompt, kPromptInfo);
  EXPECT_EQ(box.Rows, Rows4({"【足浴】剩余时间:10", "确定要下钟吗？", "----更多操作按【菜单】按钮----"}));
  EXPECT_EQ(box.Keys, (KeyList{{"菜单", 41}, {"确认", 40}}));
  EXPECT_EQ(VoiceOf(allowed), kVoiceMinutesLeft);
}

TEST_F(EndClockTest, ForemanSwitchAsksForTheForemansCard) {
  testing::SetShop({{"IsAllowArtificerEndClockByMinister", true}, {"IsCanMandatoryEnd", true}});
  auto worker = Staff(kCardTechnician);
  auto op = Context(worker);
  auto reply = artificerReadCardOffClockMsg(Running(30), *worker, op);
  auto box = ShownBox(reply);
  EXPECT_EQ(box.Prompt, kPromptInfo);
  EXPECT_EQ(box.Rows, Rows4({"【足浴】剩余时间:30", "", "-----    更多操作按【菜单】 ----", "----- 刷【领班卡】可授权下钟----"}));
  EXPECT_EQ(box.Keys, (KeyList{{"菜单", 41}, {"取消", 127}}));
  EXPECT_EQ(box.Seconds, 15);
  EXPECT_EQ(op.WorkKeyValue, 13);
  EXPECT_TRUE(op.CheckExpired());
  clock_->Set(clock_->Now() + std::chrono::seconds(16));
  EXPECT_TRUE(op.CheckExpired());
  clock_->Set(clock_->Now() + std::chrono::nanoseconds(1));
  EXPECT_FALSE(op.CheckExpired());
  EXPECT_EQ(VoiceOf(reply), kVoiceMinutesLeft);
}

TEST_F(EndClockTest, PermissionSixNamedClocksAndPassageRooms) {
  auto worker = Staff(kCardTechnician);
  auto op = Context(worker);
  // Nothing allows ending alone, but permission "6" does.
  worker->PopedomvVlue = "6";
  EXPECT_EQ(ShownBox(artificerReadCardOffClockMsg(Running(30), *worker, op)).Prompt, kPromptInfo);
  worker->PopedomvVlue = "16";
  EXPECT_EQ(ShownBox(artificerReadCardOffClockMsg(Running(30), *worker, op)).Prompt, kPromptWarning);

  // A named clock with IsAllowNamedWorkerEndClock counts as allowed; a queue clock does not.
  testing::SetShop({{"IsAllowNamedWorkerEndClock", true}});
  auto named = Running(30);
  named.IsNamed = 1;
  EXPECT_EQ(ShownBox(artificerReadCardOffClockMsg(named, *worker, op)).Prompt, kPromptInfo);
  EXPECT_EQ(ShownBox(artificerReadCardOffClockMsg(Running(30), *worker, op)).Prompt, kPromptWarning);

  // A passage room shows its number first; the foreman box then has no empty row.
  testing::SetShop({{"IsAllowArtificerEndClockByMinister", true}});
  room->RoomTypeID = kPassageRoomType;
  auto box = ShownBox(artificerReadCardOffClockMsg(Running(30), *worker, op));
  EXPECT_EQ(box.Rows, Rows4({"房间【101】", "【足浴】剩余时间:30", "-----    更多操作按【菜单】 ----",
                             "----- 刷【领班卡】可授权下钟----"}));
}

TEST_F(EndClockTest, EndClockPlaceByTerminalKind) {
  struct Case {
    int place, kind;
    bool allowed;
    std::vector<std::string> refusal;
  };
  const std::vector<Case> cases{
      {1, kKindRoom, false, {"不允许在房间下钟", "要下钟请回技师房"}},
      {1, kKindKeypad, false, {"不允许在房间下钟", "要下钟请回技师房"}},
      {1, kKindArea, true, {}},
      {1, kKindClockRoom, true, {}},
      {0, kKindRoom, true, {}},
      {0, kKindClockRoom, false, {"请您到房间内下钟"}},
      {0, kKindArea, true, {}},
      {2, kKindRoom13, true, {}},
      {2, kKindClockRoom2, true, {}},
  };
  for (const auto& c : cases) {
    testing::SetShop({{"ArtificerEndClockPlace", c.place}});
    TakeSent();
    EXPECT_EQ(checkOffClockPlace(5, c.kind, "H2"), c.allowed) << c.place << " " << c.kind;
    auto sent = TakeSent();
    if (c.allowed)
      EXPECT_TRUE(sent.empty());
    else
      EXPECT_EQ(sent, BoxFrames(kPromptWarning, c.refusal)) << c.place << " " << c.kind;
  }
  // The posts of WorkerOnlyOneHeadShipIds end clocks anywhere.
  testing::SetShop({{"ArtificerEndClockPlace", 1}, {"WorkerOnlyOneHeadShipIds", std::string("H1,H2")}});
  EXPECT_TRUE(checkOffClockPlace(5, kKindRoom, "H2"));
  EXPECT_FALSE(checkOffClockPlace(5, kKindRoom, "H"));
}

TEST_F(EndClockTest, ProcessClockEndsTheClockAndAnnouncesTheWorker) {
  testing::ShowRule(1, 6, 3);
  AnswerOperation(cloud, 9, 200, 200, "");
  AnswerOperation(cloud, 31, 200, 200, "[]");  // no pending job
  testing::SetShop({{"AutoWorkerQueueType", 1}});
  auto worker = Staff(kCardTechnician);
  auto op = Context(worker);
  artificerReadCardOffClockMsg(Running(60), *worker, op);

  auto smart = *data::CanSmartMap.Load("5");
  auto [reply, ok] = processClock(smart, op, 1);
  EXPECT_TRUE(ok);
  auto box = ShownBox(reply);
  EXPECT_EQ(box.Prompt, kPromptInfo);
  EXPECT_EQ(box.Rows, Rows4({"下钟成功【足浴】", "加钟请按【菜单】"}));
  EXPECT_EQ(box.Keys, (KeyList{{"菜单", 41}}));
  EXPECT_EQ(VoiceOf(reply), kVoiceClockEnded);
  EXPECT_EQ(reply.Voice->Frames, send::GetSound(5, {send::kVoiceParamChars}, {"123"}).Frames);
  auto ends = Ops(9);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(Value(ends[0])["mode"], 1);
  EXPECT_EQ(Value(ends[0])["receiveId"], "BR1");
  EXPECT_EQ(Value(ends[0])["consumeWorkerID"], "CW1");
  EXPECT_EQ(ends[0].operatorId, "A000123");

  // At the clock room: "查询请按【菜单】" and no voice (automatic next work finds nobody).
  AnswerOperation(cloud, 12, 200, 200, json{{"workerShowId", ""}}.dump());
  smart.Type = kKindClockRoom;
  std::tie(reply, ok) = processClock(smart, op, 1);
  EXPECT_EQ(ShownBox(reply).Rows, Rows4({"下钟成功【足浴】", "查询请按【菜单】"}));
  EXPECT_EQ(VoiceOf(reply), -1);
}

TEST_F(EndClockTest, ProcessClockBatchAndRefusals) {
  AnswerOperation(cloud, 31, 200, 200, "[]");
  auto smart = *data::CanSmartMap.Load("5");
  auto op = Context(Staff(kCardSmallItem));
  // Mode 9 with a room ends every clock of the room.
  AnswerOperation(cloud, 9, 200, 200, "");
  auto [reply, ok] = processClock(smart, op, 9);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ShownBox(reply).Rows[0], "批量下钟成功! ");
  EXPECT_EQ(ShownBox(reply).Rows[1], "本房所有项目已结束.");
  EXPECT_EQ(Value(Ops(9).back())["roomID"], "R1");
  EXPECT_EQ(Value(Ops(9).back())["mode"], 9);

  // Any other mode needs the context's bill and clock: without them nothing is called.
  const auto before = Ops(9).size();
  std::tie(reply, ok) = processClock(smart, op, 1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ShownBox(reply).Rows, Rows4({"操作异常！", "请重新刷卡！"}));
  op.Room.reset();
  std::tie(reply, ok) = processClock(smart, op, 9);  // mode 9 without a room goes through ModifyClock
  EXPECT_FALSE(ok);
  EXPECT_EQ(Ops(9).size(), before);

  // A cloud refusal shows the cloud's text.
  artificerReadCardOffClockMsg(Running(60), *Staff(kCardSmallItem), op);
  AnswerOperation(cloud, 9, 500, 200, "钟已结束");
  std::tie(reply, ok) = processClock(smart, op, 1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ShownBox(reply).Rows, Rows4({"下钟发生错误", "钟已结束"}));
  EXPECT_EQ(Value(Ops(9).back())["mode"], 1);
  op.Room = room;
  AnswerOperation(cloud, 9, 500, 200, "不能批量");
  std::tie(reply, ok) = processClock(smart, op, 9);
  EXPECT_EQ(ShownBox(reply).Rows, Rows4({"批量下钟发生错误", "不能批量"}));
}

json PendingClock(const std::string& room, int named) {
  return json::array({{{"id", "CW9"}, {"roomId", "R9"}, {"roomShowId", room}, {"goodsName", "足浴"},
                       {"workerShowId", "007"}, {"isNamed", named}, {"amount", 1}, {"goodsStartTimes", 60}}});
}

TEST_F(EndClockTest, NextWorkWithAPendingJob) {
  AnswerOperation(cloud, 31, 200, 200, PendingClock("208", 0).dump());
  auto next = getNextWork("A000123", kKindRoom, "R1", *Staff(kCardTechnician));
  EXPECT_EQ(next.Code, 200);
  EXPECT_EQ(next.Rows, (std::vector<std::string>{"请您到208房间", "排钟做足浴"}));
  ASSERT_TRUE(next.Voice);
  EXPECT_EQ(next.Voice->TemplateId, kVoiceGoQueueClock);
  EXPECT_EQ(next.Voice->Frames, send::GetSound(13, {send::kVoiceParamChars}, {"208"}).Frames);

  AnswerOperation(cloud, 31, 200, 200, PendingClock("208", 1).dump());
  next = getNextWork("A000123", kKindRoom, "R1", *Staff(kCardSmallItem));
  EXPECT_EQ(next.Rows, (std::vector<std::string>{"请您到208房间", "点钟做足浴"}));
  EXPECT_EQ(next.Voice->TemplateId, kVoiceGoNamedClock);

  // A floor manager ending someone's clock: addressed by job number, no voice.
  next = getNextWork("A000123", kKindRoom, "R1", *Staff(kCardFloorManager));
  EXPECT_EQ(next.Rows, (std::vector<std::string>{"请007到208房间", "点钟做足浴"}));
  EXPECT_FALSE(next.Voice);
  EXPECT_EQ(Value(Ops(31).back())["workerID"], "A000123");

  AnswerOperation(cloud, 31, 500, 200, "查询失败");
  next = getNextWork("A000123", kKindRoom, "R1", *Staff(kCardTechnician));
  EXPECT_EQ(next.Code, 400);
  EXPECT_EQ(next.Rows, (std::vector<std::string>{"获取任务错误:查询失败"}));
}

TEST_F(EndClockTest, AutomaticNextWork) {
  AnswerOperation(cloud, 31, 200, 200, "[]");
  AnswerOperation(cloud, 12, 200, 200,
                  json{{"workerShowId", "123"}, {"goodsName", "足浴"}, {"roomShowId", "208"}, {"handbrandShowId", ""}}
                      .dump());
  testing::SetShop({{"AutoWorkerQueueType", 0}});
  auto next = getNextWork("A000123", kKindRoom, "R1", *Staff(kCardTechnician));
  EXPECT_EQ(next.Code, 200);
  EXPECT_EQ(next.Rows, (std::vector<std::string>{"请您到208房间 ", "排钟做足浴"}));
  ASSERT_TRUE(next.Voice);
  EXPECT_EQ(next.Voice->TemplateId, kVoiceGoQueueClock);
  EXPECT_EQ(Ops(12).size(), 1u);

  // The terminal-kind rule: AutoWorkerQueueType 0 means room, multi-wristband and bath-area
  // terminals; a technician's card alone never asks for it.
  const auto asked = [&](int kind, const Worker& w) {
    const auto before = Ops(12).size();
    getNextWork("A000123", kind, "R1", w);
    return Ops(12).size() > before;
  };
  EXPECT_FALSE(asked(kKindClockRoom, *Staff(kCardTechnician)));
  EXPECT_TRUE(asked(kKindArea, *Staff(kCardTechnician)));
  EXPECT_TRUE(asked(kKindClockRoom, *Staff(kCardSmallItem)));
  EXPECT_TRUE(asked(kKindClockRoom, *Staff(kCardFloorManager)));
  testing::SetShop({{"AutoWorkerQueueType", 1}});
  EXPECT_FALSE(asked(kKindRoom, *Staff(kCardTechnician)));
  EXPECT_TRUE(asked(kKindClockRoom, *Staff(kCardTechnician)));
  testing::SetShop({{"WorkerOnlyOneHeadShipIds", std::string("H2")}});
  EXPECT_TRUE(asked(kKindRoom, *Staff(kCardTechnician)));

  // Others are addressed by job number, with the wristband when there is one.
  AnswerOperation(cloud, 12, 200, 200,
                  json{{"workerShowId", "123"}, {"goodsName", "足浴"}, {"roomShowId", "208"}, {"handbrandShowId", "12"}}
                      .dump());
  next = getNextWork("A000123", kKindRoom, "R1", *Staff(kCardFloorManager));
  EXPECT_EQ(next.Rows, (std::vector<std::string>{"请123到208房间 手牌12", "排钟做足浴"}));
  EXPECT_FALSE(next.Voice);

  AnswerOperation(cloud, 12, 200, 200, json{{"workerShowId", ""}}.dump());
  next = getNextWork("A000123", kKindRoom, "R1", *Staff(kCardFloorManager));
  EXPECT_EQ(next.Code, 300);
  EXPECT_TRUE(next.Rows.empty());
  AnswerOperation(cloud, 12, 500, 200, "无人可排");
  next = getNextWork("A000123", kKindRoom, "R1", *Staff(kCardFloorManager));
  EXPECT_EQ(next.Code, 400);
  EXPECT_EQ(next.Rows, (std::vector<std::string>{"自动预排发生错误:无人可排"}));
}

}  // namespace
}  // namespace vdr::work
