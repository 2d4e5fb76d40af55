// The staff clock facade and the room, goods and reservation facades against the fake cloud.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/common/common.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/business/test_base.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/service/endpoints.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/business/goods.h"
#include "vodaderav/business/rooms.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/service/room_state.h"

namespace vdr::business {
namespace {

using fakecloud::AnswerOperation;
using fakecloud::RecordedOperations;
using nlohmann::json;

// Each test gets a running fake cloud, its own shop data and a clock fixed at noon on 1 May 2024,
// which makes waiting times exact. Tests may stop the cloud themselves, and TearDown then stops it
// once more.
class FacadeTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(testing::StartCloudForShop(cloud));
  }
  void TearDown() override { cloud.Stop(); }
  fakecloud::FakeCloud cloud;
  testing::BaseScope base;
  testkit::FakeClockScope clk{clock::FromLocal(2024, 5, 1, 12, 0, 0)};
};

const std::string kReminder = R"({"warnMsg":"忙","waitMinutes":5})";

// AnswerOperation takes the operation, the result code, the error code, the value and an optional
// error text. The cases show how the two codes combine: the error code is looked at first, and the
// result code matters only when the error code is 200.
TEST_F(FacadeTest, CheckWorkerStateSixCases) {
  WorkerBusiness wb{"W0"};
  cloud.Stop();
  auto r = wb.CheckWorkerState("w1");
  EXPECT_EQ(r.Code, 400);
  EXPECT_EQ(r.Text, "服务器【钟态检查】请检网络或服务器是否正常");
  ASSERT_TRUE(cloud.Start().ok());
  service::Endpoints e;
  // The cloud was started again, so its address is read afresh; the endpoints set up earlier may
  // point to the old one.
  e.Server = cloud.BaseURL();
  service::SetEndpoints(e);

  AnswerOperation(cloud, 6, 200, 200, "x");
  r = wb.CheckWorkerState("w1");
  EXPECT_EQ(r.Code, 200);
  // On success the reply's value "x" is dropped, so the caller has no text to show.
  EXPECT_EQ(r.Text, "");
  EXPECT_FALSE(r.Res);
  AnswerOperation(cloud, 6, 300, 200, kReminder);
  r = wb.CheckWorkerState("w1");
  EXPECT_EQ(r.Code, 300);
  ASSERT_TRUE(r.Res);
  EXPECT_EQ(r.Res->WarnMsg, "忙");
  // A result code other than 200 or 300 becomes 400, and the text is taken from the value, not
  // from the error text "E".
  AnswerOperation(cloud, 6, 500, 200, "坏", "E");
  r = wb.CheckWorkerState("w1");
  EXPECT_EQ(r.Code, 400);
  EXPECT_EQ(r.Text, "坏");
  AnswerOperation(cloud, 6, 300, 500, kReminder, "E");
  r = wb.CheckWorkerState("w1");
  EXPECT_EQ(r.Code, 400);
  EXPECT_EQ(r.Text, "E");
  // With an error code the text comes from "E", but a readable reminder is still decoded and
  // handed over. The unreadable one below leaves Res empty and changes nothing else.
  ASSERT_TRUE(r.Res);
  EXPECT_EQ(r.Res->WaitMinutes, 5);
  AnswerOperation(cloud, 6, 300, 500, "not json", "E");
  r = wb.CheckWorkerState("w1");
  EXPECT_EQ(r.Code, 400);
  EXPECT_EQ(r.Text, "E");
  EXPECT_FALSE(r.Res);
  // The recorded value is compared as text, so the order of the JSON keys matters here.
  EXPECT_EQ(RecordedOperations(cloud, 6)[0].value, R"({"workerID":"w1","workerMode":0})");
  EXPECT_EQ(RecordedOperations(cloud, 6)[0].operatorId, "W0");
}

