// The whole base-data load against the fake cloud: order, start-up retries, refresh rules.
#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/data/load_frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pkg/http/qelhttp.h"
#include "tests/support/fakes/cloud.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/worker.h"

namespace vdr::data {
namespace {

using LoadFrame = testkit::DemoCloud;

struct Sums {
  int64_t tea, goods, serve, price, room, call, card;
  bool operator==(const Sums&) const = default;
};
Sums Now() {
  return {TeaHashValue, GoodsHashValue, ServeHashValue, PriceTimeHashValue, RoomHashValue, CallHashValue, CardHashValue};
}

TEST_F(LoadFrame, StartUpLoadsTheDemoVenueAndLogsTheChecksumLine) {
  InitParameters(true);
  InitBaseData(true);
  EXPECT_TRUE(logs.Contains("基础数据效验值【茶水："));
  EXPECT_EQ(logs.Count("出现异常"), 0) << ::testing::PrintToString(logs.Messages());
  EXPECT_TRUE(logs.Contains(ChecksumLine()));
  EXPECT_EQ(CanSmartMap.Size(), 5u);
  EXPECT_EQ(CanMap.Size(), 2u);
  EXPECT_TRUE(IsExistsNetCan());
  EXPECT_FALSE(GetRooms().empty());
  EXPECT_FALSE(GetCall().empty());
  EXPECT_EQ(GetCall()[0].ShowName, "取消呼叫");
  EXPECT_GT(WorkerMap.Size(), 0u);
  EXPECT_NE(TeaHashValue, 0);
  EXPECT_NE(RoomHashValue, 0);
  EXPECT_EQ(common::CurTenantCode(), SystemParameter()->Text("crmCode"));
}

TEST_F(LoadFrame, GoodsCategoryAnsweringTheEleventhCallLogsOneRetryLine) {
  cloud.Fail("GET", "/api/k7/goods/ts/category/get", fakecloud::Reply{200, R"({"code":500,"msg":"busy"})"}, 10);
  InitBaseData(true);
  EXPECT_EQ(cloud.Count("GET", "/api/k7/goods/ts/category/get"), 11);
  EXPECT_EQ(logs.Count("更新基础数据 GoodsCategory 出现异常"), 1);
  EXPECT_TRUE(logs.Contains("尝试修复访问机制"));
  EXPECT_TRUE(logs.Contains("基础数据效验值"));
  EXPECT_FALSE(GetGoodsCategory(-1).empty());
}

TEST_F(LoadFrame, RoomCallFailingElevenTimesEndsStartUpBeforeTheCallTypes) {
  testkit::ExitTrap trap;
  FailAlways("/api/k7/room/get");
  EXPECT_THROW(InitBaseData(true), qellog::ExitCalled);
  EXPECT_EQ(cloud.Count("GET", "/api/k7/room/get"), 11);
  EXPECT_TRUE(logs.Contains("更新基础数据 Room 出现异常："));
  EXPECT_EQ(cloud.Count("GET", "/api/k7/call/get"), 0);
  EXPECT_FALSE(logs.Contains("基础数据效验值"));
}

TEST_F(LoadFrame, RoomCallThatNeverAnswersEndsStartUpAfterElevenTimeOuts) {
  testkit::ExitTrap trap;
  http::SetRequestTimeoutForTest(std::chrono::milliseconds(100));
  cloud.Hang("GET", "/api/k7/room/get");
  EXPECT_THROW(InitBaseData(true), qellog::ExitCalled);
  http::SetRequestTimeoutForTest(std::chrono::milliseconds(0));
  // The client gives up after 100 ms, on a slow machine before the cloud has read the last
  // request: wait for the cloud to have seen every call.
  for (int i = 0; i < 500 && cloud.Count("GET", "/api/k7/room/get") < 11; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(cloud.Count("GET", "/api/k7/room/get"), 11);
  EXPECT_EQ(logs.Count("更新基础数据 Room 出现异常"), 2);  // one retry line, then the fatal one
  EXPECT_EQ(logs.Count("尝试修复访问机制"), 1);
  EXPECT_TRUE(logs.Contains("更新基础数据 Room 出现异常："));
  EXPECT_EQ(cloud.Count("GET", "/api/k7/call/get"), 0);
  EXPECT_FALSE(logs.Contains("基础数据效验值"));
}

TEST_F(LoadFrame, RefreshWithTheCloudDownKeepsAllDataAndChecksums) {
  InitParameters(true);
  InitBaseData(true);
  const Sums before = Now();
  const auto rooms = GetRooms().size();
  const auto workers = WorkerMap.Size();
  const auto tenantCode = common::CurTenantCode();
  const std::string line = ChecksumLine();
  cloud.Stop();

  InitParameters(false);
  InitBaseData(false);
  EXPECT_EQ(Now(), before);
  EXPECT_EQ(GetRooms().size(), rooms);
  EXPECT_EQ(WorkerMap.Size(), workers);
  EXPECT_EQ(common::CurTenantCode(), tenantCode);
  EXPECT_EQ(logs.Count(line), 2);  // the old values again
  for (const char* word : {"GoodsCategory", "Room", "Call", "Worker", "CardTsCategory", "WorkerIDRules"})
    EXPECT_TRUE(logs.Contains(std::string("更新基础数据 ") + word + " 出现异常：")) << word;
  EXPECT_TRUE(logs.Contains("更新基础数据  handBrand  出现异常："));
}

TEST_F(LoadFrame, EmptyRoomListOnRefreshKeepsTheOldRooms) {
  InitBaseData(true);
  const auto rooms = GetRooms();
  const int64_t roomSum = RoomHashValue;
  Answer("/api/k7/room/get", "[]");
  InitBaseData(false);
  EXPECT_EQ(GetRooms().size(), rooms.size());
  EXPECT_EQ(RoomHashValue, roomSum);
}

TEST_F(LoadFrame, FullRefreshLeavesTheRegistryAlone) {
  InitBaseData(true);
  cloud.ClearRequests();
  InitBaseData(false);
  EXPECT_EQ(cloud.Count("GET", "/api/k7/smart/get"), 0);
  EXPECT_EQ(cloud.Count("GET", "/api/k7/can/get"), 0);
  InitCan(false);
  EXPECT_EQ(cloud.Count("GET", "/api/k7/smart/get"), 1);
}

// A tiny venue: one tea category 茶水 with the items 龙井 and 春茶, one room A1, no call
// types, no cards, no other panels. Expected values by hand, from the byte rules (GBK:
// 茶 B2E8, 水 CBAE, 龙 C1FA, 井 BEAE, 春 B4BA, 取 C8A1, 消 CFFB, 呼 BAF4, 叫 BDD0):
//   tea header  00 00 09 00 B2 E8 CB AE FF
//               9 + 178 + 232 + 203 + 174 + 255                         = 1051
//   category 1  00 00 0E 01 C1 FA BE AE FF B4 BA B2 E8 FF
//               14 + 1 + (193+250+190+174+255) + (180+186+178+232+255)  = 15 + 1062 + 1031 = 2108
//   tea         1051 + 2108                                             = 3159
//   potions     01 00 04 00 → 5;  services 02 00 04 00 → 6;  price table: no block → 0
//   room        05 00 08 00 41 31 FF FF → 5 + 8 + 65 + 49 + 255 + 255      = 637
//   call        04 00 0E 00 C8 A1 CF FB BA F4 BD D0 FF FF (cancel line only)
//               4 + 14 + (200+161+207+251+186+244+189+208) + 255 + 255   = 18 + 1646 + 510 = 2174
//   cards       no layout → 0
TEST_F(LoadFrame, ChecksumsOfATinyVenueMatchTheHandComputedValues) {
  Answer("/api/k7/goods/ts/category/get",
         R"([{"id":"C1","typeId":"0","categoryName":"茶水","index":1,"shopId":"1001"}])");
  Answer("/api/k7/goods/ts/detail/get",
         R"([{"id":"D1","categoryID":"C1","goodsID":"G1","goodsName":"龙井","index":1,"shopId":"1001","price":38},
             {"id":"D2","categoryID":"C1","goodsID":"G2","goodsName":"春茶","index":2,"shopId":"1001","price":28}])");
  Answer("/api/k7/room/get", R"([{"id":"R1","showId":"A1","index":1}])");
  Answer("/api/k7/call/get", "[]");
  Answer("/api/k7/card/ts/category/get", "[]");
  Answer("/api/k7/card/ts/detail/get", "[]");
  InitBaseData(true);
  EXPECT_TRUE(logs.Contains("基础数据效验值【茶水：3159】【药水：5】【服务：6】【时间价格：0】【房间：637】【呼叫：2174】【操作卡：0】"))
      << ::testing::PrintToString(logs.Messages());
}

}  // namespace
}  // namespace vdr::data
