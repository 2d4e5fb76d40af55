// Rooms, staff, cards, sounds, goods and calls: lookups and refresh rules.
#include <gtest/gtest.h>

#include "pkg/db/db.h"
#include "qellib/common/jsonx/jsonx.h"
#include "tests/support/fakes/cloud.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/card.h"
#include "vodaderav/data/data_block.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/sound.h"
#include "vodaderav/data/worker.h"

namespace vdr::data {
namespace {

using BaseLists = testkit::DemoCloud;

// Terminals 20 and 21 differ in one value only, the room type. With a type set, seats are searched
// first and rooms are the fallback; with none, seats are skipped even when one has the wanted
// index.
TEST_F(BaseLists, IndexTranslationSearchesSeatsOnlyForTerminalsWithARoomType) {
  // Index 3 is held by two rooms and by a seat, so each lookup of 3 below shows both which list
  // was searched and which record won.
  Answer("/api/k7/room/get", R"([{"id":"R3a","showId":"V03","index":3},{"id":"R3b","showId":"V33","index":3},
                                 {"id":"R4","showId":"V04","index":4}])");
  Answer("/api/k7/seat/get", R"([{"id":"S3","roomTypeID":"OTHER","showId":"H03","index":3}])");
  CanSmartMap.Store("20", Smart{"20", 0, "", 4, 0, "", "", 1, "HALL", {}});
  CanSmartMap.Store("21", Smart{"21", 0, "", 4, 0, "", "", 1, "", {}});
  InitRoomSeatAndHandbrandAndFloor(false);
  EXPECT_EQ(GetRoomIdByIndex(20, 3), std::make_pair(std::string("S3"), std::string("H03")));  // seat of another type
  EXPECT_EQ(GetRoomIdByIndex(20, 4), std::make_pair(std::string("R4"), std::string("V04")));  // no seat 4: room 4
  EXPECT_EQ(GetRoomIdByIndex(21, 3), std::make_pair(std::string("R3a"), std::string("V03")));  // rooms only, first wins
  // Terminal 99 has no CanSmartMap entry and is handled like one without a room type: index 3
  // gives R3a, where a seat search would have given S3.
  EXPECT_EQ(GetRoomIdByIndex(99, 3).first, "R3a");                                           // unregistered
  EXPECT_EQ(GetRoomIdByIndex(21, 9), std::make_pair(std::string(), std::string()));
}

TEST_F(BaseLists, RoomFloorWristbandAndQrLookups) {
  InitRoomSeatAndHandbrandAndFloor(true);
  EXPECT_FALSE(GetRoomById(""));
  EXPECT_FALSE(GetRoomByShowID(""));
  auto rooms = GetRooms();
  ASSERT_FALSE(rooms.empty());
  EXPECT_EQ(GetRoomByShowID(rooms[0].ShowID)->ID, rooms[0].ID);

  // R1 carries floorAutoID 0, which matches no floor in the next answer, so its floor lookup comes
  // back empty while R2 finds floor 2.
  Answer("/api/k7/room/get", R"([{"id":"R1","showId":"V01","index":1,"floorAutoID":0},
                                 {"id":"R2","showId":"V02","index":2,"floorAutoID":2}])");
  Answer("/api/k7/room/floor/get", R"([{"autoID":2,"name":"二楼"}])");
  Answer("/api/k7/handbrand/get", R"([{"id":"H1","cardId":"C1","showId":"X01","cabinetLockCardId":"L1"}])");
  InitRoomSeatAndHandbrandAndFloor(false);
  EXPECT_FALSE(GetFloorByRoomID("R1"));
  EXPECT_EQ(GetFloorByRoomID("R2")->Name, "二楼");
  EXPECT_EQ(GetHandBrandByShowID("X01")->CardID, "C1");
  EXPECT_EQ(GetHandBrandByCabinetID("L1")->ID, "H1");

  // A wristband no longer listed is still found by its card number.
  const auto before = HandBrandMap.Size();
  Answer("/api/k7/handbrand/get", R"([{"id":"H2","cardId":"C2","showId":"002"}])");
  // Wristbands are merged by card number, not replaced: C1 is missing from this answer yet stays,
  // and H2 is added, so the size grows by exactly one.
  InitRoomSeatAndHandbrandAndFloor(false);
  EXPECT_TRUE(HandBrandMap.Load("C1"));
  EXPECT_EQ(HandBrandMap.Size(), before + 1);

