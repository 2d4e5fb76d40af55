// The bill facade against the fake cloud: bill reads, views, the staff clock list.
#include <gtest/gtest.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "pkg/common/common.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/business/test_base.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/service/endpoints.h"
#include "vodaderav/business/receive.h"

namespace vdr::business {
namespace {

using fakecloud::AnswerOperation;
using fakecloud::RecordedOperations;
using nlohmann::json;
using testing::BaseScope;

// One staff assignment of a bill line. The headship type decides which assignments become rows, so
// tests vary it along with the worker id.
json Worker(const std::string& id, const std::string& workerID, int headshipType, const std::string& showID = "") {
  return {{"id", id}, {"workerId", workerID}, {"headshipType", headshipType}, {"workerShowId", showID}};
}

// A bill line with a 60-minute unit and no enter, start or end time. Tests add those keys
// themselves, because their presence decides the state of the line.
json Line(const std::string& id, const std::string& goods, json workers, double amount = 1) {
  return {{"id", id}, {"goodsId", goods}, {"goodsName", "足疗"}, {"amount", amount}, {"startTimes", 60},
          {"consumeWorkers", std::move(workers)}};
}

// A bill holding the given lines. An empty handShow makes a bill without a wristband number, which
// the wristband view drops.
json Bill(const std::string& id, json lines, const std::string& hand = "H1", const std::string& handShow = "001") {
  return {{"id", id}, {"roomId", "RM1"}, {"handbrandId", hand}, {"handbrandShowId", handShow},
          {"datetime", "2024-05-01 10:00:00"}, {"consumes", std::move(lines)}};
}

// Runs each test against a started fake cloud, with its own base data and a clock fixed at noon.
// The base and the clock are members, so they are in place before SetUp and last until after
// TearDown has stopped the cloud.
class ReceiveBusinessTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A fatal failure here keeps the test body from running against a cloud that did not start.
    ASSERT_TRUE(testing::StartCloudForShop(cloud));
    // The two goods differ in category type and in both indexes, so a row that took its numbers
    // from the wrong goods or the wrong field would show it.
    base->goods["G"].CategoryType = "0";
    base->goods["G"].CategoryIndex = 3;
    base->goods["G"].DetailIndex = 5;
    base->goods["T"].CategoryType = "1";
    base->goods["T"].CategoryIndex = 2;
    base->goods["T"].DetailIndex = 1;
  }
  void TearDown() override { cloud.Stop(); }

  // Sets the answer to operation 30, the bill read. A later call replaces the earlier answer,
  // which lets one test step through several bill states.
  void Bills(const json& bills) { AnswerOperation(cloud, 30, 200, 200, bills.dump()); }

  fakecloud::FakeCloud cloud;
  BaseScope base;
  testkit::FakeClockScope clk{clock::FromLocal(2024, 5, 1, 12, 0, 0)};
};

TEST_F(ReceiveBusinessTest, GetReceiveWithAnEmptyPayloadFailsAndLogsTheKeyType) {
  testkit::LogCapture logs;
  // Both codes say success, yet a bill read with no payload must come back as a failure and not as
  // an empty list.
  AnswerOperation(cloud, 30, 200, 200, "");
  ReceiveBusiness rb{"W1"};
  auto bills = rb.GetReceive("RM1", "RoomId");
  EXPECT_FALSE(bills.ok());
  EXPECT_EQ(logs.Count("获取: RoomId 接待单 发生错误："), 1);
  auto sent = RecordedOperations(cloud, 30);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value, R"({"keyType":"RoomId","keyID":"RM1"})");
  // The operator on the request is the id the facade was built with.
  EXPECT_EQ(sent[0].operatorId, "W1");
}

