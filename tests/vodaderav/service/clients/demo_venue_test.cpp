// The demo venue of the fake cloud loads through every base-data client.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/fakes/cloud.h"
#include "vodaderav/service/auxiliary.h"
#include "vodaderav/service/call.h"
#include "vodaderav/service/canlist.h"
#include "vodaderav/service/card_ts.h"
#include "vodaderav/service/config_service.h"
#include "vodaderav/service/fenn_service.h"
#include "vodaderav/service/goods.h"
#include "vodaderav/service/hand_brand.h"
#include "vodaderav/service/hardware.h"
#include "vodaderav/service/headship.h"
#include "vodaderav/service/parameters.h"
#include "vodaderav/service/rcc_call.h"
#include "vodaderav/service/result_data.h"
#include "vodaderav/service/room.h"
#include "vodaderav/service/room_state.h"
#include "vodaderav/service/smartlist.h"
#include "vodaderav/service/sound.h"
#include "vodaderav/service/worker.h"

namespace vdr::service {
namespace {

using testkit::CloudTest;

// The venue is loaded after the base setup because it goes into the cloud prepared there. If
// loading fails, the assertion in SetUp keeps the test body from running.
class DemoVenueTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    ASSERT_TRUE(cloud.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo").ok());
  }
  ShopClient Shop() const { return ShopClient{"12", "S1"}; }
  // The shop id used in queries, as distinct from the shop code S1 that Shop() carries.
  const std::string shop_ = "1001";
};

// Works for the different result types of the clients, as long as they offer ok() and ErrorText().
// The label tells which of the many calls in one test failed.
template <class R>
void ExpectOK(const R& r, const char* what) {
  EXPECT_TRUE(r.ok()) << what << ": " << r.ErrorText();
}

// Also fixes what the demo venue must contain. Whoever edits its files has to keep the two
// channels, the smart types 4, 5 and 8, at least three rooms, one seat, and workers with card
// types 1, 2 and 3.
TEST_F(DemoVenueTest, EveryBaseDataClientLoads) {
  auto cans = CanListService{Shop()}.GetAllByShop(shop_);
  ExpectOK(cans, "can");
  ASSERT_EQ(cans->size(), 2u);
  // The position is compared with CanIndex, so the venue has to list channel 0 before channel 1.
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ((*cans)[k].DevType, 17u);
    EXPECT_EQ((*cans)[k].CanAddress, "127.0.0.1");
    EXPECT_EQ((*cans)[k].CanIndex, k);
  }
  auto smarts = SmartListService{Shop()}.GetAllByShop(shop_);
  ExpectOK(smarts, "smart");
  // A set drops repeated types, so several devices of one type do no harm; what counts is that
  // each of the three types occurs.
  std::set<int64_t> kinds;
  for (const auto& s : smarts.value()) kinds.insert(s.Type);
  EXPECT_TRUE(kinds.count(4) && kinds.count(5) && kinds.count(8));

  auto calls = CallService{Shop()}.GetAllByShop(shop_);
  ExpectOK(calls, "call");
  // The client adds the cancel entry itself, so a size of 1 would mean that the venue supplied no
  // call types.
  EXPECT_GT(calls->size(), 1u);
  EXPECT_EQ(calls->front().AutoID, kCancelCallID);

