/*
 * Checks the client that reads, saves and deletes hardware settings, above all the token it sends
 * for authorization. The token is the tenant, shop code and local date, encrypted with the DES key
 * from the process settings, so the fixture installs a test key before a request is made. The
 * other tests cover the failure texts, the result code inside the data, and the paths and bodies
 * of the requests.
 */
#include <gtest/gtest.h>

#include "tests/support/fakes/cloud.h"
#include "qellib/common/des/des.h"
#include "qellib/common/settings/settings.h"
#include "vodaderav/service/hardware.h"

namespace vdr::service {
namespace {

using testkit::CloudTest;

// The key's first 8 bytes are "TestKey1" (hex 546573744b657931). Expected tokens from
//   printf '12S12024-03-05' | openssl enc -des-ecb -K 546573744b657931 -nosalt -base64
//     -provider legacy -provider default
// (one command line), and the same for 2024-03-06.
constexpr const char* kTestKey = "TestKey1234";
// The plain text is 14 characters: 12S12024 fills the first 8-byte block, and -03-05 with two
// bytes of padding fills the second. ECB encrypts the blocks separately, so both tokens begin
// alike and differ in the second half.
constexpr const char* kToken0305 = "kx8igktNDkGxkNTWoszuUg==";
constexpr const char* kToken0306 = "kx8igktNDkGC4trAQookFQ==";

class HardwareTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    // The settings are read, changed in one field and written back, so the others keep their
    // values.
    auto d = settings::Get();
    d.DesKey = kTestKey;
    settings::Set(d);
  }
  HardwareService Service() const {
    HardwareService h;
    h.TenantID = 12;
    h.ShopCode = "S1";
    return h;
  }
};

// The expected value comes from a separate tool, so a mistake in the DES code cannot confirm
// itself.
TEST_F(HardwareTest, DailyTokenMatchesTheOpensslCommandLine) {
  const auto at = clock::FromLocal(2024, 3, 5, 14, 0, 0);
  EXPECT_EQ(HardwareTokenPlain(12, "S1", at), "12S12024-03-05");
  EXPECT_EQ(HardwareToken(12, "S1", at), kToken0305);
}

// A token kept from an earlier request would fail here: two seconds after 23:59:59 the date is
// March 6, and the second request must carry the new one.
TEST_F(HardwareTest, EveryRequestCarriesTheTokenOfItsLocalDate) {
  testkit::FakeClockScope clock(clock::FromLocal(2024, 3, 5, 23, 59, 59));
  Serve("/api/k7/composite-config", 200, R"({"resultCode":"200","resultData":{}})");
  ASSERT_TRUE(Service().GetCompositeConfig().ok());
  clock->Advance(std::chrono::seconds(2));  // one second after local midnight
  ASSERT_TRUE(Service().GetCompositeConfig().ok());
  auto reqs = cloud.Requests("GET", "/api/k7/composite-config");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("Authorization").value_or(""), kToken0305);
  EXPECT_EQ(reqs[1].Header("Authorization").value_or(""), kToken0306);
  EXPECT_EQ(reqs[0].Header("tenantId").value_or(""), "12");
  EXPECT_EQ(reqs[0].Header("shopCode").value_or(""), "S1");
}

// Reads wrap the message 无权限 in the standard text with the URL, while saves and deletes return it
// bare.
TEST_F(HardwareTest, FailureFormsOfReadSaveAndDelete) {
  Serve("/api/k7/smart-door-card", 500, "null", "无权限");
  Serve("/api/k7/smart-door-card/save", 500, "null", "无权限", "POST");
  Serve("/api/k7/tsc-mode/delete/3", 500, "null", "无权限", "DELETE");
  EXPECT_EQ(Service().GetSmartDoorCard().ErrorText(), "访问 " + URL("/api/k7/smart-door-card") + " 发生失败 无权限 ");
  EXPECT_EQ(Service().SaveSmartDoorCard(jsonx::OJson{{"a", 1}}).ErrorText(), "无权限");
  EXPECT_EQ(Service().DeleteTscMode(3).ErrorText(), "无权限");
  cloud.SetJSON("GET", "/api/k7/smart-door-card", "");
  EXPECT_EQ(Service().GetSmartDoorCard().ErrorText(),
            "访问 " + URL("/api/k7/smart-door-card") + " 发生错误 unexpected end of JSON input ");
}

// The envelope code stays 200 throughout; the inner resultCode varies. The texts 201 and "200 "
// with a space are readable but not accepted, while the number 200 fails the decoding. RefusalText
// gives a text as it is and an object as JSON.
TEST_F(HardwareTest, ResultCodeAcceptedOnlyAsTheExactText) {
  Serve("/api/k7/tsc-mode", 200, R"({"resultCode":"201","resultData":"设置不存在"})");
  auto refused = Service().GetTscMode();
  ASSERT_TRUE(refused.ok()) << refused.ErrorText();
  EXPECT_FALSE(refused->Accepted());
  EXPECT_EQ(refused->RefusalText(), "设置不存在");

  Serve("/api/k7/tsc-mode", 200, R"({"resultCode":"200 ","resultData":[]})");
  EXPECT_FALSE(Service().GetTscMode()->Accepted());

  Serve("/api/k7/tsc-mode", 200, R"({"resultCode":200,"resultData":[]})");
  EXPECT_FALSE(Service().GetTscMode().ok());

  Serve("/api/k7/tsc-mode", 200, R"({"resultCode":"200","resultData":[{"index":1}]})");
  auto ok = Service().GetTscMode();
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(ok->Accepted());
  EXPECT_EQ(ok->ResultData.size(), 1u);

  Serve("/api/k7/tsc-mode", 200, R"({"resultCode":"500","resultData":{"why":1}})");
  EXPECT_EQ(Service().GetTscMode()->RefusalText(), R"({"why":1})");
}

// The wildcard answers accept whatever path is called, so the recorded targets are the real check.
// They come back in call order.
TEST_F(HardwareTest, DeletesAndReportsGoToTheirPaths) {
  cloud.SetJSON("DELETE", "/api/k7/*", fakecloud::EnvelopeText(200, "null"));
  cloud.SetJSON("POST", "/api/k7/*", fakecloud::EnvelopeText(200, R"({"resultCode":"200","resultData":null})"));
  ASSERT_TRUE(Service().DeleteTscMode(3).ok());
  ASSERT_TRUE(Service().DeleteIRCCodeConfig(17).ok());
  // The arguments 1 and 9 are type and address; in the query, address comes first and type last.
  ASSERT_TRUE(Service().UploadSmartCenterConsole(jsonx::OJson{{"mode", 2}}, 1, 9, "R 1").ok());
  ASSERT_TRUE(Service().SaveFogGlassConfig(jsonx::OJson::array({jsonx::OJson{{"address", 4}}})).ok());
  auto reqs = cloud.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].target, "/api/k7/tsc-mode/delete/3");
  EXPECT_EQ(reqs[1].target, "/api/k7/irc-code-config/delete/17");
  EXPECT_EQ(reqs[2].target, "/api/k7/smart-center-console/save?address=9&roomId=R%201&type=1");
  EXPECT_EQ(reqs[2].body, R"({"mode":2})");
  EXPECT_EQ(reqs[3].target, "/api/k7/fog-glass-config/save");
  EXPECT_EQ(reqs[3].body, R"([{"address":4}])");
}

}  // namespace
}  // namespace vdr::service