TEST_F(ReceiveBusinessTest, IsAllClockDown) {
  ReceiveBusiness rb;
  auto ended = Line("C1", "G", json::array());
  ended["endDatetime"] = "2024-05-01 11:00:00";
  // Turns the result into an optional so that a failed read shows as nullopt and can't be mistaken
  // for a plain false.
  auto answer = [&] {
    auto r = rb.IsAllClockDown("RM1");
    return r.ok() ? std::optional<bool>(r.value()) : std::nullopt;
  };
  Bills(json::array({Bill("R1", json::array({ended}))}));
  EXPECT_EQ(answer(), true);
  // One counted line without an end time is enough to make the answer false.
  Bills(json::array({Bill("R1", json::array({ended, Line("C2", "G", json::array())}))}));
  EXPECT_EQ(answer(), false);
  auto none = Line("C3", "G", json::array(), 0);  // amount 0 does not count
  Bills(json::array({Bill("R1", json::array({ended, none}))}));
  EXPECT_EQ(answer(), true);
  // A room with no bills has nothing running, so it counts as all ended.
  Bills(json::array());
  EXPECT_EQ(answer(), true);
  // Not known is not "all ended".
  cloud.Stop();
  EXPECT_EQ(answer(), std::nullopt);
}

TEST_F(ReceiveBusinessTest, IsConsumeChanged) {
  ReceiveBusiness rb;
  Bills(json::array({Bill("R1", json::array({Line("C1", "G", json::array())}))}));
  // The line is unchanged just when goods and room both match what the bill holds; the next two
  // calls alter one of them at a time.
  EXPECT_FALSE(rb.IsConsumeChanged("R1", "C1", "G", "RM1"));
  EXPECT_TRUE(rb.IsConsumeChanged("R1", "C1", "OTHER", "RM1"));
  EXPECT_TRUE(rb.IsConsumeChanged("R1", "C1", "G", "RM2"));
  // The bill is looked up by its own id, not by room. That is how a bill that has moved to another
  // room is still found and reported as changed.
  EXPECT_EQ(RecordedOperations(cloud, 30)[0].value, R"({"keyType":"ReceiveId","keyID":"R1"})");
}

TEST_F(ReceiveBusinessTest, ConsumeAndWristbandViews) {
  ReceiveBusiness rb;
  // C3 has amount 0 and is left out of the line views even though W1 serves it. That leaves C1, C2
  // and C4 for the room, and C1 and C4 for W1.
  Bills(json::array({Bill("R1", json::array({Line("C1", "G", json::array({Worker("A1", "W1", 0)})),
                                             Line("C2", "G", json::array({Worker("A2", "W2", 0)})),
                                             Line("C3", "G", json::array({Worker("A3", "W1", 0)}), 0)})),
                     Bill("R2", json::array({Line("C4", "G", json::array({Worker("A4", "W1", 0)}))}), "H2", "")}));
  auto all = rb.GetReceiveConsumeInfo("RM1", "", "");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 3u);
  auto mine = rb.GetReceiveConsumeInfo("RM1", "W1", "");
  ASSERT_TRUE(mine.ok());
  ASSERT_EQ(mine->size(), 2u);
  // The wristband number comes from the bill that holds the line, so C1 shows the number of R1.
  EXPECT_EQ((*mine)[0].HandbrandShowID, "001");
  auto hands = rb.GetReceiveHandBrandInfo("RM1", "", "");
  ASSERT_TRUE(hands.ok());
  ASSERT_EQ(hands->size(), 1u);  // the bill without a wristband number is left out
  EXPECT_EQ((*hands)[0].ID, "H1");
  EXPECT_EQ((*hands)[0].Datetime, "2024-05-01 10:00:00");
}