  ExpectOK(CardService{Shop()}.GetCardTsDetail(shop_), "card detail");
  ExpectOK(CardService{Shop()}.GetCardTsCategory(shop_), "card category");
  auto goods = GoodsService{Shop()}.GetGoodsTsDetail(shop_);
  ExpectOK(goods, "goods");
  // at(0) throws on an empty list, so this line also demands at least one article, and one with a
  // price above zero first.
  EXPECT_GT(goods->at(0).GoodsPrice, 0);
  auto times = GoodsService{Shop()}.GetGoodsTime(shop_);
  ExpectOK(times, "goods time");
  EXPECT_FALSE(times->at(0).Data.empty());
  ExpectOK(GoodsService{Shop()}.GetGoodsTsCategory(shop_), "goods category");
  ExpectOK(GoodsService{Shop()}.GetGoodsPlus(shop_), "goods plus");
  ExpectOK(HandBrandService{Shop()}.GetAllByShop(shop_), "handbrand");
  ExpectOK(HandBrandService{Shop()}.GetReceiveHandBrand(shop_, "R001"), "receive handbrand");
  ExpectOK(HandBrandService{Shop()}.CheckHandBrandActivated("HB01"), "activated");
  ExpectOK(HandBrandService{Shop()}.ChangeHandBrandActivated("HB01", shop_, 1), "change activated");
  auto heads = HeadShipService{Shop()}.GetMinisterHeadship(shop_);
  ExpectOK(heads, "headship");
  // ok() covers the request and the envelope; the answer's own result code needs this second
  // check.
  EXPECT_TRUE(heads->Accepted());
  ExpectOK(RoomService{Shop()}.GetFloorByShop(shop_), "floor");
  auto rooms = RoomService{Shop()}.GetRoomByShop(shop_);
  ExpectOK(rooms, "room");
  EXPECT_GE(rooms->size(), 3u);
  auto seats = RoomService{Shop()}.GetSeatByShop(shop_);
  ExpectOK(seats, "seat");
  EXPECT_FALSE(seats->empty());
  ExpectOK(RoomService{Shop()}.GetRoomStateInfo("R001"), "room state info");
  ExpectOK(RoomService{Shop()}.GetRoomState("R001"), "room state");
  ExpectOK(RoomService{Shop()}.GetRoomStates(shop_), "rooms state");
  ExpectOK(SoundService{Shop()}.GetAllSoundByShop(shop_), "sound");
  ExpectOK(SoundService{Shop()}.GetAllSoundSetUpByShop(shop_), "sound setup");
  auto workers = WorkerService{Shop()}.GetAll(shop_);
  ExpectOK(workers, "worker");
  std::set<int64_t> cards;
  for (const auto& w : workers.value()) cards.insert(w.CardType);
  EXPECT_TRUE(cards.count(1) && cards.count(2) && cards.count(3));
  ExpectOK(WorkerService{Shop()}.GetWorkerRoom(shop_), "worker room");
  ExpectOK(AuxiliaryService{Shop()}.GetWorkerIDRules(), "worker id rules");
  auto qr = FennService{Shop()}.GetRoomQrCode();
  ExpectOK(qr, "qr");
  ExpectOK(RccCallService{Shop()}.GetAllByShop(shop_), "rcc");
  ExpectOK(ConfigService{Shop()}.GetConf(), "offline config");

  // Both parameter sets decode as objects.
  jsonx::Json shop_params = jsonx::Json::object(), sys_params = jsonx::Json::object();
  // This call returns nothing that is checked here. The first function hands over the current
  // value and the second stores the new one, so success shows in shop_params, which starts as an
  // empty object.
  ParametersService{Shop()}.GetShopPrrameters<jsonx::Json>(
      shop_, [&] { return shop_params; }, [&](jsonx::Json j) { shop_params = std::move(j); }, false);
  ParametersService{Shop()}.GetPrrameters<jsonx::Json>(
      [&] { return sys_params; }, [&](jsonx::Json j) { sys_params = std::move(j); }, false);
  // Both objects start empty, so these keys can be there just because the setters ran with the
  // venue's data.
  EXPECT_TRUE(shop_params.contains("enableHandBrandActivate"));
  EXPECT_TRUE(sys_params.contains("crmCode"));
}

// The braced list makes all twelve requests, in the order written, before the first result is
// checked. It also needs them to have one common result type. The assertion then stops at the
// first read that failed.
TEST_F(DemoVenueTest, HardwareReadsAreAccepted) {
  HardwareService h;
  h.TenantID = 12;
  h.ShopCode = "S1";
  for (auto r : {h.GetCompositeConfig(), h.GetControlPanel(), h.GetTouchSmartConfig(), h.GetRoomStateWorkConfig(),
                 h.GetIRCCodeConfig(), h.GetFogGlassConfig(), h.GetBluetoothModuleConfig(), h.GetTscMode(),
                 h.GetSmartControlHuman(), h.GetSmartDoorCard(), h.GetSmartTaskBaseMusic(), h.GetSmartTaskConfig()}) {
    ASSERT_TRUE(r.ok()) << r.ErrorText();
    EXPECT_TRUE(r->Accepted());
  }
  // For the delete and the save, success of the call is enough, and an empty object will do as the
  // saved content.
  EXPECT_TRUE(h.DeleteIRCCodeConfig(4).ok());
  EXPECT_TRUE(h.SaveCanConfig(jsonx::OJson::object()).ok());
}

}  // namespace
}  // namespace vdr::service
