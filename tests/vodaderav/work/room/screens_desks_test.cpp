// Room screens and shared room steps (room states, service rows, cleaning, clearing the
// room) and the wristband desks, against the fake cloud.
#include <gmock/gmock.h>

#include "tests/vodaderav/work/room/room_bench.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/work/dispatch/smart_receive.h"

namespace vdr::work {
namespace {

using fakecloud::AnswerOperation;
using testing::KeyList;
using testing::Rows4;
using testing::SetShop;
using testing::ShownBox;
using testing::VoiceOf;

// Drives the room rule on terminal 5 and the two wristband desks on terminals 16 and 17 against a
// scripted cloud, then compares rows, keys, voices and raw frames. A test scripts the cloud's
// answers, stores a live context and calls the rule directly. What the rule returns is read
// through ShownBox, while what it sends itself is picked up with TakeSent or EventList. Shop
// settings and cloud answers must be in place before the call they are meant to steer.
class ScreensDesks : public testing::RoomBench {
 protected:
  void LocalRooms(std::vector<std::string> ids) {
    base->rooms.clear();
    for (const auto& id : ids) {
      service::RoomInfo r;
      r.ID = id;
      r.ShowID = id;
      base->rooms.push_back(r);
    }
  }
  // Live has already stored the context before Receive is filled in, so it is saved a second time;
  // the stored context and the returned one then both carry receive "B1" in room R1.
  SmartOperate Working(int cardType = kCardCleaner) {
    auto op = Live(kKeyMain, initWorkerCard(Staff(cardType, "0012")));
    op.Receive = std::make_shared<ReceiveInfo>(ReceiveInfo{"B1", "R1", "801", "", "", 0, ""});
    saveOperate(op);
    return op;
  }
};

TEST_F(ScreensDesks, RoomStatesOneBytePerRoom) {
  LocalRooms({"R1", "R2", "R3"});
  cloud.SetJSON("GET", "/api/k7/rooms/state",
                fakecloud::EnvelopeText(200, R"([{"F_ROOMID":"R2","F_STATE":"已结账"},{"F_ROOMID":"R3","F_STATE":"维修中"}])"));
  auto op = Working();
  // Drops whatever was sent during preparation, so that the next list holds the room states alone.
  TakeSent();
  // An empty reply is right here: the handler sends the states itself, and with no local rooms it
  // sends nothing.
  EXPECT_FALSE(Rule()->ReceiveSurfaceCode(7, op));
  EXPECT_THAT(TakeSent(), ::testing::ElementsAre("33 05 00 04 02 00 00 00"));
  LocalRooms({});
  EXPECT_FALSE(Rule()->ReceiveSurfaceCode(7, op));
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ScreensDesks, ServiceRowsByRoomWithoutAWristband) {
  AnswerOperation(cloud, 30, 200, 200, "[]");
  auto op = Working(kCardTechnician);
  auto reply = Rule()->ReceiveSurfaceCode(8, op);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"没有员工上钟信息!"}));
  // The receive info has no wristband, so the query falls back to the room's ID, R1, not its shown
  // number 801.
  auto query = testing::WorkflowBench::Value(Ops(30)[0]);
  EXPECT_EQ(query["keyType"], "RoomId");
  EXPECT_EQ(query["keyID"], "R1");
  op.Receive.reset();
  reply = Rule()->ReceiveSurfaceCode(8, op);
  EXPECT_EQ(ShownBox(*reply).Rows, Rows4({"操作异常，请检查。", "接待信息为空"}));
}