TEST_F(ReceiveBusinessTest, LastUseTimeOfAWristband) {
  ReceiveBusiness rb;
  AnswerOperation(cloud, 19, 200, 200, "2024-03-05 08:07:00");
  // Year and seconds are dropped from the answer: 2024-03-05 08:07:00 becomes 03-05 08:07.
  EXPECT_EQ(rb.GetHandBrandLastUseDateTime("H1").value().Time, "03-05 08:07");
  // No time is said as none. The first minute of a year is a time.
  AnswerOperation(cloud, 19, 200, 200, "");
  // Unlike a bill read, an empty payload is a success here. value() must hold a result, and just
  // its Time is unset.
  EXPECT_FALSE(rb.GetHandBrandLastUseDateTime("H1").value().Time);
  AnswerOperation(cloud, 19, 200, 200, "2025-01-01 00:00:30");
  EXPECT_EQ(rb.GetHandBrandLastUseDateTime("H1").value().Time, "01-01 00:00");
  // With no bills given, receives goes out as null and not as an empty array.
  EXPECT_EQ(RecordedOperations(cloud, 19)[0].value,
            R"({"handBrandIds":["H1"],"receives":null,"userId":"星澜台","shopId":"S12","platformType":"K7"})");
}

TEST_F(ReceiveBusinessTest, LockerPasswordIsSentButNeverLogged) {
  testkit::LogCapture logs;
  ReceiveBusiness rb;
  // The cloud refuses the operation, so the check on the log covers the failure path.
  AnswerOperation(cloud, 20, 500, 200, "拒绝", "");
  EXPECT_FALSE(rb.UpdateReceivePassWord("H1", "s3cr3t").ok());
  // The password travels in the groupId field of the same request shape that ProcessInvoiceRoom
  // uses, so logging that request whole would expose it.
  EXPECT_EQ(RecordedOperations(cloud, 20)[0].value,
            R"({"roomId":"","handbrandId":"H1","groupId":"s3cr3t","destineId":"","expenseCardCode":""})");
  for (const auto& m : logs.Messages()) EXPECT_EQ(m.find("s3cr3t"), std::string::npos) << m;
}

TEST_F(ReceiveBusinessTest, ClockRowOfAWaitingLine) {
  // The assignment's worker id has no entry in the staff data, and the row must still appear with
  // a Sex of its own.
  json line = Line("C1", "G", json::array({Worker("A1", "女", 0)}));
  line["enterDatetime"] = "2024-05-01 11:47:18";  // 12.7 minutes ago
  Bills(json::array({Bill("R1", json::array({line}))}));
  ReceiveBusiness rb;
  // The second argument picks the key: true reads the bills by room, false by wristband.
  auto rows = rb.GetWorkerConsumeState("RM1", true, kCardFloorManager);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = (*rows)[0];
  EXPECT_EQ(r.State, 2);
  EXPECT_EQ(r.Sex, "随");
  // For a waiting line this field holds the minutes since the enter time, cut down to whole
  // minutes: 11:47:18 to 12:00:00 is 12 min 42 s, so 12.
  EXPECT_EQ(r.RemainingTime, 12);
  EXPECT_EQ(r.QueueState, 1);
  // The row takes its position from the goods' DetailIndex and its type from the CategoryIndex set
  // up in the fixture.
  EXPECT_EQ(r.ShowGoodsIndex, 5);
  EXPECT_EQ(r.GoodsTypeIndex, 3);
  EXPECT_EQ(RecordedOperations(cloud, 30)[0].value, R"({"keyType":"RoomId","keyID":"RM1"})");
}

TEST_F(ReceiveBusinessTest, ClockRowsOfRunningLines) {
  base->workers["W1"].Sex = "男";
  struct Case {
    const char* start;
    int state, remaining;
  };
  // 60-minute clocks at 12:00:00
  for (const auto& c : std::vector<Case>{{"2024-05-01 11:04:00", 3, 4},
                                         {"2024-05-01 10:57:00", 4, 3},
                                         {"2024-05-01 11:00:00", 4, 0}}) {
    json line = Line("C1", "G", json::array({Worker("A1", "W1", 0, "008")}));
    line["startDatetime"] = c.start;
    Bills(json::array({Bill("R1", json::array({line}))}));
    auto rows = ReceiveBusiness{"W1"}.GetWorkerConsumeState("RM1", true, kCardTechnician);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u) << c.start;
    EXPECT_EQ((*rows)[0].State, c.state) << c.start;
    EXPECT_EQ((*rows)[0].RemainingTime, c.remaining) << c.start;
    EXPECT_EQ((*rows)[0].Sex, "男");
    // The number shown is the one carried by the assignment, since the staff entry in this test
    // sets just Sex.
    EXPECT_EQ((*rows)[0].DisPlayShowID, "008");
  }
}