TEST_F(FacadeTest, PlanClockChangeHasNoReminder) {
  AnswerOperation(cloud, 4, 300, 200, kReminder);
  // Operation 4 treats 300 as a plain refusal: the code turns into 400 and the reminder's JSON is
  // passed on undecoded as the text. Operation 1 below keeps the 300 and decodes it.
  auto r = WorkerBusiness{}.ChangeWorkerPlanClock("R1", "CW", "女");
  EXPECT_EQ(r.Code, 400);
  EXPECT_EQ(r.Text, kReminder);
  AnswerOperation(cloud, 1, 300, 200, R"({"warnMsg":"等","waits":[{"headshipId":"H","remainMinutes":9}]})");
  // The numbers after the goods are male, female and any, in that order, so 1, 2, 0 asks for one
  // man and two women. Waits are not given, and the field is still sent, as null.
  auto p = WorkerBusiness{}.ProcessPlanClock("R1", true, {}, {{"G", 1, 2, 0}});
  EXPECT_EQ(p.Code, 300);
  ASSERT_EQ(p.Reminder.Waits.size(), 1u);
  EXPECT_EQ(p.Reminder.Waits[0].RemainMinutes, 9);
  EXPECT_EQ(json::parse(RecordedOperations(cloud, 1)[0].value),
            json::parse(R"({"receiveId":"R1","isCheckDispatchWorker":true,"details":[{"goodsId":"G","anyAmount":0,
              "femaleAmount":2,"maleAmount":1,"headShipLevel":0}],"waits":null})"));
}

// Builds one clock record as the cloud sends it. The entry time is 11:47:01, which is 12 minutes
// 59 seconds before the fixed clock, and an empty room gives an empty display name as well.
json Clock(const std::string& id, const std::string& room, const std::string& start = "",
           const std::string& end = "", double amount = 1) {
  return {{"id", id}, {"roomId", room}, {"roomShowId", room.empty() ? "" : "房" + room}, {"amount", amount},
          {"goodsStartTimes", 60}, {"startDatetime", start}, {"endDatetime", end},
          {"enterDatetime", "2024-05-01 11:47:01"}, {"goodsName", "足疗"}};
}

TEST_F(FacadeTest, FirstPendingClockWithAndWithoutARoom) {
  // ENDED has an end time and ZERO has no amount, so both are passed over. FIRST is started but
  // not ended and still counts as pending.
  AnswerOperation(cloud, 31, 200, 200,
                  json::array({Clock("ENDED", "A", "x", "y"), Clock("ZERO", "A", "", "", 0), Clock("FIRST", "A", "s"),
                               Clock("INB", "B")})
                      .dump());
  WorkerBusiness wb;
  auto r = wb.GetWorkerFirstPendingClock("W1", "");
  EXPECT_EQ(r.Code, 200);
  EXPECT_EQ(r.Value.ID, "FIRST");
  // A room narrows the search to its own clocks, so B finds INB although FIRST comes earlier. Room
  // C has none, and the search falls back to the first pending clock of any room.
  r = wb.GetWorkerFirstPendingClock("W1", "B");
  EXPECT_EQ(r.Value.ID, "INB");
  r = wb.GetWorkerFirstPendingClock("W1", "C");
  EXPECT_EQ(r.Value.ID, "FIRST");
  AnswerOperation(cloud, 31, 200, 200, json::array({Clock("ENDED", "A", "x", "y")}).dump());
  // With no pending clock left the answer is 300, not the 400 used for failures.
  EXPECT_EQ(wb.GetWorkerFirstPendingClock("W1", "").Code, 300);
}

TEST_F(FacadeTest, WaitInfoCountsWholeMinutes) {
  AnswerOperation(cloud, 31, 200, 200,
                  json::array({Clock("WAIT", "A"), Clock("STARTED", "A", "s"), Clock("NOROOM", "")}).dump());
  auto waits = WorkerBusiness{}.GetAllWorkerClockWaitInfo("W1");
  ASSERT_TRUE(waits.ok());
  // Only WAIT remains: a clock that has started no longer waits, and one without a room has
  // nowhere to wait.
  ASSERT_EQ(waits->size(), 1u);
  EXPECT_EQ((*waits)[0].RoomShowID, "房A");
  // The seconds are cut off, not rounded, or this would be 13.
  EXPECT_EQ((*waits)[0].WaitMinute, 12);  // 12 min 59 s
}

