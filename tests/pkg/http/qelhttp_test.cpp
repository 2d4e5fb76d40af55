/*
 * Drives the cloud client over real local connections against a fake cloud that records requests
 * and gives prepared replies. Each test registers a reply for a method and path, calls through a
 * QelRemoteService, and then checks the decoded result or the recorded request. The transport
 * hands back whatever body arrives, and failures of content come from decoding it into an
 * Envelope. The time-out is shared by the whole process, so a test that shortens it must put it
 * back.
 */
#include "pkg/http/qelhttp.h"

#include <gtest/gtest.h>

#include "pkg/http/envelope.h"
#include "qellib/common/jsonx/jsonx.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"

namespace vdr::http {
namespace {

using fakecloud::FakeCloud;
using fakecloud::Reply;

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cloud_.Start().ok()); }
  std::string URL(const std::string& path) const { return cloud_.BaseURL() + path; }
  // Only the address is filled in. Of the empty fields, the second is sent as Authorization and
  // the third as tenantId.
  QelRemoteService At(const std::string& path) const { return QelRemoteService{URL(path), "", "", "", ""}; }
  FakeCloud cloud_;
};

TEST(NormalizeURL, SchemesAndLocalHost) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://cloud.example/api", "http://cloud.example/api"},
      {"https://cloud.example/api", "https://cloud.example/api"},
      {"cloud.example:8080/api", "http://cloud.example:8080/api"},
      {"/api/k7/can/get?shopid=1", "http://127.0.0.1/api/k7/can/get?shopid=1"},
      {":9000/api", "http://127.0.0.1:9000/api"},
      {"", "http://"},
  };
  for (const auto& c : cases) EXPECT_EQ(QelRemoteService::NormalizeURL(c.in), c.out) << c.in;
}

// Letters, digits and - _ . ~ stay; other bytes become % and two capital hex digits. The Chinese
// character is three bytes in UTF-8, hence three groups.
TEST(Escape, OrdinaryIdsUnchangedOthersPercentEncoded) {
  EXPECT_EQ(Escape("R001"), "R001");
  EXPECT_EQ(Escape("a-b_c.d~9"), "a-b_c.d~9");
  EXPECT_EQ(Escape("a b&c=d/e?"), "a%20b%26c%3Dd%2Fe%3F");
  EXPECT_EQ(Escape("房"), "%E6%88%BF");
}

TEST_F(TransportTest, SendsTheFiveHeadersAlsoWhenEmpty) {
  cloud_.SetJSON("GET", "/h", R"({"code":200})");
  QelRemoteService remote{URL("/h"), "", "12", "", ""};
  ASSERT_TRUE(remote.Get().ok());
  auto reqs = cloud_.Requests("GET", "/h");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.Header("Content-Type").value_or("-"), "application/json; charset=utf-8");
  EXPECT_EQ(r.Header("Accept").value_or("-"), "application/json");
  EXPECT_EQ(r.Header("tenantId").value_or("-"), "12");
  // The presence check matters: a header that was left out and one sent empty would look alike if
  // only the text were compared.
  ASSERT_TRUE(r.Header("shopCode").has_value());
  EXPECT_EQ(*r.Header("shopCode"), "");
  ASSERT_TRUE(r.Header("Authorization").has_value());
  EXPECT_EQ(*r.Header("Authorization"), "");
  EXPECT_TRUE(r.body.empty());
}

// The reply is registered without the query: the fake cloud matches on the path alone and records
// x=1 separately.
TEST_F(TransportTest, MethodsAndBodies) {
  cloud_.SetJSON("POST", "/p", R"({"code":200,"data":"ok"})");
  cloud_.SetJSON("DELETE", "/d", R"({"code":200})");
  QelRemoteService post{URL("/p?x=1"), "tok", "1", "S", ""};
  auto body = post.Post(R"({"a":1})");
  ASSERT_TRUE(body.ok()) << body.ErrorText();
  EXPECT_EQ(body.value(), R"({"code":200,"data":"ok"})");
  QelRemoteService del{URL("/d"), "", "", "", ""};
  ASSERT_TRUE(del.Delete().ok());

  auto p = cloud_.Requests("POST", "/p");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].body, R"({"a":1})");
  EXPECT_EQ(p[0].query, "x=1");
  EXPECT_EQ(p[0].Header("Authorization").value_or(""), "tok");
  EXPECT_EQ(cloud_.Count("DELETE", "/d"), 1);
}

// Success is read from the code in the body: a reply with status 500 decodes normally, and one
// with status 200 may carry code 500 and still count as a completed call.
TEST_F(TransportTest, HttpStatusIsNotJudged) {
  cloud_.SetJSON("GET", "/s500", R"({"code":200,"data":[1,2]})", 500);
  Envelope<std::vector<int>> env;
  ASSERT_TRUE(At("/s500").GetEntity(env).ok());
  EXPECT_EQ(env.code, 200);
  EXPECT_EQ(env.data, (std::vector<int>{1, 2}));

  cloud_.SetJSON("GET", "/s200", R"({"code":500,"msg":"坏了"})", 200);
  ASSERT_TRUE(At("/s200").GetEntity(env).ok());
  EXPECT_EQ(env.code, 500);
  EXPECT_EQ(env.msg, "坏了");
}