TEST_F(ReceiveBusinessTest, StatesOfEndedNotStartedAndCategoryOne) {
  // The end time wins over the start time: this line has both and gives state 0.
  json ended = Line("C1", "G", json::array({Worker("A1", "W1", 0)}));
  ended["startDatetime"] = "2024-05-01 10:00:00";
  ended["endDatetime"] = "2024-05-01 11:00:00";
  json pending = Line("C2", "G", json::array({Worker("A2", "W1", 0)}));
  // This line was started half an hour ago, but its goods are of category type "1", so it stays in
  // state 1 and does not count down like a clock.
  json tea = Line("C3", "T", json::array({Worker("A3", "W1", 0)}));
  tea["startDatetime"] = "2024-05-01 11:30:00";
  json unknown = Line("C4", "NOSCREEN", json::array({Worker("A4", "W1", 0)}));
  Bills(json::array({Bill("R1", json::array({ended, pending, tea, unknown}))}));
  auto rows = ReceiveBusiness{"W1"}.GetWorkerConsumeState("H1", false, kCardTechnician);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 3u);  // goods without screen data are left out
  EXPECT_EQ((*rows)[0].State, 0);
  EXPECT_EQ((*rows)[1].State, 1);
  EXPECT_EQ((*rows)[2].State, 1);
  // Goods of category type "1" get a shifted type index: the CategoryIndex is 2 and the row says
  // 52, while G of type "0" keeps its 3.
  EXPECT_EQ((*rows)[2].GoodsTypeIndex, 52);
  EXPECT_EQ(RecordedOperations(cloud, 30)[0].value, R"({"keyType":"HandBrandId","keyID":"H1"})");
}

TEST_F(ReceiveBusinessTest, TechnicianSeesOthersAssignmentsAsQueueStateFour) {
  // W1 serves C1, which brings in the other type-0 assignment on that line as well. C2 is served
  // by W2 alone and gives no row for this card.
  json line = Line("C1", "G", json::array({Worker("A1", "W1", 0), Worker("A2", "W2", 0), Worker("A3", "W3", 1)}));
  Bills(json::array({Bill("R1", json::array({line, Line("C2", "G", json::array({Worker("A4", "W2", 0)}))}))}));
  auto rows = ReceiveBusiness{"W1"}.GetWorkerConsumeState("RM1", true, kCardTechnician);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);  // the headship-type-1 assignment and the line W1 does not serve stay out
  EXPECT_EQ((*rows)[0].QueueState, 1);
  EXPECT_EQ((*rows)[1].ConsumeWorkerID, "A2");
  // The row of a colleague is marked by queue state 4, so the card can tell it from its own row,
  // which has 1.
  EXPECT_EQ((*rows)[1].QueueState, 4);
}

// A small-item card selects the lines it holds an assignment of headship type other than
// 1 on; the row is the headship-type-1 assignment, and its actions address the other one.
TEST_F(ReceiveBusinessTest, SmallItemWorkerRowsInBothOrders) {
  ReceiveBusiness rb{"S1"};
  Bills(json::array({Bill("R1", json::array({Line("C1", "G", json::array({Worker("TECH", "S1", 0, "008"),
                                                                           Worker("ONE", "W2", 1, "101")}))}))}));
  auto rows = rb.GetWorkerConsumeState("RM1", true, kCardSmallItem);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].ConsumeWorkerID, "ONE");
  EXPECT_EQ((*rows)[0].OnClockConsumeWorkerID, "TECH");
  // The number shown belongs to the row's own assignment, ONE, although the actions address TECH.
  EXPECT_EQ((*rows)[0].DisPlayShowID, "101");

  // The same line with the assignments swapped: the row comes first and the one its actions need
  // comes after it, so looking backwards alone would find nothing.
  Bills(json::array({Bill("R1", json::array({Line("C1", "G", json::array({Worker("ONE", "W2", 1, "101"),
                                                                           Worker("TECH", "S1", 0, "008")}))}))}));
  rows = rb.GetWorkerConsumeState("RM1", true, kCardSmallItem);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].ConsumeWorkerID, "ONE");
  EXPECT_EQ((*rows)[0].OnClockConsumeWorkerID, "TECH");  // taken from the next position
}