TEST_F(FacadeTest, WorkerQueueOrder) {
  auto e = [](const char* h, int rm, int ci) { return json{{"headshipID", h}, {"remainMinutes", rm}, {"currentIndex", ci}}; };
  // The entries are sorted by headship, then by remaining minutes, then by index. H2 comes last
  // although it has only 5 minutes left, and the two H1 entries with 10 minutes are settled by
  // their index, 3 before 7.
  AnswerOperation(cloud, 110, 200, 200, json::array({e("H2", 5, 1), e("H1", 30, 9), e("H1", 10, 7), e("H1", 10, 3)}).dump());
  auto q = WorkerBusiness{}.QueryWorkerQueue("");
  ASSERT_TRUE(q.ok());
  ASSERT_EQ(q->size(), 4u);
  std::vector<int> idx;
  for (const auto& w : q.value()) idx.push_back(w.CurrentIndex);
  EXPECT_EQ(idx, (std::vector<int>{3, 7, 9, 1}));
  // With an empty argument the facade sends the shop's own id.
  EXPECT_EQ(RecordedOperations(cloud, 110)[0].value, "S12");
}

TEST_F(FacadeTest, RecommendedWorkers) {
  // Only workers whose headship is in this list are recommended, which leaves out T with headship
  // X.
  base->ministerHeadships = "M1,M2";
  auto w = [](const char* id, const char* show, const char* hs) {
    return json{{"workerId", id}, {"workerShowId", show}, {"headShipId", hs}};
  };
  json bills = json::array({{{"id", "R1"}, {"consumes", json::array({
      {{"id", "C1"}, {"consumeWorkers", json::array({w("B", "020", "M1"), w("随意", "", "M1"), w("ME", "005", "M2")})}},
      {{"id", "C2"}, {"consumeWorkers", json::array({w("B", "020", "M1"), w("A", "010", "M2"), w("T", "001", "X")})}},
  })}}});
  AnswerOperation(cloud, 30, 200, 200, bills.dump());
  auto all = WorkerBusiness{"ME"}.GetRecommendedWokrers("RM1", false);
  ASSERT_TRUE(all.ok());
  std::vector<std::string> ids;
  for (const auto& r : all.value()) ids.push_back(r.WorkerID);
  // B served in both consumptions but is listed once. The order follows the display numbers 005,
  // 010 and 020, not the order in the bills, and the 随意 entry, which has no number, is absent.
  EXPECT_EQ(ids, (std::vector<std::string>{"ME", "A", "B"}));
  auto others = WorkerBusiness{"ME"}.GetRecommendedWokrers("RM1", true);
  ASSERT_TRUE(others.ok());
  // With true the asking worker is left out, so ME goes and A and B stay.
  EXPECT_EQ(others->size(), 2u);
  base->ministerHeadships = "";
  auto none = WorkerBusiness{"ME"}.GetRecommendedWokrers("RM1", false);
  ASSERT_TRUE(none.ok());
  // An empty headship list recommends nobody; it does not mean that all are allowed.
  EXPECT_TRUE(none->empty());
}

// Both calls use operation 9 and differ in the fields they fill. Ending a whole room names the
// worker and the room with mode 9, while changing a single clock names the receipt and the
// consumption's worker and leaves workerID empty.
TEST_F(FacadeTest, ClockModesCarryTheRightWorker) {
  AnswerOperation(cloud, 9, 200, 200, "");
  EXPECT_TRUE(WorkerBusiness{"W9"}.BatchEndClock("RM1").ok());
  EXPECT_TRUE(WorkerBusiness{"W9"}.ModifyClock("R1", "CW", kClockEnd).ok());
  auto sent = RecordedOperations(cloud, 9);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].value,
            R"({"receiveId":"","consumeWorkerID":"","workerID":"W9","roomID":"RM1","handBrandID":"","mode":9})");
  EXPECT_EQ(sent[1].value,
            R"({"receiveId":"R1","consumeWorkerID":"CW","workerID":"","roomID":"","handBrandID":"","mode":1})");
  AnswerOperation(cloud, 265, 200, 200, "");
  EXPECT_TRUE(WorkerBusiness{"W9"}.UpdateApplyOverTime("1").ok());
  EXPECT_EQ(RecordedOperations(cloud, 265)[0].value, R"({"workerId":"W9","shopId":"","isApplyOverTime":"1"})");
}

