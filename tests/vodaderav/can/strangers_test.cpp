// Connections to the gateway ports from addresses that match no configured channel, from
// many loopback addresses at once and again and again: what they cost the log file. The
// stray connections' grace and the log's episodes run on a held fake clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "pkg/ltcp/stream_conn.h"
#include "tools/gatewaysim/gatewaysim.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/can/gateway_kit.h"
#include "tests/vodaderav/can/recording_sink.h"
#include "vodaderav/events/peer_episodes.h"

namespace vdr::can {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

// The connections that the episode-end lines account for.
uint64_t Told(const testkit::LogCapture& log) {
  return testkit::SumTold(log, {R"(IP:127\.1\.\d+\.\d+ 未匹配CAN信息的连接共(\d+)次 均已关闭)",
                                R"(其余地址未匹配CAN信息的连接共(\d+)次 均已关闭)"});
}

TEST(GatewayStrangers, TenThousandConnectionsFromTwoHundredAddressesWriteLessThanAMegabyte) {
  testkit::TempWorkDir dir;
  testkit::FakeClockScope fake(clock::SystemClock::now(), clock::FakeClock::Steady::kHeld);
  testkit::LogCapture log;
  data::CanMap.Clear();
  const int port = StartListeners(log, std::make_shared<testing::RecordingSink>(), {Gateway(1, 0)});
  ASSERT_GE(port, 0);
  testkit::LogFilesScope files;

  constexpr int kAddresses = 200, kEach = 50, kDialers = 4;
  constexpr int64_t kAll = int64_t{kAddresses} * kEach;
  const int64_t base = ltcp::NewNetID();
  std::atomic<int> failed{0};
  std::vector<std::thread> dialers;
  for (int t = 0; t < kDialers; ++t) {
    dialers.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k)
        for (int a = t; a < kAddresses; a += kDialers)
          if (!DialAndLeave("127.1." + std::to_string(a / 100) + "." + std::to_string(a % 100 + 1), port)) ++failed;
    });
  }
  for (auto& d : dialers) d.join();
  ASSERT_EQ(failed.load(), 0);
  // Every one accepted (each look takes an id too), and all but the last 16 closed as newer
  // ones came: each of them went through the refusal.
  int64_t looks = 0;
  ASSERT_TRUE(Eventually(
      [&] { return ltcp::NewNetID() - base - ++looks >= kAll && NetCtl()->Server->ConnsSize() == kUnmatchedHeld; },
      60s));
  // Quiet addresses end their episodes: each is told of with its count.
  ASSERT_TRUE(Eventually(
      [&] {
        fake->Advance(events::kRepeatQuiet + 1s);
        return Told(log) == static_cast<uint64_t>(kAll);
      },
      20s))
      << Told(log);
  EXPECT_TRUE(Eventually([] { return NetCtl()->Server->ConnsSize() == 0; }));
  const uint64_t bytes = files.Bytes();

  RecordProperty("log_bytes", std::to_string(bytes));
  EXPECT_LT(bytes, 1000u * 1000u);
  EXPECT_GE(log.Count("未匹配到IP:127.1."), static_cast<int>(events::kRepeatPeers));
  EXPECT_LE(log.Count("未匹配到IP:127.1."), static_cast<int>(2 * events::kRepeatPeers));
  EXPECT_GE(log.Count("未匹配CAN信息的地址超过64个 其余地址的连接不再逐个记录"), 1);
  for (const char* framework : {"接受连接", "conn start", "conn close gracefully", "客户端关闭了"})
    EXPECT_EQ(log.Count(framework), 0) << framework;
  data::CanMap.Clear();
}

// The configured gateway itself, repeating: connections that leave without a record, and
// re-dials that each take the channel over from the one before. Either flood, all within one
// simulated minute, writes its first connection's lines, then nothing per connection, and
// once the gateway has been quiet for a minute the episode's count.
TEST(GatewayRepeats, LeavingWithoutARecordOrReDiallingWritesOnceAnEpisodeWithItsCount) {
  struct Case {
    const char* name;
    bool speaks;  // each connection sends a record, so that it takes the channel over
    const char* told;
  };
  const std::vector<Case> cases = {
      {"leaving without a record", false, "IP:127.0.0.1 通道：0 未发送数据即关闭的连接共"},
      {"re-dialling and taking the channel", true, "IP:127.0.0.1 通道：0 重新连接并接管通道共"},
  };
  for (const auto& c : cases) {
    testkit::TempWorkDir dir;
    testkit::FakeClockScope fake(clock::SystemClock::now(), clock::FakeClock::Steady::kHeld);
    testkit::LogCapture log;
    data::CanMap.Clear();
    data::CanSmartMap.Clear();
    const int port = StartListeners(log, std::make_shared<testing::RecordingSink>(), {Gateway(1, 0)});
    ASSERT_GE(port, 0);
    testkit::LogFilesScope files;
    constexpr int kCycles = 300;
    std::vector<std::unique_ptr<gatewaysim::Gateway>> open;
    for (int k = 0; k < kCycles; ++k) {
      auto g = gatewaysim::Gateway::Connect("127.0.0.1", port, 0);
      ASSERT_TRUE(g.ok()) << c.name << " " << k << ": " << g.ErrorText();
      if (c.speaks) {
        // Two records: the second's head confirms the first on the held clock.
        ASSERT_TRUE(g.value()->SendKey(0, 13, 5).ok());
        ASSERT_TRUE(g.value()->SendKey(0, 13, 5).ok());
        open.push_back(std::move(g.value()));
        // The older one is closed once the newer has taken over.
        if (open.size() > 1) {
          ASSERT_TRUE(open[open.size() - 2]->WaitClosed(0)) << c.name << " " << k;
        }
      } else {
        // Accepted before it leaves: else the next connection may be accepted before this
        // one's close has counted it.
        ASSERT_TRUE(Eventually([] { return NetCtl()->Server->ConnsSize() == 1; })) << c.name << " " << k;
        g.value()->Disconnect();
        ASSERT_TRUE(Eventually([] { return NetCtl()->Server->ConnsSize() == 0; })) << c.name << " " << k;
      }
    }
    open.clear();
    ASSERT_TRUE(Eventually([] { return NetCtl()->Server->ConnsSize() == 0 && Manager()->Conns().empty(); }, 20s));
    const uint64_t flood = files.Bytes();
    ASSERT_TRUE(Eventually(
        [&] {
          fake->Advance(events::kRepeatQuiet + 1s);
          return log.Count(c.told) >= 1;
        },
        20s))
        << c.name;
    RecordProperty(std::string("log_bytes ") + c.name, std::to_string(flood));
    EXPECT_LT(flood, 100u * 1000u) << c.name;
    // The first two connections' own lines: from the second occurrence on the gateway repeats.
    EXPECT_EQ(log.Count("接受连接 客户端"), 2) << c.name;
    data::CanMap.Clear();
  }
}

}  // namespace
}  // namespace vdr::can