TEST_F(ScreensDesks, CleaningByDepurateType) {
  auto worker = Card(kCardCleaner, "0012");
  struct Case {
    bool isDepurate;
    int type, code, mode, minutes;
    std::vector<std::string> rows;
    int64_t voice;
    int state;
  };
  // Mode 0 starts cleaning and gives state 2, mode 1 ends it and gives state 0. The 25 minutes are
  // shown with type 1 but not with type 2. With IsDepurate off the scripted mode 0 does not
  // matter: the room is simply reported as updated.
  const std::vector<Case> cases = {
      {true, 1, 200, 0, 0, {"员工【0012】开始打扫"}, 16, 2},
      {true, 1, 200, 1, 25, {"员工【0012】结束打扫", "房态已更新 耗时25分钟"}, 17, 0},
      {true, 2, 200, 1, 25, {"员工【0012】结束打扫", "房态已更新"}, 17, 0},
      {true, 1, 404, 0, 0, {"无打扫安排,房态已更新"}, -1, 0},
      {false, 1, 200, 0, 0, {"房态已更新"}, 17, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows[0]);
    SetShop({{"IsDepurate", c.isDepurate}, {"DepurateType", c.type}});
    AnswerOperation(cloud, 15, 200, 200,
                    gofmt::Sprintf(R"({"depurateCode":%d,"depurateMode":%d,"depurateTime":%d})", c.code, c.mode, c.minutes));
    auto [reply, state] = Rule()->processRoomDepurate(*worker, *room);
    auto shown = ShownBox(reply);
    EXPECT_EQ(shown.Rows, Rows4(c.rows));
    EXPECT_EQ(shown.Keys, (KeyList{{"确定", 127}, {"房态", 145}}));
    EXPECT_EQ(VoiceOf(reply), c.voice);
    EXPECT_EQ(state, c.state);
  }
}

TEST_F(ScreensDesks, ClearingTheRoom) {
  auto op = Working(kCardFloorManager);
  auto reply = Rule()->ReceiveSurfaceCode(236, op);
  auto shown = ShownBox(*reply);
  EXPECT_EQ(shown.Rows, Rows4({"您确定要清房操作？", "房间将变为清扫状态", "如有消费，将被转移。"}));
  EXPECT_EQ(shown.Keys, (KeyList{{"取消", 0}, {"确认", 159}}));
  EXPECT_EQ(getOperate(5)->WorkKeyValue, kKeyBoxOpen);

  AnswerOperation(cloud, 264, 200, 200, "");
  TakeSent();
  // The same rule object is kept because roomStatusReset leaves its final message in the rule's
  // SynBatchMessage.
  auto rule = Rule();
  rule->roomStatusReset(op, false);
  std::vector<std::string> events;
  // Cutting at 20 characters keeps the start of the 401 frame and the whole pause text. The order
  // matters: the frame goes out before the 300 ms pause.
  for (const auto& e : EventList())
    if (e.rfind("pause", 0) == 0 || e.rfind("401", 0) == 0) events.push_back(e.substr(0, 20));
  EXPECT_EQ(events, (std::vector<std::string>{"401 id 5: 38 03 00 0", "pause 300ms"}));
  EXPECT_EQ(ShownBox(*rule->SynBatchMessage).Rows, Rows4({"【房间801】清房成功！"}));
  EXPECT_FALSE(getOperate(5));
}

TEST_F(ScreensDesks, DesksIssueAndCollect) {
  SetShop({{"EnableHandBrandActivate", true}});
  Band("H1", "12");
  cloud.SetJSON("GET", "/api/k7/receive/change-handbrand/activated", fakecloud::EnvelopeText(200, "true"));
  Terminal(16, kKindHandBrandIssue);
  auto issue = NewHandBrandActivate(*data::GetSmartByAddress(16), 16)->ReadCard(16, "W12");
  EXPECT_EQ(ShownBox(*issue).Rows, Rows4({"【手牌12】激活成功"}));
  EXPECT_EQ(VoiceOf(*issue), kVoiceSuccess);
  auto req = cloud.Requests("GET", "/api/k7/receive/change-handbrand/activated");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].Query("id"), "H1");
  EXPECT_EQ(req[0].Query("activate"), "1");
  EXPECT_EQ(req[0].Query("shopId"), "S12");

  cloud.SetJSON("GET", "/api/k7/receive/change-handbrand/activated", fakecloud::EnvelopeText(400, "null", "已激活"));
  Terminal(17, kKindHandBrandCollect);
  // Both desks use one address and differ in the activate value. The collect request is at index
  // 1, after the issue request.
  auto collect = NewHandBrandDeActivate(*data::GetSmartByAddress(17), 17)->ReadCard(17, "W12");
  EXPECT_EQ(ShownBox(*collect).Rows, Rows4({"已激活"}));
  EXPECT_EQ(cloud.Requests("GET", "/api/k7/receive/change-handbrand/activated")[1].Query("activate"), "0");
}

}  // namespace
}  // namespace vdr::work