  // This endpoint answers with a bare array, without the envelope used elsewhere. The second entry
  // has an empty roomSysId, the key of the lookup, and is left out, hence the single QR code
  // counted below.
  cloud.SetJSON("GET", "/api/room_code/k7/12/S1",
                R"([{"roomSysId":"R1","roomId":"V01","url":"u1","url2":""},{"roomSysId":"","roomId":"X","url":"u"}])");
  InitRoomQrCodeMap();
  EXPECT_EQ(GetRoomQrCodeByRoomSysID("R1")->URL, "u1");
  EXPECT_EQ(GetRoomQrCodes().size(), 1u);
}

TEST_F(BaseLists, StaffCardsAndShownNumbers) {
  // WorkerMap is keyed by card, so one person takes an entry for the main card and one for each
  // extra card. A1 and A2 share the id 000123 in different shops, which makes the lookups by shown
  // number below a choice between them; A1 has to win.
  Answer("/api/k7/worker/get", R"([
    {"archivesId":"A1","id":"000123","name":"甲","shopId":"1001","cardId":"M1","cardType":2,"popedomValue":"p",
     "workerCardItems":[{"cardId":"X1","cardType":1,"popedomValue":"q"},{"cardId":"X2","cardType":5}]},
    {"archivesId":"A2","id":"000123","name":"乙","shopId":"2002","cardId":"M2","cardType":2},
    {"archivesId":"A3","id":"0123","name":"丙","shopId":"1001","cardId":"M3","cardType":3}])");
  InitWorker(false);
  EXPECT_EQ(WorkerMap.Size(), 5u);  // three main cards and two extra ones
  // An extra card keeps its own type and permission text: X1 has type 1 and q, not the 2 and p of
  // its owner's main card.
  EXPECT_EQ(WorkerMap.Load("X1")->CardType, 1);
  EXPECT_EQ(WorkerMap.Load("X1")->PopedomvVlue, "q");
  EXPECT_EQ(WorkerMap.Load("X2")->CardType, 5);
  EXPECT_EQ(WorkerMap.Load("M1")->CardType, 2);

  EXPECT_EQ(GetShowIDByWorker("000123"), "000123");  // no rule yet
  // The fourth value switches the rule on. An id of exactly six characters is then shown as its
  // last three, so 000123 becomes 123, while ids of five or seven characters are shown whole.
  SetWorkerIDRules({"", "", "", 1, 6, 3, ""});
  EXPECT_EQ(GetWorkerByShowID("123")->ArchivesID, "A1");
  // The full id still finds the worker while the rule is on, so both the short and the long form
  // are accepted.
  EXPECT_EQ(GetWorkerByShowID("000123")->ArchivesID, "A1");
  EXPECT_EQ(GetShowIDByWorker("000123"), "123");
  EXPECT_EQ(GetShowIDByWorker("00123"), "00123");
  EXPECT_EQ(GetShowIDByWorker("甲00123"), "123");  // six characters, eight bytes
  EXPECT_EQ(GetShowIDByWorker("甲乙00123"), "甲乙00123");  // seven characters
  // Only the switch changes here. With it at 0 the length values have no effect: 123 finds nobody
  // and 000123 is shown in full.
  SetWorkerIDRules({"", "", "", 0, 6, 3, ""});
  EXPECT_FALSE(GetWorkerByShowID("123"));
  EXPECT_EQ(GetShowIDByWorker("000123"), "000123");
}

TEST_F(BaseLists, StaffDownloadReplacesTheCardMapSoRevokedCardsStopWorking) {
  InitWorker(true);
  // The map must hold cards before the next download; starting from an empty one, a size of 1
  // afterwards would not prove that anything was removed.
  ASSERT_GT(WorkerMap.Size(), 0u);
  Answer("/api/k7/worker/get", R"([{"archivesId":"A9","id":"9","shopId":"1001","cardId":"ONLY"}])");
  InitWorker(false);
  EXPECT_EQ(WorkerMap.Size(), 1u);
  EXPECT_TRUE(WorkerMap.Load("ONLY"));
  // A failed refresh keeps the map.
  FailAlways("/api/k7/worker/get");
  // The map is swapped only after a good answer. Emptying it before the download would lock out
  // every card whenever the cloud is down.
  InitWorker(false);
  EXPECT_TRUE(WorkerMap.Load("ONLY"));
}

