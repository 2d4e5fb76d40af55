// The facades over the base data downloaded from the demo venue of the fake cloud.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/fakes/cloud.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/business/goods.h"
#include "vodaderav/business/goods_time.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/business/rooms.h"
#include "vodaderav/business/venue_data.h"
#include "vodaderav/business/worker.h"

namespace vdr::business {
namespace {

using nlohmann::json;

// Fixture that downloads the demo venue into the process-wide data stores and puts the venue
// facade behind Base(). Order matters in SetUp: the cloud's answers come first, then empty
// parameter sets, then the downloads that fill the stores, and UseVenueData() last.
class VenueDataTest : public testkit::DemoCloud {
 protected:
  void SetUp() override {
    DemoCloud::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the downloads would run against a cloud that failed to start.
    if (HasFatalFailure()) return;
    // G001 gets a 45-minute unit in the evening period.
    Answer("/api/k7/goodstime/get", R"([{"goodsID":"G001","data":[
      {"starPeriodtTime":"2024-01-01T10:00:00+08:00","endPeriodTime":"2024-01-01T17:59:59+08:00","startTimes":60,"goodsId":"G001"},
      {"starPeriodtTime":"2024-01-01T18:00:00+08:00","endPeriodTime":"2024-01-02T02:00:00+08:00","startTimes":45,"goodsId":"G001"}]}])");
    // The parameter sets are process-wide and a download sets only the keys it carries:
    // each test starts from empty sets, not from what an earlier test changed.
    data::ReplaceShopParameter(data::ParamSet("ShopParameter", &data::ShopParameterKeys()));
    data::ReplaceSystemParameter(data::ParamSet("SystemParameter", &data::SystemParameterKeys()));
    // The downloads come after the resets, because a reset after them would wipe the parameters
    // just fetched. They also come after Answer(), so that the goods times fetched are the ones
    // above.
    data::InitParameters(false);
    data::InitShopParameters(false);
    data::InitGoods(false);
    data::InitRoomSeatAndHandbrandAndFloor(false);
    data::InitWorker(false);
    UseVenueData();
  }
  void TearDown() override {
    // The base is process-wide, so it is taken away here and a later test does not inherit this
    // venue.
    SetBase(nullptr);
    DemoCloud::TearDown();
  }
};

TEST_F(VenueDataTest, LookupsReadTheDownloadedStores) {
  auto base = Base();
  auto goods = base->GetGoodsTsInfo("G002");
  ASSERT_TRUE(goods);
  EXPECT_EQ(goods->GoodsName, "全身按摩");
  EXPECT_EQ(goods->CategoryType, "2");
  EXPECT_EQ(goods->CategoryIndex, 1);
  EXPECT_EQ(goods->DetailIndex, 2);
  // An unknown id yields an empty result, which callers must test before they dereference it.
  EXPECT_FALSE(base->GetGoodsTsInfo("NOPE"));

  auto worker = base->GetWorkerByArchivesID("W8001");
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->Sex, "女");
  EXPECT_FALSE(base->GetWorkerByArchivesID("8001"));  // the job number is not the archive id

  auto rooms = base->GetRooms();
  ASSERT_EQ(rooms.size(), 4u);
  EXPECT_EQ(rooms[0].ID, "R001");
  EXPECT_EQ(rooms[3].ShowID, "W01");

  auto periods = base->GetGoodsTime("G001");
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_EQ(periods[1].StartTimes, 45);
  // The goods-time answer lists G001 only, so other goods have an empty period list.
  EXPECT_TRUE(base->GetGoodsTime("G003").empty());

  EXPECT_TRUE(base->IsUserGoodsTime());
  // The whole string is compared, so the order of the ids counts as well; it is not sorted.
  EXPECT_EQ(base->MinisterCostHeadShipIds(), "H02,H01,H03");
  EXPECT_EQ(base->DefaultConsumeSpiceType(), "");
}

