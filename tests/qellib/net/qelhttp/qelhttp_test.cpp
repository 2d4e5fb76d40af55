/*
 * Checks how a status and body turn into a returned body or an error text, first by calling the
 * mapping function directly, then over HTTP against a fake cloud that the fixture starts for each
 * test. The fixture tests register a reply for a method and path, build a service on that path,
 * send, and then read either the result or the request the cloud recorded. A reply has to be
 * registered before the call that needs it.
 */
#include "qellib/net/qelhttp/qelhttp.h"

#include <gtest/gtest.h>

#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"

namespace vdr::qelhttp {
namespace {

// For 401 and 403 the status name wins and the body is not shown. For 500, a string "data" comes
// first even when it is empty, then "message"; other JSON without either gives kBusyText, except a
// bare string, which is the text itself. A body that is not JSON falls back to the status name,
// which is empty for 599.
TEST(ErrorReplyText, StatusAndBodyTable) {
  struct Case {
    int status;
    const char* body;
    const char* text;
  } cases[] = {
      {401, R"({"data":"x"})", "Unauthorized"},
      {403, "", "Forbidden"},
      {500, R"({"data":"x","message":"y"})", "x"},
      {500, R"({"message":"y"})", "y"},
      {500, R"({"code":500,"data":""})", ""},
      {500, R"({"code":500})", kBusyText},
      {500, R"({"code":500,"data":{"a":1}})", kBusyText},
      {500, R"({"data":5,"message":"y"})", "y"},
      {500, R"("整段文字")", "整段文字"},
      {500, "<html>oops</html>", "Internal Server Error"},
      {500, "[1,2]", kBusyText},
      {500, "null", kBusyText},
      {208, "", "Already Reported"},
      {599, "not json", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorReplyText(c.status, c.body), c.text) << c.status << " " << c.body;
}

class QelHttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cloud_.Start().ok()); }
  // The three empty strings are the Authorization, tenantId and shopCode values, so these requests
  // carry none of those headers.
  QelRemoteService At(const std::string& path) const { return QelRemoteService{cloud_.BaseURL() + path, "", "", ""}; }
  fakecloud::FakeCloud cloud_;
};

TEST_F(QelHttpTest, SuccessStatusesReturnTheBody) {
  cloud_.SetJSON("GET", "/204", "", 204);
  cloud_.SetJSON("POST", "/207", R"({"ok":1})", 207);
  auto a = At("/204").Get();
  ASSERT_TRUE(a.ok()) << a.ErrorText();
  EXPECT_EQ(a.value(), "");
  auto b = At("/207").Post(R"({"x":1})");
  ASSERT_TRUE(b.ok()) << b.ErrorText();
  EXPECT_EQ(b.value(), R"({"ok":1})");
  EXPECT_EQ(cloud_.Requests("POST", "/207").at(0).body, R"({"x":1})");
}

// Success is not the whole 2xx range: 204 and 207 return their body, while 208 is an error named
// by its status.
TEST_F(QelHttpTest, OtherStatusesFailWithTheMappedText) {
  cloud_.SetJSON("GET", "/208", "", 208);
  cloud_.SetJSON("GET", "/401", R"({"data":"secret"})", 401);
  cloud_.SetJSON("GET", "/500", R"({"message":"坏了"})", 500);
  EXPECT_EQ(At("/208").Get().ErrorText(), "Already Reported");
  EXPECT_EQ(At("/401").Get().ErrorText(), "Unauthorized");
  auto failed = At("/500").Get();
  EXPECT_EQ(failed.ErrorText(), "坏了");
  EXPECT_TRUE(failed.FailedWith(ErrorCode::kRemote));
}

TEST_F(QelHttpTest, HeadersOnlyWhenTheyHaveAValue) {
  cloud_.SetJSON("GET", "/h", "{}");
  ASSERT_TRUE(At("/h").Get().ok());
  auto bare = cloud_.Requests().back();
  EXPECT_EQ(bare.Header("Content-Type").value_or(""), "application/json; charset=utf-8");
  EXPECT_FALSE(bare.Header("tenantId").has_value());
  EXPECT_FALSE(bare.Header("shopCode").has_value());
  EXPECT_FALSE(bare.Header("Authorization").has_value());

  ASSERT_TRUE((QelRemoteService{cloud_.BaseURL() + "/h", "t", "12", "S1"}).Get().ok());
  auto full = cloud_.Requests().back();
  EXPECT_EQ(full.Header("tenantid").value_or(""), "12");
  EXPECT_EQ(full.Header("shopcode").value_or(""), "S1");
  EXPECT_EQ(full.Header("authorization").value_or(""), "t");
}

TEST_F(QelHttpTest, RelativeURLFailsAndHangTimesOut) {
  EXPECT_FALSE((QelRemoteService{"127.0.0.1/x", "", "", ""}).Get().ok());
  cloud_.Hang("GET", "/slow");
  // The time-out is shared by later requests, so it is set back before the expectation is checked.
  SetRequestTimeoutForTest(std::chrono::milliseconds(300));
  auto r = At("/slow").Get();
  SetRequestTimeoutForTest(std::chrono::milliseconds(0));
  EXPECT_TRUE(r.FailedWith(ErrorCode::kTimeout)) << r.ErrorText();
}

}  // namespace
}  // namespace vdr::qelhttp