TEST_F(BaseLists, SupervisorHeadshipIdsAreRebuiltWhole) {
  cloud.SetJSON("GET", "/api/k7/ministerheadshipList",
                fakecloud::EnvelopeText(200, R"({"resultCode":"200","resultData":[
                   {"headShipId":"H1","headshipList":[{"id":"S1"},{"id":"S2"}]},{"headShipId":"H2"}]})"));
  InitWorker(false);
  // The second load guards against appending: ids added to the previous text would read
  // H1,S1,S2,H2,H1,S1,S2,H2.
  InitWorker(false);
  // Each headship is followed by the ids of its own list. H2 has no list and contributes just
  // itself.
  EXPECT_EQ(MinisterCostHeadShipIds(), "H1,S1,S2,H2");
  EXPECT_TRUE(IsMinisterCostHeadShip("S2"));
  // Ids are compared whole. S occurs inside the joined text, so a plain substring search would
  // wrongly accept it.
  EXPECT_FALSE(IsMinisterCostHeadShip("S"));
  // The outer envelope reports success and only the inner resultCode refuses. Such an answer
  // counts as a failure: its resultData is logged as the reason and the earlier ids stay.
  cloud.SetJSON("GET", "/api/k7/ministerheadshipList",
                fakecloud::EnvelopeText(200, R"({"resultCode":"500","resultData":"no"})"));
  InitWorker(false);
  EXPECT_TRUE(logs.Contains("更新基础数据 HeadShip 出现异常：no"));
  EXPECT_EQ(MinisterCostHeadShipIds(), "H1,S1,S2,H2");
}

TEST_F(BaseLists, CardLayoutsEnableBytesAndShoplessCategories) {
  // Not applicable
  Answer("/api/k7/card/ts/category/get", R"([
    {"id":"K1","index":1,"shopID":"1001","cardEnable":"111111110000000110101010"},
    {"id":"K2","index":2,"shopID":"1001","cardEnable":"11111111000000011010101"},
    {"id":"K3","index":3,"shopID":"1001","cardEnable":"11111111x000000110101010"},
    {"id":"K4","index":4,"shopID":"","cardEnable":"111111111111111111111111"}])");
  Answer("/api/k7/card/ts/detail/get", R"([{"id":"d","categoryId":"K1","name":"A","position":0,"code":1}])");
  InitCard(false);
  // The 24 characters are read as three groups of eight bits, highest bit first: 11111111,
  // 00000001 and 10101010 give FF 01 AA.
  EXPECT_EQ(GetCardByEnable(1), (std::array<uint8_t, 3>{0xFF, 0x01, 0xAA}));
  EXPECT_EQ(GetCardByEnable(2), (std::array<uint8_t, 3>{0, 0, 0}));  // 23 characters
  // An unreadable character costs only its own group: x0000001 becomes 0, while the bytes on
  // either side keep their values. A wrong total length, as in K2, zeroes all three.
  EXPECT_EQ(GetCardByEnable(3), (std::array<uint8_t, 3>{0xFF, 0, 0xAA}));
  EXPECT_EQ(GetCardByEnable(4), (std::array<uint8_t, 3>{0, 0, 0}));  // no shop: not a layout
  // K2 and K3 remain layouts despite their bad enable texts; only K4, without a shop, is dropped.
  EXPECT_EQ(TsCards()->size(), 3u);
  EXPECT_EQ(CardHashValue, createCardCash());
  // Every layout gives one message, even K2 and K3, which have no card details.
  EXPECT_EQ(CardBlock().size(), 3u);
}

