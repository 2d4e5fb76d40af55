// Card lookups over the base-data maps; the room's all-ended test against the fake cloud.
#include "vodaderav/work/helpers/lookups.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/vodaderav/business/test_base.h"
#include "tests/vodaderav/work/helpers/helpers_testkit.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/worker.h"

namespace vdr::work {
namespace {

using fakecloud::AnswerOperation;
using nlohmann::json;

// The maps live at namespace level and are keyed by card id. Each lookup is therefore tried both
// with a stored key and with one its map lacks, and a miss must give an empty result rather than a
// blank record.
TEST(Lookups, CardsCopyTheirRecords) {
  service::Worker w;
  w.ArchivesID = "A1";
  w.ID = "000123";
  w.Name = "张";
  w.HeadshipID = "H1";
  w.Sex = "女";
  w.CardID = "C1";
  w.CardType = 2;
  w.PopedomvVlue = "6000";
  data::WorkerMap.Store("C1", w);
  auto worker = getWorkerInfo("C1");
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->ArchivesID, "A1");
  EXPECT_EQ(worker->ID, "000123");
  EXPECT_EQ(worker->Name, "张");
  EXPECT_EQ(worker->HeadshipID, "H1");
  EXPECT_EQ(worker->Sex, "女");
  EXPECT_EQ(worker->CardType, 2);
  EXPECT_EQ(worker->PopedomvVlue, "6000");
  EXPECT_FALSE(getWorkerInfo("C2"));

  service::HandBrand h{"H1", "1", "C9", "12", "L1", "男"};
  data::HandBrandMap.Store("C9", h);
  auto band = getHandBrandInfo("C9");
  ASSERT_TRUE(band);
  EXPECT_EQ(band->ID, "H1");
  EXPECT_EQ(band->ShowID, "12");
  EXPECT_EQ(band->CabinetLockCardID, "L1");
  EXPECT_EQ(band->Type, "男");
  // C1 is a stored card, but a worker's: a wristband lookup must not find it.
  EXPECT_FALSE(getHandBrandInfo("C1"));
  // The map key is the card C9, so "12" can match only through the record's ShowID.
  auto byShow = getHandBrandInfoByShowID("12");
  ASSERT_TRUE(byShow);
  EXPECT_EQ(byShow->ID, "H1");
  EXPECT_EQ(byShow->Type, "");  // ID and ShowID only
  EXPECT_FALSE(getHandBrandInfoByShowID("13"));
}

// One consume line of a bill. The defaults make a non-tea item of amount 1, so with an empty end
// time it counts as still running; a case then changes one property to see whether the line still
// holds the room.
json BillLine(const std::string& category, const std::string& end, bool tea = false, double amount = 1) {
  return {{"id", "L"},        {"goodsType1ID", category},         {"amount", amount}, {"startTimes", 60},
          {"endDatetime", end}, {"isTeaGoods", tea}, {"consumeWorkers", json::array({{{"id", "CW"}}})}};
}

class RoomEndTest : public ::testing::Test {
 public:
  // A fatal failure here keeps the test body from running, so no case runs against a cloud that
  // did not start.
  void SetUp() override { ASSERT_TRUE(business::testing::StartCloudForShop(cloud)); }
  void TearDown() override { cloud.Stop(); }
  // Puts the lines into a single bill B1 and makes it the answer to operation 30. A later call
  // replaces the earlier answer, which lets one test walk through several bills.
  void Bills(const json& lines) {
    AnswerOperation(cloud, 30, 200, 200, json::array({{{"id", "B1"}, {"consumes", lines}}}).dump());
  }
  fakecloud::FakeCloud cloud;
  business::testing::BaseScope base;
  testing::ShopSettingsScope settings;
};

TEST_F(RoomEndTest, AllEndedOverTheRoomsBills) {
  // T9 becomes the add-on category. Two T9 lines without an end time still leave the room
  // all-ended, while a T1 line has to end.
  testing::SetShop({{"DefaultConsumeSpiceType", std::string("T9")}});
  Bills(json::array({BillLine("T9", ""), BillLine("T9", "")}));  // all add-ons
  // The fallback is the opposite of the expected value here and below, so a failed read cannot
  // pass as the right answer.
  EXPECT_EQ(CheckRoomAllEndClock("R1").value_or(false), true);
  // Only the first line has an end time. The second is tea and the third has amount 0, and neither
  // kind keeps the room busy.
  Bills(json::array({BillLine("T1", "2024-05-01 10:00:00"), BillLine("T1", "", true), BillLine("T1", "", false, 0)}));
  EXPECT_EQ(CheckRoomAllEndClock("R1").value_or(false), true);
  // One open line that is neither tea, add-on nor zero is enough to make the room not ended, even
  // beside a finished one.
  Bills(json::array({BillLine("T1", "2024-05-01 10:00:00"), BillLine("T1", "")}));
  EXPECT_EQ(CheckRoomAllEndClock("R1").value_or(true), false);
  // The recorded operations accumulate over the test; the last one belongs to the check just made.
  auto sent = fakecloud::RecordedOperations(cloud, 30);
  EXPECT_EQ(json::parse(sent.back().value)["keyType"], "RoomId");
  EXPECT_EQ(json::parse(sent.back().value)["keyID"], "R1");
  // Unreadable bills are not "all ended": the read's error comes back.
  Bills(json::array());
  AnswerOperation(cloud, 30, 500, 200, "坏");
  EXPECT_FALSE(CheckRoomAllEndClock("R1").ok());
}

}  // namespace
}  // namespace vdr::work