service::RoomStateForShow State(const std::string& room, json state, json over, json checkin) {
  service::RoomStateForShow s;
  s.F_ROOMID = room;
  // A null state leaves the field at its default, while the two amounts keep their JSON form, so
  // that null and "3" reach the merge as they are.
  if (state.is_string()) s.F_STATE = state.get<std::string>();
  s.F_OVERAMOUNT = over;
  s.F_CHECKIN = checkin;
  return s;
}

TEST_F(FacadeTest, RoomStateMerge) {
  std::vector<service::RoomInfo> rooms(6);
  for (int k = 0; k < 6; ++k) rooms[k].ID = "R" + std::to_string(k);
  // A room in use whose two amounts are equal is shown as 已完成. R0 has 3 and 3, and R2 has null
  // twice, which also counts as equal; R1 has 2 against 3, and R3 has a number against a string,
  // so both stay 使用中. R4 has equal amounts but no state and stays blank. R5 is not reported and is
  // free. The second row for R0 does not replace the first.
  auto merged = MergeRoomStates(rooms, {State("R0", "使用中", 3, 3), State("R1", "使用中", 2, 3),
                                        State("R2", "使用中", nullptr, nullptr), State("R3", "使用中", 3, "3"),
                                        State("R4", nullptr, 0, 0), State("R0", "空闲", 0, 0),
                                        State("CLOUDONLY", "使用中", 1, 1)});
  // The result follows the shop's own room list, so the room known only to the cloud is dropped.
  ASSERT_EQ(merged.size(), 6u);
  EXPECT_EQ(merged[0].State, "已完成");
  EXPECT_EQ(merged[1].State, "使用中");
  EXPECT_EQ(merged[2].State, "已完成");
  EXPECT_EQ(merged[3].State, "使用中");
  EXPECT_EQ(merged[4].State, "");
  EXPECT_EQ(merged[5].State, "空闲");
}

TEST_F(FacadeTest, AllRoomStatesWithTheCloudDown) {
  base->rooms.resize(2);
  base->rooms[0].ID = "A";
  base->rooms[1].ID = "B";
  testkit::LogCapture logs;
  cloud.Stop();
  // The rooms come from the local shop data, so the list is complete even without the cloud. Each
  // room is then shown as free and the failure appears once in the log, not once per room.
  auto all = RoomsBusiness{}.GetAllRoomStates("");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].State, "空闲");
  EXPECT_EQ(all[1].State, "空闲");
  EXPECT_EQ(logs.Count("获取本店房间状态 失败： "), 1);
}

TEST_F(FacadeTest, UpdateRoomStateReadsOnlyTheErrorCode) {
  // The result code 500 is ignored here, unlike in CheckWorkerState, because the error code is
  // 200.
  AnswerOperation(cloud, 32, 500, 200, "x");
  EXPECT_EQ(RoomsBusiness{}.UpdateRoomState("R", 2).Code, 200);
  AnswerOperation(cloud, 32, 200, 500, "x", "E");
  auto r = RoomsBusiness{}.UpdateRoomState("R", 2);
  EXPECT_EQ(r.Code, 400);
  EXPECT_EQ(r.Text, "E");
}

TEST_F(FacadeTest, ChangeConsumeGoodsArgumentOrder) {
  AnswerOperation(cloud, 5, 200, 200, "");
  // Five of the six arguments are strings, so the compiler would not notice two that were swapped.
  // The distinct values show where each one ends up: the receipt, the wristband, the room, the
  // consumption's worker and the goods.
  EXPECT_TRUE(GoodsBusiness{"W1"}.ChangeConsumeGoods("R", "HB", "RM", "CW", "G", 1).ok());
  EXPECT_EQ(RecordedOperations(cloud, 5)[0].value,
            R"({"receiveId":"R","consumeWorkerId":"CW","changeGoodsID":"G","handBrandID":"HB","roomID":"RM","mode":1})");
}