TEST_F(VenueDataTest, ParameterChangesAreSeenAtOnce) {
  // Dereferencing copies the current set. The change is made on the copy and is visible to readers
  // only once Replace publishes it; Base() needs no reinstalling.
  auto shop = *data::ShopParameter();
  ASSERT_TRUE(shop.Set("defaultConsumeSpiceType", std::string("GT1-02,GT1-05")));
  data::ReplaceShopParameter(shop);
  auto sys = *data::SystemParameter();
  ASSERT_TRUE(sys.Set("isUserGoodsTime", false));
  data::ReplaceSystemParameter(sys);
  EXPECT_EQ(Base()->DefaultConsumeSpiceType(), "GT1-02,GT1-05");
  EXPECT_FALSE(Base()->IsUserGoodsTime());
  // 19:00 lies in the 45-minute evening period, so getting back the 60 passed in shows that the
  // switch bypasses the periods.
  EXPECT_EQ(GetGoodsTime("G001", 60, "2024-05-01 19:00:00"), 60);  // periods off
}

// Only the time of day counts: the periods are dated January, the queries May. The evening period
// runs over midnight from 18:00:00 to 02:00:00, both ends included. One second later no period
// matches, and the 60 passed in is returned.
TEST_F(VenueDataTest, GoodsDurationsFollowTheDownloadedPeriods) {
  EXPECT_EQ(GetGoodsTime("G001", 60, "2024-05-01 17:59:59"), 60);
  EXPECT_EQ(GetGoodsTime("G001", 60, "2024-05-01 23:30:00"), 45);
  EXPECT_EQ(GetGoodsTime("G001", 60, "2024-05-02 02:00:00"), 45);
  EXPECT_EQ(GetGoodsTime("G001", 60, "2024-05-02 02:00:01"), 60);
}

TEST_F(VenueDataTest, ClockListUsesTheVenuesGoodsAndStaff) {
  testkit::FakeClockScope clk{clock::FromLocal(2024, 5, 1, 19, 20, 0)};
  json w = {{"id", "CW1"}, {"workerId", "W8001"}, {"workerShowId", "8001"}, {"headshipType", 0}};
  json line = {{"id", "C1"}, {"goodsId", "G001"}, {"goodsName", "足浴"}, {"amount", 1}, {"startTimes", 60},
               {"startDatetime", "2024-05-01 19:00:00"}, {"consumeWorkers", json::array({w})}};
  // A copy differing only in its ids, so the unknown goods alone can explain why it is missing
  // from the rows.
  json unknown = line;
  unknown["id"] = "C2";
  unknown["goodsId"] = "G999";  // not in the venue's goods: left out
  json bill = {{"id", "B1"}, {"roomId", "R001"}, {"handbrandShowId", "001"},
               {"consumes", json::array({line, unknown})}};
  fakecloud::AnswerOperation(cloud, 30, 200, 200, json::array({bill}).dump());

  auto rows = ReceiveBusiness{"W8001"}.GetWorkerConsumeState("R001", true, 2);
  ASSERT_TRUE(rows.ok()) << rows.ErrorText();
  ASSERT_EQ(rows.value().size(), 1u);
  const auto& r = rows.value()[0];
  EXPECT_EQ(r.ConsumeWorkerID, "CW1");
  // The bill carries no sex; it is looked up in the downloaded staff by W8001.
  EXPECT_EQ(r.Sex, "女");
  EXPECT_EQ(r.ShowGoodsIndex, 1);
  EXPECT_EQ(r.GoodsTypeIndex, 1);
  EXPECT_EQ(r.State, 3);
  EXPECT_EQ(r.RemainingTime, 25);  // the evening unit of 45 minutes, 20 gone
}

TEST_F(VenueDataTest, RoomStatesMergeTheVenuesRooms) {
  auto states = RoomsBusiness{}.GetAllRoomStates("");
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[0].ID, "R001");
  EXPECT_EQ(states[0].TypeID, "RT01");
  EXPECT_EQ(states[3].ID, "W01");  // not in the cloud's states
  // A room the cloud reports no state for is still listed, and reads as free.
  EXPECT_EQ(states[3].State, "空闲");
}