// The three calls share one error text because the reply is decoded in the same way whatever the
// method.
TEST_F(TransportTest, EmptyBodyFailsInTheDecoderForEveryMethod) {
  for (const char* m : {"GET", "POST", "DELETE"}) cloud_.SetJSON(m, "/empty", "");
  QelRemoteService r{URL("/empty"), "", "", "", ""};
  Envelope<jsonx::Json> env;
  auto g = r.GetEntity(env);
  auto p = r.PostEntity(jsonx::Json::object(), env);
  auto d = r.DeleteEntity(env);
  for (const auto* st : {&g, &p, &d}) {
    ASSERT_FALSE(st->ok());
    EXPECT_EQ(st->ErrorText(), "unexpected end of JSON input");
  }
}

TEST_F(TransportTest, NonJsonBodyFailsWithTheDecoderText) {
  cloud_.SetJSON("GET", "/html", "<html>proxy error</html>", 502);
  Envelope<jsonx::Json> env;
  auto st = At("/html").GetEntity(env);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.ErrorText(), "invalid character '<' looking for beginning of value");
}

// Key names match in any letter case, but a value of the wrong type is refused: the text "200" is
// not taken for the number 200.
TEST_F(TransportTest, KeysWithoutRegardToCaseButTypesStrict) {
  cloud_.SetJSON("GET", "/upper", R"({"CODE":200,"Data":"x","MSG":"m"})");
  cloud_.SetJSON("GET", "/texty", R"({"code":"200"})");
  Envelope<std::string> env;
  ASSERT_TRUE(At("/upper").GetEntity(env).ok());
  EXPECT_EQ(env.code, 200);
  EXPECT_EQ(env.data, "x");
  EXPECT_EQ(env.msg, "m");

  Envelope<std::string> bad;
  auto st = At("/texty").GetEntity(bad);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.ErrorText().find("cannot unmarshal string"), std::string::npos) << st.ErrorText();
}

TEST_F(TransportTest, MissingCodeReadsAsZeroAndNullDataAsEmpty) {
  cloud_.SetJSON("GET", "/nulls", R"({"data":null,"msg":null})");
  Envelope<std::vector<int>> env;
  // Filled beforehand, so the empty result shows that null clears old content and does not just
  // leave it alone.
  env.data = {9};
  ASSERT_TRUE(At("/nulls").GetEntity(env).ok());
  EXPECT_EQ(env.code, 0);
  EXPECT_TRUE(env.data.empty());
}

TEST_F(TransportTest, LeadingColonReachesTheLocalHost) {
  cloud_.SetJSON("GET", "/local", R"({"code":200})");
  QelRemoteService r{":" + std::to_string(cloud_.Port()) + "/local", "", "", "", ""};
  ASSERT_TRUE(r.Get().ok());
  EXPECT_EQ(cloud_.Count("GET", "/local"), 1);
}

TEST_F(TransportTest, HangingPeerEndsInAFailureAfterTheTimeOut) {
  cloud_.Hang("GET", "/hang");
  SetRequestTimeoutForTest(std::chrono::milliseconds(300));
  auto r = At("/hang").Get();
  // Zero restores the normal time-out. This comes before the assertions, as a failing ASSERT
  // leaves the test at once and later tests would keep the 300 ms.
  SetRequestTimeoutForTest(std::chrono::milliseconds(0));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.ErrorText().find("GET"), std::string::npos) << r.ErrorText();
  EXPECT_TRUE(r.FailedWith(ErrorCode::kTimeout));
  // One recorded request shows that the client does not try again after a time-out.
  EXPECT_EQ(cloud_.Count("GET", "/hang"), 1);
}

// Nothing listens on the free port, so the connection is refused. The exact text depends on the
// system, so it only has to be non-empty.
TEST(Transport, RefusedConnectionIsATransportFailure) {
  const int port = testkit::FreePort();
  auto r = QelRemoteService{"127.0.0.1:" + std::to_string(port) + "/x", "", "", "", ""}.Get();
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.ErrorText().empty());
}

TEST_F(TransportTest, ParallelCallsFromManyThreads) {
  cloud_.SetJSON("GET", "/par", R"({"code":200,"data":7})");
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      // Each call has its own service and envelope, so the threads share only the transport and
      // the counter: 8 threads of 10 calls give 80.
      for (int k = 0; k < 10; ++k) {
        Envelope<int> env;
        if (At("/par").GetEntity(env).ok() && env.data == 7) ++ok;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 80);
}

}  // namespace
}  // namespace vdr::http