TEST_F(FacadeTest, GateConfigurationThatCannotBeReadIsAnError) {
  AnswerOperation(cloud, 281, 200, 200, R"({"gateIndex":"1","gateName":"男宾","sex":"男"})");
  auto ok = GoodsBusiness{}.GetGateInfoByIndex("1");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->Sex, "男");
  testkit::LogCapture logs;
  AnswerOperation(cloud, 281, 200, 200, "garbled");
  // The cloud reports success, but a value that does not decode is returned as an error, so a
  // caller never works with an empty gate.
  EXPECT_FALSE(GoodsBusiness{}.GetGateInfoByIndex("1").ok());
  EXPECT_EQ(logs.Count("查询闸机配置信息！ 转换失败： "), 1);
}

TEST_F(FacadeTest, ReservationTimesAsTheTerminalShowsThem) {
  cloud.SetJSON("GET", "/api/k7/destine_order/search/get",
                R"({"code":200,"data":[{"startDateTime":"2024-05-01T13:45:00+08:00",
                    "endDateTime":"2024-05-01T15:00:00+08:00","suretel":"138","phone":"139","name":"王"}]})");
  auto list = DestineOrderBusiness{}.GetDestineInfo(5, "RM1");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  // The year and the zone are cut from the text.
  EXPECT_EQ((*list)[0].StartDateTime, "05-01 13:45:00");
  EXPECT_EQ((*list)[0].EndDateTime, "05-01 15:00:00");
  // The suretel number wins over phone when the reservation has both.
  EXPECT_EQ((*list)[0].Telephone, "138");
}

TEST_F(FacadeTest, QueryWorkerStateLogsAnUnreadableReplyAndStillAnswers) {
  WorkerBusiness wb{"W0"};
  AnswerOperation(cloud, 13, 200, 200, kReminder);
  auto ok = wb.QueryWorkerState("w1");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->WaitMinutes, 5);
  EXPECT_EQ(RecordedOperations(cloud, 13)[0].value, R"({"workerID":"w1","workerMode":0})");

  testkit::LogCapture logs;
  AnswerOperation(cloud, 13, 200, 200, "garbled");
  auto unread = wb.QueryWorkerState("w1");
  ASSERT_TRUE(unread.ok());  // the decode error is only logged
  EXPECT_EQ(unread->WarnMsg, "");
  EXPECT_EQ(logs.Count("查询服务器员工状态！ 提醒结果转换失败： "), 1);

  AnswerOperation(cloud, 13, 300, 200, "忙");
  // For a refusal by result code the error is the value, for one by error code it is the separate
  // error text. The reminder sent along with the second is not used.
  EXPECT_EQ(wb.QueryWorkerState("w1").ErrorText(), "忙");
  AnswerOperation(cloud, 13, 200, 500, kReminder, "拒绝");
  EXPECT_EQ(wb.QueryWorkerState("w1").ErrorText(), "拒绝");
  EXPECT_EQ(logs.Count("查询服务器员工状态！"), 1);  // refusals are not logged here
}

TEST_F(FacadeTest, RoomStateOfOneRoomIsFreeWhenTheCloudFails) {
  // The data is itself a JSON string, which is why the quotes stand inside the raw literal.
  cloud.SetJSON("GET", "/api/k7/room/state", fakecloud::EnvelopeText(200, R"("使用中")"));
  auto [state, st] = RoomsBusiness{}.GetRoomState("R1");
  EXPECT_TRUE(st.ok());
  EXPECT_EQ(state, "使用中");

  testkit::LogCapture logs;
  cloud.SetJSON("GET", "/api/k7/room/state", fakecloud::EnvelopeText(500, "null", "down"));
  auto [failed, err] = RoomsBusiness{}.GetRoomState("R1");
  EXPECT_FALSE(err.ok());
  // A state comes back together with the error, so a caller that looks only at the state sees a
  // free room.
  EXPECT_EQ(failed, "空闲");
  EXPECT_EQ(logs.Count("获取房间状态 失败： " + err.ErrorText()), 1);
}

