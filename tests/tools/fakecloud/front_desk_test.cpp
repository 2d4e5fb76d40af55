// The demo's front desk: a bill opened is found by room, wristband and id; a booked
// technician has a waiting clock that starts and ends; other operations keep the venue's.
#include "tools/fakecloud/front_desk.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/testsupport.h"
#include "tools/fakecloud/operating.h"

namespace vdr::fakecloud {
namespace {

using nlohmann::json;

// Loads the demo venue for each test and puts the front desk's handlers over it, in that order.
// Requests go straight to Serve, so no port is opened. Result returns the whole record, refusals
// included; Payload builds on it and expects success, and Bills and Clocks are queries through
// Payload. Each test has its own cloud, so bill and clock numbers start afresh and can be written
// out as B1001 and CW1.
class FrontDesk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo").ok());
    ServeFrontDesk(cloud);
  }
  // The operation's whole result record.
  json Result(int code, const json& value) {
    RecordedRequest q;
    q.method = "POST";
    q.path = "/api/k7/operating";
    // The value is JSON text inside JSON: it is dumped once by itself and again as a string member
    // of the body.
    q.body = json{{"operationType", code}, {"operationValue", value.dump()}}.dump();
    return json::parse(cloud.Serve(q).body)["data"];
  }
  // The payload of a successful operation, parsed when it is JSON.
  json Payload(int code, const json& value) {
    auto r = Result(code, value);
    EXPECT_EQ(r["resultCode"], 200) << r.dump();
    const std::string text = r["resultCodeDes"];
    // Parsed without exceptions, because some operations answer with bare text: "[]" becomes an
    // array, while B1001 is not JSON and comes back as a string.
    auto parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json(text) : parsed;
  }
  json Bills(const std::string& type, const std::string& key) {
    return Payload(30, {{"keyType", type}, {"keyID", key}});
  }
  json Clocks(const std::string& worker) { return Payload(31, {{"workerID", worker}, {"workerMode", 0}}); }
  // Returns the record unchecked, since the tests also expect refusals. The bill is fixed at
  // B1001, so a test must open one first. Mode 0 starts a clock, 1 ends it, and 9 with a room and
  // no clock ends all clocks of that room.
  json Times(const std::string& clock, int mode, const std::string& room = "") {
    return Result(9, {{"receiveId", "B1001"}, {"consumeWorkerID", clock}, {"roomID", room}, {"mode", mode}});
  }

  FakeCloud cloud;
};

TEST_F(FrontDesk, OpenedBillIsHeldByItsRoomAndWristband) {
  EXPECT_EQ(Bills("RoomId", "R002"), json::array());
  EXPECT_EQ(Payload(0, {{"roomId", "R002"}, {"handbrandId", "HB01"}, {"groupId", ""}}), "B1001");
  EXPECT_EQ(Payload(0, {{"roomId", "R003"}, {"handbrandId", ""}}), "B1002");
  // Each key must lead to the same bill. The last pair repeats the room key in lower case, so the
  // key type is matched without regard to case.
  for (const auto& [type, key] : std::vector<std::pair<std::string, std::string>>{
           {"RoomId", "R002"}, {"HandBrandId", "HB01"}, {"ReceiveId", "B1001"}, {"roomid", "R002"}}) {
    auto bills = Bills(type, key);
    ASSERT_EQ(bills.size(), 1u) << type;
    EXPECT_EQ(bills[0]["id"], "B1001");
    EXPECT_EQ(bills[0]["roomShowId"], "V02");
    EXPECT_EQ(bills[0]["handbrandShowId"], "001");
    EXPECT_EQ(bills[0]["consumes"], json::array());
  }
  EXPECT_EQ(Bills("RoomId", "R001"), json::array());
  // The second bill was opened with an empty wristband. An empty key must not find it.
  EXPECT_EQ(Bills("HandBrandId", ""), json::array());
}

