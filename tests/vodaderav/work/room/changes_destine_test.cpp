// The queue item's real item, room changes, bill transfers and reservations at a room
// terminal, against the fake cloud.
#include <gmock/gmock.h>

#include "tests/vodaderav/work/room/room_bench.h"
#include "vodaderav/service/operating_dto.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/business/receive_dto.h"

namespace vdr::work {
namespace {

using namespace testing::bench_names;

// Drives a room terminal through decoded commands and checks the box in the reply, the requests
// that reached the fake cloud and the operation left in the store. A command carries little more
// than an id or a position, so a test first stores an operation holding the card holder, the bill
// and, where needed, a list from an earlier step. Cloud answers are set up before the command that
// asks for them. A reply without SynBatchMessage means that no box was raised.
constexpr int kOpAppoint = 2, kOpChangeGoods = 5, kOpStateCheck = 6, kOpChangeRoom = 33;

class ChangesDestine : public testing::RoomBench {
 protected:
  // Item G0 stands for the queue item that command 57 later swaps for a real one. Receive and
  // ClockInfo are filled in after Live, so the operation is saved again before it is returned. An
  // empty band clears the wristband id as well as its number.
  SmartOperate Working(std::shared_ptr<Worker> holder, int key = kKeyMain, const std::string& band = "") {
    auto op = Live(key, initWorkerCard(holder));
    op.Receive = std::make_shared<ReceiveInfo>(
        ReceiveInfo{"B1", "R1", "801", band.empty() ? "" : "H1", band, 0, ""});
    op.ClockInfo = std::make_shared<WorkerClockInfo>(WorkerClockInfo{"C1", "CW1", "G0", "排钟项目", 0});
    saveOperate(op);
    return op;
  }
  static business::DestineInfoDTO Destine(const std::string& worker, const std::string& id,
                                          const std::string& room = "") {
    business::DestineInfoDTO d;
    d.WorkerID = worker;
    d.DestineID = id;
    d.RoomID = room;
    return d;
  }
  std::unique_ptr<LogeRule> Command(uint8_t code, events::CommandData payload) {
    auto rule = Rule();
    rule->ReceiveCommand({code, 5, Values(std::move(payload))});
    return rule;
  }
};

TEST_F(ChangesDestine, RealItemOfAQueueClock) {
  data::GoodsTsInfo g;
  g.GoodsName = "足浴";
  g.StartTimes = 60;
  data::GoodsInfoMap.Store("G1", g);
  auto technician = Card(kCardTechnician, "0012");
  Working(technician, kKeyMain);
  EXPECT_FALSE(Command(57, events::GoodsCommand{"G1", 0})->SynBatchMessage);  // not waiting for it

  AnswerOperation(cloud, kOpChangeGoods, 200, 200, "");
  // Working runs again in the second pass because the first one has already replaced G0 with G1 in
  // the row. The band changes two things: the first line gains the wristband and the voice goes
  // from 2 to 7.
  for (const std::string band : {"", "A08"}) {
    SCOPED_TRACE(band);
    Working(technician, kKeyQueueItemStarted, band);
    auto rule = Command(57, events::GoodsCommand{"G1", 0});
    auto shown = ShownBox(*rule->SynBatchMessage);
    EXPECT_EQ(shown.Rows, Rows4({band.empty() ? "【房间 801】" : "【房间 801】【手牌 A08】", "0012 起钟成功 排钟",
                                 "足浴 时长:60", "----更多操作按【菜单】按钮----"}));
    EXPECT_EQ(shown.Keys, (KeyList{{"菜单", 53}}));
    EXPECT_EQ(VoiceOf(*rule->SynBatchMessage), band.empty() ? 2 : 7);
    auto op = getOperate(5);
    ASSERT_TRUE(op && op->ClockInfo);
    EXPECT_EQ(op->ClockInfo->GoodsID, "G1");
    EXPECT_EQ(op->WorkKeyValue, kKeyQueueItemStarted);
  }
  ASSERT_FALSE(Ops(kOpChangeGoods).empty());
  EXPECT_EQ(Value(Ops(kOpChangeGoods)[0])["mode"], 1);
  Working(technician, kKeyQueueItemStarted);
  EXPECT_EQ(ShownBox(*Command(57, events::GoodsCommand{"G404", 0})->SynBatchMessage).Rows,
            Rows4({"无效的项目编号，请重新刷卡"}));
}

TEST_F(ChangesDestine, RoomChangePassesTheAnyTechnicianReservation) {
  SetShop({{"IsSmartChangeRoom", true}});
  auto manager = Card(kCardFloorManager, "0088");
  struct Case {
    std::vector<business::DestineInfoDTO> destine;
    std::string sent;
  };
  // The reservation goes along when it is for any technician (随意) or has no room. D2 names both
  // technician 0012 and room R5, so an empty id is sent.
  const std::vector<Case> cases = {
      {{Destine("随意", "D1", "R5")}, "D1"},
      {{Destine("0012", "D2", "R5")}, ""},
      {{Destine("0012", "D3")}, "D3"},
      {{}, ""},
  };
  AnswerOperation(cloud, kOpChangeRoom, 200, 200, "");
  for (size_t i = 0; i < cases.size(); ++i) {
    auto op = Working(manager);
    op.AppendBusiness(kValueDestine, cases[i].destine);
    auto rule = Command(65, events::ChangeRoomCommand{"R2", "802"});
    // Index i works because each pass sends one room change and the requests are not cleared
    // between passes.
    auto req = Value(Ops(kOpChangeRoom)[i]);
    EXPECT_EQ(req["destineOrderId"], cases[i].sent) << i;
    EXPECT_EQ(req["roomId"], "R1");
    EXPECT_EQ(req["newRoomID"], "R2");
    auto& reply = *rule->SynBatchMessage;
    EXPECT_EQ(ShownBox(reply).Rows, Rows4({"【房间801】转单成功", "已转入【房间802】"}));
    EXPECT_TRUE(reply.IsJumpToOtherSuface);
    EXPECT_EQ(reply.OtherSufaceCode, 0);
    EXPECT_FALSE(getOperate(5));
  }
  // No operation is left after the loop, yet the empty room number is what gets reported: it is
  // checked before the right to operate.
  EXPECT_EQ(ShownBox(*Command(65, events::ChangeRoomCommand{})->SynBatchMessage).Rows,
            Rows4({"房间号不匹配！", "同步房间信息在重试"}));
  EXPECT_EQ(ShownBox(*Command(65, events::ChangeRoomCommand{"R2", "802"})->SynBatchMessage).Rows,
            Rows4({"您无权操作！"}));
}

// Nothing has been appended to the operation, so the transfer stops with a box asking for a new
// swipe.
TEST_F(ChangesDestine, TransferNeedsTheStoredValues) {
  auto op = Live(kKeyBoxOpen, BandCard());
  auto rule = Rule();
  rule->processReceiveTransfer(op);
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"操作异常！", "请重新刷卡！"}));
}