TEST_F(FacadeTest, RoomDepurateReadings) {
  RoomsBusiness rb{"W1"};
  AnswerOperation(cloud, 15, 200, 200, R"({"depurateCode":200,"depurateMode":1,"depurateTime":25})");
  auto done = rb.RoomDepurate("R1", 1, 0);
  ASSERT_TRUE(done.ok()) << done.ErrorText();
  // These three values come from the reply. The request is checked further down: mode 1 and room
  // type 0 are the second and third arguments.
  EXPECT_EQ(done->DepurateCode, 200);
  EXPECT_EQ(done->DepurateMode, 1);
  EXPECT_EQ(done->DepurateTime, 25);
  auto sent = RecordedOperations(cloud, 15);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value, R"({"roomID":"R1","mode":1,"roomType":0})");
  EXPECT_EQ(sent[0].operatorId, "W1");

  testkit::LogCapture logs;
  AnswerOperation(cloud, 15, 200, 500, "x", "拒绝");
  EXPECT_EQ(rb.RoomDepurate("R1", 0, 0).ErrorText(), "拒绝");
  AnswerOperation(cloud, 15, 300, 200, "稍后");
  EXPECT_EQ(rb.RoomDepurate("R1", 0, 0).ErrorText(), "稍后");
  // Both refusals above are returned without a log entry. This has to be checked before the
  // garbled reply, which does write one.
  EXPECT_EQ(logs.Count("调用房间打扫！"), 0);

  AnswerOperation(cloud, 15, 200, 200, "garbled");
  EXPECT_FALSE(rb.RoomDepurate("R1", 0, 0).ok());
  EXPECT_EQ(logs.Count("调用房间打扫！ 提醒结果转换失败： "), 1);

  cloud.Stop();
  auto down = rb.RoomDepurate("R1", 0, 0);
  // An unreachable cloud gives a fixed text naming the operation, and the log holds that same text
  // behind its own prefix.
  EXPECT_EQ(down.ErrorText(), "服务器【房间清扫】请检网络或服务器是否正常");
  EXPECT_EQ(logs.Count("调用房间打扫！ 发生错误： 服务器【房间清扫】请检网络或服务器是否正常"), 1);
}