TEST_F(FrontDesk, BookedTechnicianWaitsThenStartsAndEnds) {
  Payload(0, {{"roomId", "R002"}, {"handbrandId", "HB01"}});
  EXPECT_EQ(Clocks("W8001"), json::array());
  // Clock type 2 comes back below as isNamed 1; the next test books with type 1 and gets 0. The
  // request carries only ids, so the names and the 60 are looked up in the venue's data.
  Payload(2, {{"receiveId", "B1001"}, {"roomId", "R002"}, {"goodsId", "G001"}, {"workerID", "W8001"},
              {"clockType", 2}, {"amount", 1}});
  auto clocks = Clocks("W8001");
  ASSERT_EQ(clocks.size(), 1u);
  const auto& c = clocks[0];
  EXPECT_EQ(c["id"], "CW1");
  EXPECT_EQ(c["receiveId"], "B1001");
  EXPECT_EQ(c["roomShowId"], "V02");
  EXPECT_EQ(c["handbrandShowId"], "001");
  EXPECT_EQ(c["workerShowId"], "8001");
  EXPECT_EQ(c["goodsName"], "足浴");
  EXPECT_EQ(c["goodsStartTimes"], 60);
  EXPECT_EQ(c["isNamed"], 1);
  EXPECT_NE(c["enterDatetime"], "");
  EXPECT_EQ(c["startDatetime"], "");
  EXPECT_EQ(Clocks("W8002"), json::array());
  // The bill lists the booked technician on its line.
  auto line = Bills("RoomId", "R002")[0]["consumes"][0];
  EXPECT_EQ(line["goodsId"], "G001");
  EXPECT_EQ(line["goodsName"], "足浴");
  EXPECT_EQ(line["startTimes"], 60);
  EXPECT_EQ(line["consumeWorkers"][0]["workerId"], "W8001");
  EXPECT_EQ(line["consumeWorkers"][0]["workerShowId"], "8001");

  EXPECT_EQ(Times("CW1", 1)["resultCode"], 400);  // not started yet
  EXPECT_EQ(Times("CW1", 0)["resultCode"], 200);
  EXPECT_NE(Clocks("W8001")[0]["startDatetime"], "");
  EXPECT_EQ(Clocks("W8001")[0]["endDatetime"], "");
  EXPECT_EQ(Times("CW1", 1)["resultCode"], 200);
  EXPECT_NE(Clocks("W8001")[0]["endDatetime"], "");
  EXPECT_EQ(Times("CW1", 0)["resultCode"], 400);  // ended clocks stay ended
  // No clock has this id, so it is refused like the wrong steps above.
  EXPECT_EQ(Times("CW9", 0)["resultCode"], 400);
}

TEST_F(FrontDesk, RoomEndsAllItsClocksAndOtherOperationsKeepTheVenuesAnswers) {
  Payload(0, {{"roomId", "R001"}});
  for (const char* worker : {"W8001", "W8002"})
    Payload(2, {{"receiveId", "B1001"}, {"goodsId", "G002"}, {"workerID", worker}, {"clockType", 1}});
  // The bill does not exist. The single clock found for W8001 further down also shows that this
  // refused booking left nothing behind.
  EXPECT_EQ(Result(2, {{"receiveId", "B9999"}, {"workerID", "W8001"}})["resultCode"], 400);
  // The clocks were never started one by one, yet ending the whole room succeeds, unlike mode 1 on
  // a waiting clock.
  EXPECT_EQ(Times("", 9, "R001")["resultCode"], 200);
  for (const char* worker : {"W8001", "W8002"}) {
    auto c = Clocks(worker);
    ASSERT_EQ(c.size(), 1u) << worker;
    EXPECT_EQ(c[0]["isNamed"], 0);
    EXPECT_EQ(c[0]["goodsStartTimes"], 90);
    EXPECT_NE(c[0]["endDatetime"], "");
  }
  // The front desk does not take over operations 12 and 16; these replies come from the venue
  // loaded beneath it.
  EXPECT_EQ(Payload(12, {{"shopId", "1001"}, {"workerId", "W8001"}}), json::object());
  EXPECT_EQ(Payload(16, {{"handBrandIds", json::array()}}), "GR1001");  // the venue's fixed group id
  // A request that is not JSON is answered, not fatal.
  RecordedRequest q;
  q.method = "POST";
  q.path = "/api/k7/operating";
  // The body itself is valid JSON and only the inner value is not, so the request reaches
  // operation 2 and must come back as a 400 record.
  q.body = json{{"operationType", 2}, {"operationValue", "not json"}}.dump();
  EXPECT_EQ(json::parse(cloud.Serve(q).body)["data"]["resultCode"], 400);
}

}  // namespace
}  // namespace vdr::fakecloud