TEST_F(ReceiveBusinessTest, SmallItemWorkerSelectionAndAddOnLines) {
  // Both assignments are of headship type 1 and belong to other workers, so nothing ties S1 to the
  // line.
  Bills(json::array({Bill("R1", json::array({Line("C1", "G", json::array({Worker("ONE", "W2", 1),
                                                                           Worker("LAST", "W3", 1),
                                                                           }))}))}));
  // No assignment of the card's own: the line is not selected at all.
  auto rows = ReceiveBusiness{"S1"}.GetWorkerConsumeState("RM1", true, kCardSmallItem);
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());

  // On an add-on line every assignment is a row and none is remembered.
  base->spiceTypes = "SP";
  json spice = Line("C2", "G", json::array({Worker("MINE", "S1", 0), Worker("ONE", "W2", 1)}));
  // The line becomes an add-on line because its goods type matches the spice type set in the base
  // data.
  spice["goodsType1ID"] = "SP";
  Bills(json::array({Bill("R1", json::array({spice}))}));
  rows = ReceiveBusiness{"S1"}.GetWorkerConsumeState("RM1", true, kCardSmallItem);
  ASSERT_TRUE(rows.ok());
  // MINE has headship type 0 and would not be a row on an ordinary line; here it is one beside
  // ONE.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].OnClockConsumeWorkerID, "");

  base->spiceTypes = "";
  // Two type-0 assignments stand before ONE. Each replaces the one remembered before it, so X is
  // kept and not MINE, even though MINE is the card's own.
  Bills(json::array({Bill("R1", json::array({Line("C1", "G", json::array({Worker("MINE", "S1", 0),
                                                                           Worker("X", "W4", 0),
                                                                           Worker("ONE", "W2", 1)}))}))}));
  rows = ReceiveBusiness{"S1"}.GetWorkerConsumeState("RM1", true, kCardSmallItem);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].OnClockConsumeWorkerID, "X");  // the latest one before it
}

TEST_F(ReceiveBusinessTest, TeaLists) {
  // C1 is an ordinary line and must stay out of the tea lists; C2 gets in through its isTeaGoods
  // flag.
  json b = Bill("R1", json::array({Line("C1", "G", json::array()), [] {
                                     json t = Line("C2", "TEA", json::array());
                                     t["isTeaGoods"] = true;
                                     t["enterDatetime"] = "2024-05-01 11:00:00";
                                     return t;
                                   }()}));
  // Free items count as tea without that flag. F1 has already ended, and F2 has amount 0 and is
  // dropped from both lists.
  b["gratistConsumes"] = json::array({{{"id", "F1"}, {"goodsId", "FREE"}, {"amount", 1},
                                       {"endDatetime", "2024-05-01 11:10:00"}},
                                      {{"id", "F2"}, {"goodsId", "ZERO"}, {"amount", 0}}});
  Bills(json::array({b}));
  auto teas = ReceiveBusiness{}.GetReceiveTea("RM1", "");
  ASSERT_TRUE(teas.ok());
  ASSERT_EQ(teas->size(), 2u);
  // Free items are listed before the teas among the bill's lines.
  EXPECT_EQ((*teas)[0].ID, "F1");
  EXPECT_EQ((*teas)[1].ID, "C2");
  // The tea has no start time of its own, so the list shows its enter time.
  EXPECT_EQ((*teas)[1].StartDatetime, "2024-05-01 11:00:00");
  auto open = ReceiveBusiness{}.GetNotArriveReceiveTea("RM1");
  ASSERT_TRUE(open.ok());
  // F1 has an end time, so it counts as arrived and just C2 is still open.
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].ID, "C2");
  EXPECT_EQ((*open)[0].ReceiveID, "R1");
}