TEST_F(FacadeTest, CallBellFailuresAreLoggedWithTheirTexts) {
  RccCallBusiness rcc;
  cloud.SetJSON("POST", "/api/k7/rcc-call/register",
                fakecloud::EnvelopeText(200, R"({"id":"B7","address":"20","lingID":"L1","loc":2})"));
  auto saved = rcc.Register("20", "L1", "");
  ASSERT_TRUE(saved.ok()) << saved.ErrorText();
  EXPECT_EQ(saved->ID, "B7");
  auto posted = cloud.Requests("POST", "/api/k7/rcc-call/register");
  ASSERT_EQ(posted.size(), 1u);
  // A new bell is sent with an empty id and the cloud assigns B7. The shop goes in the query, not
  // in the body.
  EXPECT_EQ(json::parse(posted[0].body), json::parse(R"({"id":"","address":"20","lingID":"L1","locRemark":""})"));
  EXPECT_EQ(posted[0].Query("shopid"), "S12");

  testkit::LogCapture logs;
  cloud.SetJSON("POST", "/api/k7/rcc-call/register", fakecloud::EnvelopeText(500, "null", "满了"));
  auto refused = rcc.Register("20", "L1", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(logs.Count("注册呼叫铃 失败： " + refused.ErrorText()), 1);
  // Saving uses the same address as registering; the filled id is what marks the record as an
  // existing one.
  auto notSaved = rcc.Update(service::RegisterRccReq{"B7", "20", "L1", "门口"});
  ASSERT_FALSE(notSaved.ok());
  EXPECT_EQ(logs.Count("保存呼叫铃信息失败： " + notSaved.ErrorText()), 1);
  EXPECT_EQ(json::parse(cloud.Requests("POST", "/api/k7/rcc-call/register").back().body)["id"], "B7");

  cloud.SetJSON("DELETE", "/api/k7/rcc-call/*", fakecloud::EnvelopeText(500, "null", "无"));
  auto gone = rcc.DeleteByID("a/b c");
  ASSERT_FALSE(gone.ok());
  // The log keeps the id as it was given, while the request below carries it encoded.
  EXPECT_EQ(logs.Count("删除已经注册呼叫铃[a/b c]失败:" + gone.ErrorText()), 1);
  auto deleted = cloud.Requests();
  ASSERT_FALSE(deleted.empty());
  EXPECT_EQ(deleted.back().method, "DELETE");
  EXPECT_EQ(deleted.back().target, "/api/k7/rcc-call/S12/a%2Fb%20c");  // the id stays one path segment
}

TEST_F(FacadeTest, MemberListsReturnTheDecodeErrorWithoutALog) {
  ClientInfoBusiness ci{"W1"};
  AnswerOperation(cloud, 34, 200, 200, R"([{"clientId":"M1","clientName":"王","canCostMoney":88.5}])");
  auto members = ci.GetClientInfo(1, "M1");
  ASSERT_TRUE(members.ok()) << members.ErrorText();
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ((*members)[0].CanCostMoney, 88.5);
  EXPECT_EQ(RecordedOperations(cloud, 34)[0].value, R"({"keyType":1,"keyID":"M1"})");

  AnswerOperation(cloud, 36, 200, 200, R"([{"clientId":"M1","masterPoint":"肩颈"}])");
  auto notes = ci.GetClientAnaphylaxis(1, "M1");
  ASSERT_TRUE(notes.ok()) << notes.ErrorText();
  EXPECT_EQ((*notes)[0].MasterPoint, "肩颈");

  testkit::LogCapture logs;
  // The reply is readable JSON with a success code, yet the list decoder refuses a single object.
  // The caller gets an error instead of an empty list, which would look like a member not found.
  AnswerOperation(cloud, 34, 200, 200, R"({"clientId":"M1"})");  // a record, not a list
  EXPECT_FALSE(ci.GetClientInfo(1, "M1").ok());
  AnswerOperation(cloud, 36, 200, 500, "", "无此会员");
  EXPECT_EQ(ci.GetClientAnaphylaxis(1, "M1").ErrorText(), "无此会员");
  // Neither the decode error nor the refusal is logged, so reporting them is left to the caller.
  EXPECT_TRUE(logs.Messages().empty());
}

TEST_F(FacadeTest, ReservationSearchFailureIsLoggedAndCarriesTheShop) {
  cloud.SetJSON("GET", "/api/k7/destine_order/search/get",
                R"({"code":200,"data":[{"startDateTime":"2024-12-31T23:05:00Z","endDateTime":"bad"}]})");
  auto list = DestineOrderBusiness{}.GetDestineInfo(5, "RM1");
  ASSERT_TRUE(list.ok()) << list.ErrorText();
  EXPECT_EQ((*list)[0].StartDateTime, "12-31 23:05:00");  // as written, in the text's own zone
  // An unreadable time becomes an empty text and does not spoil the rest: the reservation stays in
  // the list with its start time.
  EXPECT_EQ((*list)[0].EndDateTime, "");
  auto asked = cloud.Requests("GET", "/api/k7/destine_order/search/get");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].query.find("S12"), std::string::npos) << asked[0].query;
  EXPECT_NE(asked[0].query.find("RM1"), std::string::npos) << asked[0].query;

  testkit::LogCapture logs;
  cloud.SetJSON("GET", "/api/k7/destine_order/search/get", fakecloud::EnvelopeText(500, "null", "down"));
  auto failed = DestineOrderBusiness{}.GetDestineInfo(5, "RM1");
  ASSERT_FALSE(failed.ok());
  // The log entry is the prefix followed by the very error that the caller receives.
  EXPECT_EQ(logs.Count("获取预约记录 失败： " + failed.ErrorText()), 1);
}

}  // namespace
}  // namespace vdr::business
