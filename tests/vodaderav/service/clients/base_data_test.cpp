/*
 * Checks what the shop's base-data clients send to the cloud and what they make of its answers. A
 * test first sets an answer on the fake cloud, then calls a service built from Shop(), and
 * compares the result and, where it matters, the recorded request. Serve supplies a code, data and
 * message, while SetJSON sets the raw body, for odd envelopes and for the address that has none.
 * Answers must be in place before the call, and setting a path again replaces its answer. Failure
 * texts are compared in full where they are fixed, trailing space included.
 */
#include <gtest/gtest.h>

#include "tests/support/fakes/cloud.h"
#include "vodaderav/service/call.h"
#include "vodaderav/service/canlist.h"
#include "vodaderav/service/fenn_service.h"
#include "vodaderav/service/hand_brand.h"
#include "vodaderav/service/headship.h"
#include "vodaderav/service/result_data.h"
#include "vodaderav/service/room.h"
#include "vodaderav/service/room_state.h"
#include "vodaderav/service/smartlist.h"

namespace vdr::service {
namespace {

using testkit::CloudTest;

// The tenant and shop code show up again as the tenantId and shopCode headers and, for the room
// codes, in the path. The shop id 1001 is a separate value passed to the calls.
ShopClient Shop() { return ShopClient{"12", "S1"}; }

// The wording tells two cases apart: 发生错误 carries the cause when the body cannot be decoded, 发生失败
// carries the service's own message when the code is not 200. Both name the URL with its query.
TEST_F(CloudTest, StandardFailureTextsCarryTheFullURL) {
  // Transport/decoding failure.
  cloud.SetJSON("GET", "/api/k7/smart/get", "");
  auto a = SmartListService{Shop()}.GetAllByShop("1001");
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.ErrorText(), "访问 " + URL("/api/k7/smart/get?shopid=1001") + " 发生错误 unexpected end of JSON input ");
  // Code other than 200.
  Serve("/api/k7/smart/get", 500, "null", "服务器内部错误");
  auto b = SmartListService{Shop()}.GetAllByShop("1001");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.ErrorText(), "访问 " + URL("/api/k7/smart/get?shopid=1001") + " 发生失败 服务器内部错误 ");
  // A text code fails the decoding.
  cloud.SetJSON("GET", "/api/k7/smart/get", R"({"code":"200","data":[]})");
  auto c = SmartListService{Shop()}.GetAllByShop("1001");
  ASSERT_FALSE(c.ok());
  // Just the beginning is compared, so the rest of the decoder's message may vary.
  EXPECT_TRUE(c.ErrorText().starts_with("访问 " + URL("/api/k7/smart/get?shopid=1001") + " 发生错误 json: cannot unmarshal string"))
      << c.ErrorText();
}

// Key case is ignored at both levels, in the envelope and in the list entries.
TEST_F(CloudTest, UpperCaseEnvelopeKeysReadLikeLowerCase) {
  cloud.SetJSON("GET", "/api/k7/smart/get", R"({"CODE":200,"DATA":[{"ID":"SM1","Address":"7","TYPE":4}]})");
  auto r = SmartListService{Shop()}.GetAllByShop("1001");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].ID, "SM1");
  EXPECT_EQ((*r)[0].Address, "7");
  EXPECT_EQ((*r)[0].Type, 4);
}

// The fallback "-" separates a missing header from an empty one: Authorization has to be present
// with no value.
TEST_F(CloudTest, HeadersCarryTheShopAndAnEmptyToken) {
  Serve("/api/k7/room/get", 200, "[]");
  ASSERT_TRUE(RoomService{Shop()}.GetRoomByShop("1001").ok());
  auto req = cloud.Requests("GET", "/api/k7/room/get").at(0);
  EXPECT_EQ(req.Header("tenantId").value_or("-"), "12");
  EXPECT_EQ(req.Header("shopCode").value_or("-"), "S1");
  EXPECT_EQ(req.Header("Authorization").value_or("-"), "");
  EXPECT_EQ(req.Query("shopid"), "1001");
}

// The client puts its own entry 9999 at index 0 and numbers the others by position. The served
// indexes 9 and 0 are therefore replaced by 1 and 2, while AutoID and the order of the entries
// stay.
TEST_F(CloudTest, CallTypesBeginWithTheCancelEntryAndAreRenumbered) {
  Serve("/api/k7/call/get", 200,
        R"([{"autoID":5,"showName":"呼叫","index":9,"type":"1"},{"autoID":6,"showName":"买单","index":0}])");
  auto r = CallService{Shop()}.GetAllByShop("1001");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  ASSERT_EQ(r->size(), 3u);
  const auto& first = (*r)[0];
  EXPECT_EQ(first.AutoID, 9999);
  EXPECT_EQ(first.ShowName, "取消呼叫");
  EXPECT_EQ(first.Index, 0);
  EXPECT_EQ(first.Type, "");
  EXPECT_EQ(first.SoundMsg, "");
  EXPECT_EQ((*r)[1].AutoID, 5);
  EXPECT_EQ((*r)[1].Index, 1);
  EXPECT_EQ((*r)[1].Type, "1");
  EXPECT_EQ((*r)[2].AutoID, 6);
  EXPECT_EQ((*r)[2].Index, 2);
}