TEST_F(ChangesDestine, ReservationsShownThenBooked) {
  auto manager = Card(kCardFloorManager, "0088");
  auto technician = Card(kCardTechnician, "0012");
  Working(manager);
  cloud.SetJSON("GET", "/api/k7/destine_order/search/get",
                fakecloud::EnvelopeText(200, R"([{"workerArchiveId":"A0012","workerId":"0012",)"
                                             R"("startDateTime":"2026-05-20T09:30:00+08:00","suretel":"13812345678",)"
                                             R"("name":"张三","destineId":"DX"},{"workerId":"随意","suretel":"1381234567"}])"));
  TakeSent();
  EXPECT_FALSE(Command(71, events::QueryCommand{0, "0012"})->SynBatchMessage);
  auto req = cloud.Requests("GET", "/api/k7/destine_order/search/get");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].Query("mode"), "0");
  EXPECT_EQ(req[0].Query("key"), "0012");
  auto shown = getOperate(5)->TakeOutBusinessAs<std::vector<business::DestineInfoDTO>>(kValueDestine);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size(), 2u);
  // The booking screen: the same lines built directly.
  std::vector<send::DisplayDestineInfo> lines(2);
  // An eleven-digit telephone becomes its first three and last four digits, 138 and 5678. The
  // ten-digit one in the second row becomes 0 and 0, as does its missing start time.
  lines[0] = {"1", "", "张三", 9, 30, "0012", 138, 5678};
  lines[1] = {"2", "", "", 0, 0, "随意", 0, 0};
  // Taken before the expected lines are sent, because both go out on the same bus and TakeSent
  // empties it.
  auto sent = TakeSent();
  send::InitUsnSend(5).DisplayDestineInfoToDevice(lines);
  EXPECT_EQ(sent, TakeSent());

  EXPECT_EQ(ShownBox(*Command(71, events::QueryCommand{2, "12"})->SynBatchMessage).Rows,
            Rows4({"不支持会员卡号和预约号查询!"}));
  EXPECT_EQ(ShownBox(*Command(25, events::DestineWorkerCommand{"G1", 2})->SynBatchMessage).Rows,
            Rows4({"处理预约失败,请检查!"}));

  AnswerOperation(cloud, kOpStateCheck, 200, 200, "");
  AnswerOperation(cloud, kOpAppoint, 200, 200, "");
  auto booked = Command(25, events::DestineWorkerCommand{"G1", 0});
  EXPECT_EQ(ShownBox(*booked->SynBatchMessage).Rows, Rows4({"点钟 0012 成功！"}));
  // Position 0 leads to the stored reservation, which supplies its id DX and the archive id A0012
  // rather than the job number 0012 shown in the box.
  auto appoint = Value(Ops(kOpAppoint)[0]);
  EXPECT_EQ(appoint["clockType"], 2);
  EXPECT_EQ(appoint["destineOrderId"], "DX");
  EXPECT_EQ(appoint["workerID"], "A0012");
  (void)technician;
}

}  // namespace
}  // namespace vdr::work
