// The shares of request-made cloud calls, over the real transport: at most its limit per
// peer and caller family, half of it per host, one total across all, refusals at once and
// logged once per episode; calls made outside a request are never refused.
#include "pkg/http/call_share.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  for (const char* host : {"h1", "h2", "h1", "h2"}) EXPECT_TRUE(s.TryEnter(host));
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(s.TryEnter("h3"));
  EXPECT_EQ(s.Running(), 4);
  EXPECT_EQ(log.Count("云端调用已满：reception 同时 4 个，新请求答 503"), 1);
  s.Leave("h1");
  EXPECT_TRUE(s.TryEnter("h3"));  // a place again, but the share is not yet back at half
  EXPECT_EQ(log.Count("云端调用回落"), 0);
  for (const char* host : {"h1", "h2", "h2"}) s.Leave(host);
  EXPECT_TRUE(s.TryEnter("h3"));
  EXPECT_EQ(log.Count("云端调用回落：reception 共拒绝 10 个请求"), 1);
  EXPECT_EQ(s.Running("h3"), 2);
  EXPECT_EQ(s.Running("h1"), 0);
}

TEST(CallShare, OneHostHoldsAtMostHalf) {
  struct Case {
    int limit;
    bool host_parts;
    int part;
  };
  for (const Case c : {Case{8, true, 4}, Case{5, true, 2}, Case{3, true, 1}, Case{1, true, 1}, Case{8, false, 8}}) {
    SCOPED_TRACE(testing::Message() << c.limit << (c.host_parts ? " with host parts" : " as one"));
    CallShare s("p", c.limit, c.host_parts);
    EXPECT_EQ(s.HostPart(), c.part);
    for (int i = 0; i < c.part; ++i) EXPECT_TRUE(s.TryEnter("flood"));
    EXPECT_FALSE(s.TryEnter("flood"));
    // Another host takes what is left of the share, then the share is full for everyone.
    for (int i = 0; i < std::min(c.part, c.limit - c.part); ++i) EXPECT_TRUE(s.TryEnter("other"));
    EXPECT_EQ(s.Running(), std::min(c.limit, 2 * c.part));
  }
}

TEST(CallShare, AHostsRefusalsAreOneEpisodeUntilItHoldsHalfItsPart) {
  testkit::LogCapture log;
  CallShare s("lockers", 8);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.TryEnter("127.0.0.2"));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(s.TryEnter("127.0.0.2"));
  EXPECT_TRUE(s.TryEnter("127.0.0.3"));
  EXPECT_EQ(log.Count("云端调用已满：lockers 来自 127.0.0.2 同时 4 个，该来源新请求答 503"), 1);
  EXPECT_EQ(log.Count("云端调用已满：lockers 同时"), 0);
  s.Leave("127.0.0.2");
  EXPECT_TRUE(s.TryEnter("127.0.0.2"));  // room in its part again, the episode goes on
  EXPECT_FALSE(s.TryEnter("127.0.0.2"));
  EXPECT_EQ(log.Count("云端调用已满：lockers 来自 127.0.0.2"), 1);
  EXPECT_EQ(log.Count("云端调用回落"), 0);
  s.Leave("127.0.0.2");
  s.Leave("127.0.0.2");  // half its part: the episode ends with its count
  EXPECT_EQ(log.Count("云端调用回落：lockers 来自 127.0.0.2 共拒绝 6 个请求"), 1);
  EXPECT_FALSE(s.TryEnter("127.0.0.2") && s.TryEnter("127.0.0.2") && s.TryEnter("127.0.0.2"));
  EXPECT_EQ(log.Count("云端调用已满：lockers 来自 127.0.0.2"), 2);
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
  // A request of `host` that calls `peer` and hangs there until the time-out.
  void Hold(const std::string& peer, const std::string& host, const std::string& family = "") {
    const int before = cloud.Count("GET", "/hang");
    held.emplace_back([this, peer, host, family] {
      const RequestScope scope(host);
      const CallerFamily f(family);
      (void)At("/hang", peer).Get();
    });
    for (int k = 0; k < 500 && cloud.Count("GET", "/hang") == before; ++k) std::this_thread::sleep_for(5ms);
  }
  // One call of a request of `host` to `peer`: whether it got through, and whether the
  // request is marked refused.
  std::pair<bool, bool> Call(const std::string& peer, const std::string& host, const std::string& family = "") {
    const RequestScope scope(host);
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
  Hold("lockers-peer", "h1");
  // One host holds half the peer's share: its next call is refused, another host's not.
  EXPECT_EQ(Call("lockers-peer", "h1"), std::make_pair(false, true));
  Hold("lockers-peer", "h2");
  EXPECT_EQ(Call("lockers-peer", "h3"), std::make_pair(false, true));
  EXPECT_EQ(Call("lockers-peer", "h3"), std::make_pair(false, true));
  EXPECT_EQ(log.Count("云端调用已满：lockers-peer 同时 2 个，新请求答 503"), 1);
  // Another peer, and another caller family of the same peer, hold shares of their own.
  EXPECT_EQ(Call("settings-peer", "h1"), std::make_pair(true, false));
  EXPECT_EQ(Call("lockers-peer", "h1", "turnstile"), std::make_pair(true, false));
  // Outside a request the peer is called as ever: a worker thread of the service.
  EXPECT_TRUE(At("/ok", "lockers-peer").Get().ok());
  // A client that names no peer shares by its base address.
  EXPECT_EQ(Call("", "h1"), std::make_pair(true, false));
  for (auto& t : held) t.join();
  held.clear();
  EXPECT_EQ(Call("lockers-peer", "h1"), std::make_pair(true, false));
  EXPECT_EQ(log.Count("云端调用回落：lockers-peer 共拒绝 2 个请求"), 1);
  EXPECT_EQ(log.Count("云端调用回落：lockers-peer 来自 h1 共拒绝 1 个请求"), 1);
}

TEST_F(RequestShares, AllPeersTogetherHoldAtMostTheTotal) {
  testkit::LogCapture log;
  for (const char* peer : {"a", "b", "c"}) Hold(peer, "h1");
  for (const char* peer : {"a", "b"}) Hold(peer, "h2");
  // Each peer has room or not by its own share; the total is reached either way.
  EXPECT_EQ(Call("c", "h2"), std::make_pair(false, true));
  EXPECT_EQ(Call("d", "h3"), std::make_pair(false, true));
  EXPECT_EQ(log.Count("云端调用已满：total 同时 5 个，新请求答 503"), 1);
  EXPECT_TRUE(At("/ok", "d").Get().ok());
}

}  // namespace
}  // namespace vdr::http