// A null list counts as empty, not as a failure, so callers can rely on the first entry being
// there.
TEST_F(CloudTest, EmptyOrNullCallListGivesTheCancelEntryAlone) {
  for (const char* data : {"[]", "null"}) {
    Serve("/api/k7/call/get", 200, data);
    auto r = CallService{Shop()}.GetAllByShop("1001");
    ASSERT_TRUE(r.ok()) << r.ErrorText();
    ASSERT_EQ(r->size(), 1u) << data;
    EXPECT_EQ((*r)[0].AutoID, 9999);
  }
}

// The served type becomes DevType and channel becomes CanIndex. IsConn and IsExistsSmart are not
// in the answer; the client starts them as false and true. The key 1701 is type 17, index 0,
// channel 1.
TEST_F(CloudTest, ChannelsBecomeClosedChannelsWithTerminals) {
  Serve("/api/k7/can/get", 200,
        R"([{"autoID":3,"canAddress":"127.0.0.1","type":17,"channel":1,"shopID":"1001","canID":0}])");
  auto r = CanListService{Shop()}.GetAllByShop("1001");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  ASSERT_EQ(r->size(), 1u);
  const auto& c = (*r)[0];
  EXPECT_EQ(c.AutoID, 3);
  EXPECT_EQ(c.CanAddress, "127.0.0.1");
  EXPECT_EQ(c.DevType, 17u);
  EXPECT_EQ(c.DevIndex, 0u);
  EXPECT_EQ(c.CanIndex, 1u);
  EXPECT_FALSE(c.IsConn);
  EXPECT_TRUE(c.IsExistsSmart);
  EXPECT_EQ(c.GetKey(), "1701");
}

// The three numbers are joined in decimal without a separator. Type 4, index 10, channel 1 gives
// 4101, and so does type 41, index 0, channel 1, so a key cannot be split back into its parts.
TEST(CanInfo, KeyJoinsTypeIndexAndChannel) {
  struct Case {
    uint32_t type, index, channel;
    const char* key;
  } cases[] = {{4, 0, 1, "401"}, {4, 10, 1, "4101"}, {41, 0, 1, "4101"}, {17, 0, 0, "1700"}};
  for (const auto& c : cases) {
    CanInfo info;
    info.DevType = c.type;
    info.DevIndex = c.index;
    info.CanIndex = c.channel;
    EXPECT_EQ(info.GetKey(), c.key);
  }
  // The presence flag is not part of the JSON form.
  EXPECT_EQ(jsonx::Dump(jsonx::Encode(CanInfo{})),
            R"({"autoID":0,"canAddress":"","canIndex":0,"devType":0,"devIndex":0,"isConn":false})");
}

// Code 200 alone means success, even with null data. Code 400 is a refusal whose message is passed
// on bare, so it can be shown as it is; code 500 gets the standard text with the URL.
TEST_F(CloudTest, WristbandActivationChange) {
  const std::string path = "/api/k7/receive/change-handbrand/activated";
  Serve(path, 200, "null");
  auto ok = HandBrandService{Shop()}.ChangeHandBrandActivated("HB01", "1001", 1);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok.value());
  EXPECT_EQ(cloud.Requests("GET", path).at(0).query, "id=HB01&activate=1&shopId=1001");

  Serve(path, 400, "null", "手牌已发放");
  auto refused = HandBrandService{Shop()}.ChangeHandBrandActivated("HB01", "1001", 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.ErrorText(), "手牌已发放");

  Serve(path, 500, "null", "忙");
  auto failed = HandBrandService{Shop()}.ChangeHandBrandActivated("HB01", "1001", 0);
  EXPECT_EQ(failed.ErrorText(), "访问 " + URL(path + "?id=HB01&activate=0&shopId=1001") + " 发生失败 忙 ");
}

// The number is handed on as it came: a negative value is neither an error nor reduced to a yes or
// no.
TEST_F(CloudTest, WristbandActivationCheckReturnsTheValueUnchanged) {
  Serve("/api/k7/receive/handbrand/activated", 200, "-3");
  auto r = HandBrandService{Shop()}.CheckHandBrandActivated("HB01");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  EXPECT_EQ(r.value(), -3);
}