// Removing the base leaves the downloaded stores alone. Base() can still be called and answers
// with empty results, and UseVenueData() brings G001 back without a new download.
TEST_F(VenueDataTest, WithoutTheVenueTheFacadesSeeNothing) {
  SetBase(nullptr);
  EXPECT_FALSE(Base()->GetGoodsTsInfo("G001"));
  EXPECT_TRUE(Base()->GetRooms().empty());
  UseVenueData();
  EXPECT_TRUE(Base()->GetGoodsTsInfo("G001"));
}

TEST_F(VenueDataTest, DemoOperationAnswersReadThroughTheFacades) {
  WorkerBusiness wb{"W9001"};
  auto queue = wb.QueryWorkerQueue("");
  ASSERT_TRUE(queue.ok()) << queue.ErrorText();
  ASSERT_EQ(queue->size(), 2u);
  EXPECT_EQ((*queue)[0].WorkerShowID, "8001");
  EXPECT_EQ(wb.CheckWorkerState("W8001").Code, 200);
  auto state = wb.QueryWorkerState("W8001");
  ASSERT_TRUE(state.ok()) << state.ErrorText();
  EXPECT_EQ(state->WorkerState, "空闲");
  auto plan = wb.ProcessPlanClock("B1001", false, {}, {});
  EXPECT_EQ(plan.Code, 200);
  ASSERT_EQ(plan.Value.size(), 1u);
  EXPECT_EQ(plan.Value[0].WorkerID, "W8001");
  EXPECT_EQ(wb.GetWorkerFirstPendingClock("W8001", "").Code, 300);  // no clocks
  EXPECT_TRUE(wb.GetRoomCheckType("W9001").ok());

  ReceiveBusiness rb{"W9001"};
  // The same bill id that ProcessPlanClock was given above.
  EXPECT_EQ(rb.ProcessInvoiceRoom("R001", "", "", "", "").value(), "B1001");
  EXPECT_TRUE(rb.IsAllClockDown("R001").value());
  EXPECT_TRUE(rb.GetWorkerConsumeState("R001", true, 1)->empty());

  auto gate = GoodsBusiness{}.GetGateInfoByIndex("1");
  ASSERT_TRUE(gate.ok()) << gate.ErrorText();
  EXPECT_EQ(gate->Sex, "男");
  auto members = ClientInfoBusiness{}.GetClientInfo(1, "M001");
  ASSERT_TRUE(members.ok()) << members.ErrorText();
  EXPECT_EQ(members->size(), 1u);
  auto cleaning = RoomsBusiness{}.RoomDepurate("W01", 0, 0);
  ASSERT_TRUE(cleaning.ok()) << cleaning.ErrorText();
  EXPECT_EQ(cleaning->DepurateCode, 200);
}

// A plain TEST without the fixture: no cloud and no downloads, so every store the facade reads
// must be emptied by hand here. A store added to the facade later needs its own reset, or the
// outcome depends on test order.
TEST(VenueDataBeforeTheDownload, ReadsAsAnEmptyVenue) {
  // The stores are process-wide: what an earlier test of the program downloaded is forgotten.
  data::ShareMap.Clear();
  data::GoodsInfoMap.Clear();
  data::GoodsTimeMap.Clear();
  // The minister headships are held apart from the parameter sets, so replacing those does not
  // clear them.
  data::ResetMinisterHeadshipsForTest();
  data::ReplaceShopParameter(data::ParamSet("ShopParameter", &data::ShopParameterKeys()));
  data::ReplaceSystemParameter(data::ParamSet("SystemParameter", &data::SystemParameterKeys()));
  // The facade is used directly, not installed as the base, so there is nothing to undo at the
  // end.
  auto base = VenueData();
  EXPECT_FALSE(base->GetGoodsTsInfo("G001"));
  EXPECT_FALSE(base->GetWorkerByArchivesID("W8001"));
  EXPECT_TRUE(base->GetRooms().empty());
  EXPECT_TRUE(base->GetGoodsTime("G001").empty());
  // With no parameters the goods periods are off; it is the download that turns them on for the
  // tests above.
  EXPECT_FALSE(base->IsUserGoodsTime());
  EXPECT_EQ(base->DefaultConsumeSpiceType(), "");
  EXPECT_EQ(base->MinisterCostHeadShipIds(), "");
}

}  // namespace
}  // namespace vdr::business