TEST_F(ReceiveBusinessTest, CleaningRecordsCarryTheShop) {
  // An empty payload is a success for this operation, in contrast to the bill read.
  AnswerOperation(cloud, 130, 200, 200, "");
  EXPECT_TRUE(ReceiveBusiness{"W1"}.CheckRemindSchemeForRoomID("RM1", "W7", 2));
  EXPECT_EQ(RecordedOperations(cloud, 130)[0].value,
            R"({"RoomID":"RM1","WorkerID":"W7","ShopID":"S12","IsUpdateRoom":false,"Type":2})");
  cloud.Stop();
  EXPECT_FALSE(ReceiveBusiness{"W1"}.AddCleanBill("RM1", "W7", 2));
  auto r = ReceiveBusiness{"W1"}.UpdateCleanBill("RM1", "W7", 2);
  // With the cloud stopped, the failure shows just as Done being false; no error text is passed
  // on.
  EXPECT_FALSE(r.Done);
  EXPECT_EQ(r.Text, "");
}

TEST_F(ReceiveBusinessTest, RoomCallsAndTheirStateList) {
  ReceiveBusiness rb{"W1"};
  AnswerOperation(cloud, 150, 200, 200, "");
  EXPECT_TRUE(rb.K7RoomCall("RM1", "2").ok());
  // The call is raised without a worker, so workerId goes out empty; cancelling it names the
  // worker.
  EXPECT_EQ(RecordedOperations(cloud, 150)[0].value, R"({"roomId":"RM1","callType":"2","workerId":""})");
  AnswerOperation(cloud, 151, 200, 200, "");
  EXPECT_TRUE(rb.CancelK7RoomCall("RM1", "2", "W7").ok());
  EXPECT_EQ(RecordedOperations(cloud, 151)[0].value, R"({"roomId":"RM1","callType":"2","workerId":"W7"})");

  // The second record lacks most of its fields and has a null time. It must still be kept, with
  // nulls read as empty strings, so that one sparse record does not fail the whole list.
  AnswerOperation(cloud, 152, 200, 200,
                  R"([{"datetime":"2024-05-01T11:00:00+08:00","id":"K1","offDatetime":null,"roomId":"RM1",
                       "shopOId":"S12","type":"2","workerId":null},{"id":"K2","datetime":null}])");
  auto calls = rb.GetK7RoomCallState("RM1", "2");
  ASSERT_TRUE(calls.ok()) << calls.ErrorText();
  ASSERT_EQ(calls->size(), 2u);
  EXPECT_EQ((*calls)[0].ShopOID, "S12");
  EXPECT_EQ((*calls)[0].WorkerID, "");
  EXPECT_EQ(RecordedOperations(cloud, 152)[0].value, R"({"roomId":"RM1","callType":"2","workerId":""})");

  // The capture begins here so that it covers just the garbled answer. That failure goes back to
  // the caller and leaves no log line, unlike the failures in the next test.
  testkit::LogCapture logs;
  AnswerOperation(cloud, 152, 200, 200, "garbled");
  EXPECT_FALSE(rb.GetK7RoomCallState("RM1", "2").ok());
  EXPECT_TRUE(logs.Messages().empty());
}