// Two layers are checked here. ok() speaks for the request and the outer envelope, Accepted() for
// the resultCode inside the data, and DecodeInto then turns resultData into typed entries.
TEST_F(CloudTest, SupervisorPositionsPutTheShopIdBehindTheKey) {
  Serve("/api/k7/ministerheadshipList", 200, R"({"resultCode":"200","resultData":[{"headShipId":"H1"}]})");
  auto r = HeadShipService{Shop()}.GetMinisterHeadship("12");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  EXPECT_TRUE(r->Accepted());
  EXPECT_EQ(cloud.Requests().back().target, "/api/k7/ministerheadshipList?shopId=12");
  std::vector<MinisterHeadship> list;
  ASSERT_TRUE(r->DecodeInto(list).ok());
  EXPECT_EQ(list.at(0).HeadShipID, "H1");
}

// The tenant and shop travel in the path here, so the three headers are sent but left empty,
// unlike in the other room calls.
TEST_F(CloudTest, RoomQrCodesHaveNoEnvelopeAndEmptyHeaders) {
  cloud.SetJSON("GET", "/api/room_code/k7/12/S1", R"([{"roomSysId":"R1","roomId":"V01","url":"u","url2":"v"}])");
  auto r = FennService{Shop()}.GetRoomQrCode();
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].RoomSysID, "R1");
  EXPECT_EQ((*r)[0].URL2, "v");
  auto req = cloud.Requests().back();
  EXPECT_EQ(req.Header("tenantId").value_or("-"), "");
  EXPECT_EQ(req.Header("shopCode").value_or("-"), "");
  EXPECT_EQ(req.Header("Authorization").value_or("-"), "");
}

// The body itself must be a list, so even a well-formed envelope with code 200 is refused. This
// failure has its own prefix and no URL.
TEST_F(CloudTest, RoomQrCodeObjectInsteadOfListFails) {
  cloud.SetJSON("GET", "/api/room_code/k7/12/S1", R"({"code":200,"data":[]})");
  auto r = FennService{Shop()}.GetRoomQrCode();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.ErrorText().starts_with("获取包厢码报错：json: cannot unmarshal object")) << r.ErrorText();
}

// Fields such as F_OVERAMOUNT and F_CHECKIN stay raw JSON, so a number and a boolean both survive.
// A key missing from the answer, here F_ISDIRTY, reads as null.
TEST_F(CloudTest, RoomStateBoardKeepsAnyTypedValues) {
  Serve("/api/k7/rooms/state", 200,
        R"([{"F_ROOMID":"R1","F_STATE":"占用","F_OVERAMOUNT":2,"F_CHECKIN":true,"F_REMARKINFO":"x"}])");
  auto r = RoomService{Shop()}.GetRoomStates("1001");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  const auto& s = r->at(0);
  EXPECT_EQ(s.F_ROOMID, "R1");
  EXPECT_EQ(s.F_STATE, "占用");
  EXPECT_EQ(s.F_OVERAMOUNT, jsonx::Json(2));
  EXPECT_EQ(s.F_CHECKIN, jsonx::Json(true));
  EXPECT_EQ(s.F_REMARKINFO, "x");
  EXPECT_TRUE(s.F_ISDIRTY.is_null());
}

// The data of the first answer is a bare JSON string, hence the inner quotes. The client adds
// type=reserved to the query by itself.
TEST_F(CloudTest, RoomStateAndStateInfo) {
  Serve("/api/k7/room/state", 200, R"("已开房")");
  Serve("/api/k7/room/state/info/v2", 200, R"({"state":"占用","statePlus":"","callAmount":2})");
  auto s = RoomService{Shop()}.GetRoomState("R1");
  ASSERT_TRUE(s.ok()) << s.ErrorText();
  EXPECT_EQ(s.value(), "已开房");
  EXPECT_EQ(cloud.Requests().back().query, "id=R1&type=reserved");
  auto i = RoomService{Shop()}.GetRoomStateInfo("R1");
  ASSERT_TRUE(i.ok()) << i.ErrorText();
  EXPECT_EQ(i->CallAmount, 2);
}

// Without the encoding, the & in the id would end the value and x=2 would arrive as another
// parameter. The raw query shows %20 for the space, and Query() gives the decoded id back.
TEST_F(CloudTest, IdsInQueriesArePercentEncoded) {
  Serve("/api/k7/receive/handbrand/get", 200, "[]");
  ASSERT_TRUE(HandBrandService{Shop()}.GetReceiveHandBrand("1001", "R 1&x=2").ok());
  auto req = cloud.Requests().back();
  EXPECT_EQ(req.query, "shopid=1001&roomid=R%201%26x%3D2");
  EXPECT_EQ(req.Query("roomid"), "R 1&x=2");
}

}  // namespace
}  // namespace vdr::service
