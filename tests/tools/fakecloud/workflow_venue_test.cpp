// The workflow venue: loaded over the demo venue, shop parameters with the test's values,
// clocks and bills answered per worker and per key.
#include "tools/fakecloud/workflow_venue.h"

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "tests/support/testsupport.h"
#include "tools/fakecloud/operating.h"

namespace vdr::fakecloud::workflow {
namespace {

// Returns the whole reply, so callers pick out "data" themselves. A reply that is not JSON throws
// and fails the test.
nlohmann::json Get(FakeCloud& cloud, const std::string& path) {
  RecordedRequest q;
  q.method = "GET";
  q.path = path;
  return nlohmann::json::parse(cloud.Serve(q).body);
}

// The operation's result text, parsed.
nlohmann::json Operate(FakeCloud& cloud, int code, const nlohmann::json& value) {
  // Fits only operations whose result text is JSON; plain text would make the second parse throw.
  // The refused operation at the end of the last test is therefore sent by hand.
  RecordedRequest q;
  q.method = "POST";
  q.path = "/api/k7/operating";
  q.body = nlohmann::json{{"operationType", code}, {"operationValue", value.dump()}}.dump();
  auto reply = nlohmann::json::parse(cloud.Serve(q).body);
  return nlohmann::json::parse(reply["data"]["resultCodeDes"].get<std::string>());
}

const std::string kVenues = testkit::SourceDir() + "/tools/fakecloud/venues";

TEST(WorkflowVenueFixtures, OverTheDemoWithTheTestsShopParameters) {
  FakeCloud cloud;
  // Three layers are checked below: the two values given here win over the workflow venue's, and
  // those win over the demo's.
  ASSERT_TRUE(LoadWorkflowVenue(cloud, kVenues, R"({"depurateType":2,"defaultQueueGoodsID":"Q1,Q2"})").ok());
  auto p = Get(cloud, "/api/k7/shop/parameter/get")["data"];
  EXPECT_EQ(p["depurateType"], 2);
  EXPECT_EQ(p["defaultQueueGoodsID"], "Q1,Q2");
  EXPECT_EQ(p["isUseHandbrand"], 1);       // the venue's
  EXPECT_EQ(p["isAllowSelectClient"], true);  // the demo's
  auto rules = Get(cloud, "/api/v1/worker-id-rules")["data"];
  EXPECT_EQ(rules["isEnable"], 1);
  EXPECT_EQ(rules["totalLength"], 6);
  EXPECT_EQ(rules["showLength"], 3);
  std::set<int> kinds;
  // The reply is kept in a variable because the loop walks a reference into it; looping over the
  // call's "data" directly would leave that reference to a destroyed temporary. The staff loop
  // does the same.
  const auto terminals = Get(cloud, "/api/k7/smart/get");
  for (const auto& t : terminals["data"]) kinds.insert(t["type"].get<int>());
  for (int k : {4, 9, 10, 12, 13, 18}) EXPECT_TRUE(kinds.count(k)) << k;
  const auto staff = Get(cloud, "/api/k7/worker/get");
  for (const auto& w : staff["data"]) {
    const std::string card = w["cardId"];
    // A card number is ten hexadecimal digits in lower case; an upper-case letter fails the next
    // check.
    EXPECT_EQ(card.size(), 10u) << card;
    EXPECT_EQ(card.find_first_not_of("0123456789abcdef"), std::string::npos) << card;
  }
  // The demo's own routes are still there.
  EXPECT_EQ(Get(cloud, "/api/k7/room/floor/get")["code"], 200);
  // Valid JSON but an array, not an object of parameters, so it is refused with an error.
  EXPECT_FALSE(SetShopParameters(cloud, kVenues, "[1]").ok());
}

TEST(WorkflowVenueFixtures, ClocksByWorkerAndBillsByKey) {
  FakeCloud cloud;
  ASSERT_TRUE(LoadWorkflowVenue(cloud, kVenues).ok());
  Clock c;
  c.HandbrandShowID = "12";
  c.EnterDatetime = LocalDateTime(-5);
  // Clocks are listed per worker id. W8002 is not in the list and must get an empty array, not
  // this clock or an error.
  AnswerClocks(cloud, {{kTechnician.archivesId, {c}}});
  auto clocks = Operate(cloud, 31, {{"workerID", kTechnician.archivesId}, {"workerMode", 0}});
  ASSERT_EQ(clocks.size(), 1u);
  EXPECT_EQ(clocks[0]["workerId"], "W000123");
  EXPECT_EQ(clocks[0]["handbrandShowId"], "12");
  EXPECT_EQ(clocks[0]["goodsStartTimes"], 60);
  // Checks only the length: a date-time written as YYYY-MM-DD HH:MM:SS has 19 characters.
  EXPECT_EQ(clocks[0]["enterDatetime"].get<std::string>().size(), 19u);
  EXPECT_TRUE(Operate(cloud, 31, {{"workerID", "W8002"}}).empty());

  // The first bill keeps its defaults and the second is filled by position, so a change in the
  // order of Bill's members changes this test. Reading A02 from index 1 shows that the bills keep
  // the order given.
  AnswerBills(cloud, {{"R001", {Bill{}, Bill{"B1002", "R001", "V01", "HB2", "A02", "", 1, {}}}}});
  auto bills = Operate(cloud, 30, {{"keyType", "RoomId"}, {"keyID", "R001"}});
  ASSERT_EQ(bills.size(), 2u);
  EXPECT_EQ(bills[1]["handbrandShowId"], "A02");
  EXPECT_TRUE(Operate(cloud, 30, {{"keyType", "RoomId"}, {"keyID", "R002"}}).empty());

  // From here operation 15 answers with code 400 and this text as its description.
  RefuseOperation(cloud, 15, "房间不存在");
  RecordedRequest q;
  q.method = "POST";
  q.path = "/api/k7/operating";
  q.body = R"({"operationType":15,"operationValue":"{}"})";
  auto reply = nlohmann::json::parse(cloud.Serve(q).body);
  EXPECT_EQ(reply["data"]["resultCode"], 400);
  EXPECT_EQ(reply["data"]["resultCodeDes"], "房间不存在");
}

}  // namespace
}  // namespace vdr::fakecloud::workflow
