// The shares of request-made cloud calls, over the real transport: at most its limit per
// peer and caller family, one total across all, refusals at once and logged once per
// episode; calls made outside a request are never refused.
#include "pkg/http/call_share.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pkg/http/qelhttp.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"

namespace vdr::http {
namespace {

using namespace std::chrono_literals;

TEST(CallShare, AtMostItsLimitAndOneLinePerEpisode) {
  testkit::LogCapture log;
  CallShare s("reception", 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.TryEnter());
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(s.TryEnter());
  EXPECT_EQ(s.Running(), 4);
  EXPECT_EQ(log.Count("云端调用已满：reception 同时 4 个，新请求答 503"), 1);
  s.Leave();
  EXPECT_TRUE(s.TryEnter());  // a place again, but the share is not yet back at half
  EXPECT_EQ(log.Count("云端调用回落"), 0);
  for (int i = 0; i < 3; ++i) s.Leave();
  EXPECT_TRUE(s.TryEnter());
  EXPECT_EQ(log.Count("云端调用回落：reception 共拒绝 10 个请求"), 1);
}

TEST(BaseAddress, SchemeAndAuthority) {
  EXPECT_EQ(QelRemoteService::BaseAddress("http://10.0.0.2:8080/api/k7/x?y=1"), "http://10.0.0.2:8080");
  EXPECT_EQ(QelRemoteService::BaseAddress("https://cloud.example?x"), "https://cloud.example");
  EXPECT_EQ(QelRemoteService::BaseAddress("http://cloud.example"), "http://cloud.example");
}

class RequestShares : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.Start().ok());
    cloud.Hang("GET", "/hang");
    cloud.SetJSON("GET", "/ok", R"({"code":200})");
    SetRequestTimeoutForTest(3s);
    SetCallShares(2, 5);
  }
  void TearDown() override {
    for (auto& t : held) t.join();
    SetRequestTimeoutForTest(0ms);
    SetCallShares(0, 0);
  }
  QelRemoteService At(const std::string& path, const std::string& peer) const {
    return QelRemoteService{cloud.BaseURL() + path, "", "", "", peer};
  }
  // A request that calls `peer` and hangs there until the time-out.
  void Hold(const std::string& peer, const std::string& family = "") {
    const int before = cloud.Count("GET", "/hang");
    held.emplace_back([this, peer, family] {
      const RequestScope scope;
      const CallerFamily f(family);
      (void)At("/hang", peer).Get();
    });
    for (int k = 0; k < 500 && cloud.Count("GET", "/hang") == before; ++k) std::this_thread::sleep_for(5ms);
  }
  // One call of a request to `peer`: whether it got through, and whether the request is
  // marked refused.
  std::pair<bool, bool> Call(const std::string& peer, const std::string& family = "") {
    const RequestScope scope;
    const CallerFamily f(family);
    const auto start = std::chrono::steady_clock::now();
    auto r = At("/ok", peer).Get();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    if (!r.ok()) {
      EXPECT_TRUE(r.error().Is(ErrorCode::kFull));
      EXPECT_EQ(r.error().Text(), kCloudBusy);
    }
    return {r.ok(), RequestScope::Refused()};
  }

  fakecloud::FakeCloud cloud;
  std::vector<std::thread> held;
};

TEST_F(RequestShares, AHangingPeerHoldsOnlyItsShare) {
  testkit::LogCapture log;
  Hold("lockers-peer");
  Hold("lockers-peer");
  EXPECT_EQ(Call("lockers-peer"), std::make_pair(false, true));
  EXPECT_EQ(Call("lockers-peer"), std::make_pair(false, true));
  EXPECT_EQ(log.Count("云端调用已满：lockers-peer 同时 2 个，新请求答 503"), 1);
  // Another peer, and another caller family of the same peer, hold shares of their own.
  EXPECT_EQ(Call("settings-peer"), std::make_pair(true, false));
  EXPECT_EQ(Call("lockers-peer", "turnstile"), std::make_pair(true, false));
  // Outside a request the peer is called as ever: a worker thread of the service.
  EXPECT_TRUE(At("/ok", "lockers-peer").Get().ok());
  // A client that names no peer shares by its base address.
  EXPECT_EQ(Call(""), std::make_pair(true, false));
  for (auto& t : held) t.join();
  held.clear();
  EXPECT_EQ(Call("lockers-peer"), std::make_pair(true, false));
  EXPECT_EQ(log.Count("云端调用回落：lockers-peer 共拒绝 2 个请求"), 1);
}

TEST_F(RequestShares, AllPeersTogetherHoldAtMostTheTotal) {
  testkit::LogCapture log;
  for (const char* peer : {"a", "a", "b", "b", "c"}) Hold(peer);
  // Each peer has room or not by its own share; the total is reached either way.
  EXPECT_EQ(Call("c"), std::make_pair(false, true));
  EXPECT_EQ(Call("d"), std::make_pair(false, true));
  EXPECT_EQ(log.Count("云端调用已满：total 同时 5 个，新请求答 503"), 1);
  EXPECT_TRUE(At("/ok", "d").Get().ok());
}

}  // namespace
}  // namespace vdr::http