TEST_F(BaseLists, SoundSetUpChoiceByPrefixAndRoot) {
  Answer("/api/k7/sound/get", R"([{"autoId":"1","name":"a"},{"autoId":"2","name":"b"}])");
  // Two records of type A and one of type A-3 separate the cases: a terminal's own setup goes
  // before the shared one, and the two shared ones show which record is taken.
  Answer("/api/k7/sound/setup/get", R"([{"autoId":1,"type":"A","sounds":"1"},{"autoId":2,"type":"A-3","sounds":"2,,9,1"},
                                        {"autoId":3,"type":"A","sounds":"2"}])");
  InitSound();
  auto [s3, snd3] = GetPlaySound("3", "A");
  EXPECT_EQ(s3->AutoID, 2);
  // The list 2,,9,1 keeps its order; the blank entry and the unknown sound 9 are skipped, which
  // leaves 2 and then 1.
  ASSERT_EQ(snd3.size(), 2u);
  EXPECT_EQ(snd3[0].AutoID, "2");
  EXPECT_EQ(snd3[1].AutoID, "1");
  // Terminal 4 has no A-4 record and falls back to type A, taking the later record, 3. An empty
  // terminal, as in the next check, takes the first one, 1.
  EXPECT_EQ(GetPlaySound("4", "A").first->AutoID, 3);
  EXPECT_EQ(GetPlaySound("", "A").first->AutoID, 1);
  EXPECT_FALSE(GetPlaySound("", "B").first);
  EXPECT_EQ(GetSoundSetUp("A-3")->AutoID, 2);
}

TEST_F(BaseLists, GoodsLookupsChecksumsAndSoldOutMarks) {
  Answer("/api/k7/goods/ts/category/get", R"([
    {"id":"T2","typeId":"0","categoryName":"茶","index":2},
    {"id":"S3","typeId":"2","categoryName":"服务","index":3}])");
  Answer("/api/k7/goods/ts/detail/get", R"([
    {"id":"1","categoryID":"T2","goodsID":"G4","goodsName":"龙井","index":4,"isSoldOut":true},
    {"id":"2","categoryID":"S3","goodsID":"G5","goodsName":"足浴","index":5,"price":256.9,"startTimes":60},
    {"id":"3","categoryID":"T2","goodsID":"G5","goodsName":"足浴","index":6}])");
  Answer("/api/k7/goods/plus/get", R"([{"goodsID":"G5","levelID":2}])");
  InitGoods(false);

  // The arguments are category type, category index and item index. All must match: item 9 or
  // category 8 gives an empty id.
  EXPECT_EQ(GetGoodsIdByType(2, 3, 5), "G5");
  EXPECT_EQ(GetGoodsIdByType(0, 2, 4), "G4");
  EXPECT_EQ(GetGoodsIdByType(2, 3, 9), "");
  EXPECT_EQ(GetGoodsIdByType(2, 8, 5), "");
  EXPECT_EQ(GetGoodsTsInfo("G5")->CategoryType, "2");  // listed twice: the last category processed
  // G5 is listed in two categories and stays reachable through each one's indexes, although its
  // info record holds only one category type.
  EXPECT_EQ(GetGoodsIdByType(0, 2, 6), "G5");
  // A type of -1 selects the categories of every type.
  EXPECT_EQ(GetGoodsCategory(-1).size(), 2u);
  EXPECT_EQ(GetGoodsCategory(2).size(), 1u);
  EXPECT_EQ(ServeHashValue, createGoodsCash(2));
  // Price table: 37 08 03 05 01 00 3C 02.
  EXPECT_EQ(PriceTableBlock()[0], (data::Message{0x37, 0x08, 0x03, 0x05, 0x01, 0x00, 0x3C, 0x02}));
  // The sum is 134. Price 256.9 is cut to 256 and sent as 01 00, and level 2 sets bit 0x02. The
  // tea category adds nothing, since a further block would raise the sum.
  EXPECT_EQ(PriceTimeHashValue, 0x37 + 8 + 3 + 5 + 1 + 0x3C + 2);

  // Marks are kept under the category index. T2 has two items, but only the sold-out one, index 4,
  // gets a mark.
  auto marks = TeaAppraiseMap.Load(2);
  ASSERT_TRUE(marks);
  ASSERT_EQ(marks->Data.size(), 1u);
  EXPECT_EQ(marks->Data[0].DetailIndex, 4);
  EXPECT_TRUE(marks->Data[0].IsSoldout);
  auto saved = local::TeaAppraiseService().Get();
  ASSERT_TRUE(saved.ok()) << saved.ErrorText();
  ASSERT_EQ(saved->Value.size(), 1u);
  EXPECT_EQ(saved->Value[0].CategoryIndex, 2);

  // No longer sold out: cleared; nothing saved this time.
  Answer("/api/k7/goods/ts/detail/get", R"([{"id":"1","categoryID":"T2","goodsID":"G4","goodsName":"龙井","index":4}])");
  InitGoods(false);
  // The mark is switched off in place and not removed, so the entry can still be read at position
  // 0.
  EXPECT_FALSE(TeaAppraiseMap.Load(2)->Data[0].IsSoldout);
  EXPECT_TRUE(local::TeaAppraiseService().Get()->Value[0].Data[0].IsSoldout);  // the saved list stays
}