TEST_F(ReceiveBusinessTest, MemberBindingAndRoomWristbandFailuresAreLogged) {
  testkit::LogCapture logs;
  AnswerOperation(cloud, 37, 500, 200, "已结账");
  auto bound = ReceiveBusiness{"W1"}.UpdateReceiveClientInfo("B1", "M1");
  // The caller gets the cloud's own message unchanged, and the log line adds a prefix to the same
  // text.
  EXPECT_EQ(bound.ErrorText(), "已结账");
  EXPECT_EQ(logs.Count("会员绑定接待单 发生错误：已结账"), 1);
  EXPECT_EQ(RecordedOperations(cloud, 37)[0].value, R"({"receiveId":"B1","clientId":"M1"})");

  // The wristbands of a room come from a plain GET address and not from a numbered operation, so
  // the answer is set by path and the request is checked through its query.
  cloud.SetJSON("GET", "/api/k7/receive/handbrand/get",
                fakecloud::EnvelopeText(200, R"([{"id":"H1","showId":"001","isPlan":0,"datetime":"2024-05-01 10:00:00"}])"));
  auto bands = ReceiveBusiness{}.GetHandBrandData("RM1");
  ASSERT_TRUE(bands.ok()) << bands.ErrorText();
  ASSERT_EQ(bands->size(), 1u);
  EXPECT_EQ((*bands)[0].ShowID, "001");
  auto asked = cloud.Requests("GET", "/api/k7/receive/handbrand/get");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Query("shopid"), "S12");
  EXPECT_EQ(asked[0].Query("roomid"), "RM1");

  cloud.SetJSON("GET", "/api/k7/receive/handbrand/get", fakecloud::EnvelopeText(500, "null", "down"));
  auto failed = ReceiveBusiness{}.GetHandBrandData("RM1");
  ASSERT_FALSE(failed.ok());
  // The logged text must end with the same error the caller receives.
  EXPECT_EQ(logs.Count("获取房间开单手牌 失败： " + failed.ErrorText()), 1);
}

TEST_F(ReceiveBusinessTest, GroupOperationsCarryTheBillsAtVersionZero) {
  ReceiveBusiness rb{"W1"};
  // Grouping and ungrouping send this same payload; just the operation number, 16 or 17, tells
  // them apart. Each bill id is wrapped with version 0 because the caller passes ids alone.
  const std::string group =
      R"({"handBrandIds":["H1","H2"],"receives":[{"id":"B1","version":0},{"id":"B2","version":0}],)"
      R"("userId":"星澜台","shopId":"S12","platformType":"K7"})";
  AnswerOperation(cloud, 16, 200, 200, "G9");
  EXPECT_EQ(rb.GroupReceiveDTO({"H1", "H2"}, {"B1", "B2"}).value(), "G9");
  EXPECT_EQ(RecordedOperations(cloud, 16)[0].value, group);
  AnswerOperation(cloud, 17, 200, 200, "");
  EXPECT_TRUE(rb.CancelGroupReceiveDTO({"H1", "H2"}, {"B1", "B2"}).ok());
  EXPECT_EQ(RecordedOperations(cloud, 17)[0].value, group);
  AnswerOperation(cloud, 18, 300, 200, "已有消费");
  // A result code of 300 is a failure too, and its message reaches the caller. The empty wristband
  // list goes out as null, not as an empty array.
  EXPECT_EQ(rb.CancelReceive({}, {"B1"}).ErrorText(), "已有消费");
  EXPECT_EQ(RecordedOperations(cloud, 18)[0].value,
            R"({"handBrandIds":null,"receives":[{"id":"B1","version":0}],"userId":"星澜台","shopId":"S12","platformType":"K7"})");

  AnswerOperation(cloud, 0, 200, 200, "B5");
  // The payload of a successful opening is the id of the new bill.
  EXPECT_EQ(rb.ProcessInvoiceRoom("RM1", "H1", "", "D1", "E1").value(), "B5");
  EXPECT_EQ(RecordedOperations(cloud, 0)[0].value,
            R"({"roomId":"RM1","handbrandId":"H1","groupId":"","destineId":"D1","expenseCardCode":"E1"})");
  AnswerOperation(cloud, 33, 200, 200, "");
  // The argument order is old room, new room, bill, while the request puts the bill first;
  // swapping the two rooms would still compile.
  EXPECT_TRUE(rb.ChangeReceiveRoom("RM1", "RM2", "B5", "").ok());
  EXPECT_EQ(RecordedOperations(cloud, 33)[0].value,
            R"({"receiveId":"B5","roomId":"RM1","newRoomID":"RM2","destineOrderId":""})");
}

}  // namespace
}  // namespace vdr::business