TEST_F(BaseLists, FailedGoodsRefreshKeepsChecksumsButFailedSurchargesDoNot) {
  InitGoods(true);
  const int64_t tea = TeaHashValue;
  FailAlways("/api/k7/goods/ts/detail/get");
  Answer("/api/k7/goods/ts/category/get", R"([{"id":"X","typeId":"0","categoryName":"新","index":1}])");
  InitGoods(false);
  // The category answer has changed, but without details nothing is rebuilt, so the checksum still
  // describes the old lists.
  EXPECT_EQ(TeaHashValue, tea);

  // This lifts the failure of the details while the changed category answer stays, so only the
  // surcharges fail in the next load.
  cloud.ClearScripts();
  FailAlways("/api/k7/goods/plus/get");
  InitGoods(false);
  EXPECT_EQ(TeaHashValue, createGoodsCash(0));
  EXPECT_NE(TeaHashValue, tea);  // rebuilt with the new category
}

TEST_F(BaseLists, CallTypesAreIndexedFromOneAfterTheCancelLine) {
  // The index values 5, 7 and 9 are deliberately not consecutive: lookups go by position in the
  // list, and position 0 belongs to the cancel line.
  Answer("/api/k7/call/get", R"([{"autoID":1,"showName":"茶水","type":"1","index":5},
                                 {"autoID":2,"showName":"清洁","type":"2","index":7},
                                 {"autoID":3,"showName":"机器人","type":"3","index":9}])");
  InitCall(false);
  EXPECT_EQ(GetCallByIndex(0)->ShowName, "取消呼叫");
  EXPECT_EQ(GetCallByIndex(1)->ShowName, "茶水");
  EXPECT_EQ(GetCallByIndex(3)->ShowName, "机器人");
  EXPECT_FALSE(GetCallByIndex(4));
  EXPECT_EQ(GetCallByType("2")->ShowName, "清洁");
  EXPECT_EQ(CallHashValue, createCallCash());

  // An empty list is a valid answer, unlike a failed one, and does replace the call types.
  Answer("/api/k7/call/get", "[]");
  InitCall(false);
  EXPECT_EQ(GetCall().size(), 1u);  // the cancel line alone
}

TEST_F(BaseLists, CallBellsByIdAddressAndGroup) {
  // Bells 1 and 2 share address 5 and are told apart by loc alone, so an address lookup returns
  // several and a single bell needs both values.
  Answer("/api/k7/rcc-call/get", R"([{"id":"1","address":"5","lingID":"AAAAAA","loc":1},
                                     {"id":"2","address":"5","lingID":"BBBBBB","loc":2},
                                     {"id":"3","address":"6","lingID":"CCCCCC","loc":1}])");
  InitRccCall(false);
  EXPECT_FALSE(GetRccCallByLingID("ZZZZZZ"));
  EXPECT_EQ(GetRccCallByAddress(5).size(), 2u);
  EXPECT_EQ(GetRccCallByAddressAndIoc("5", 2)->LingID, "BBBBBB");
  auto groups = GetAllRccCallGroupByAddress();
  ASSERT_EQ(groups.size(), 2u);
  // The order of the groups is not relied on; each is checked by its own address.
  for (const auto& g : groups) EXPECT_EQ(g.Data.size(), g.Group == "5" ? 2u : 1u);
}

}  // namespace
}  // namespace vdr::data
