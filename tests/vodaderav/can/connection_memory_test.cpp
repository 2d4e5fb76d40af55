// A connection to a gateway port leaves nothing behind: after 100,000 of them, from
// addresses that match no channel and from the configured gateway itself (each of those
// takes its channel, sends a record and goes), the process holds what it held after the
// first 2,000, in resident memory, and the frame cache holds no entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>

#include "tests/support/testsupport.h"
#include "tests/vodaderav/can/gateway_kit.h"
#include "tests/vodaderav/can/recording_sink.h"

namespace vdr::can {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(GatewayConnections, AHundredThousandConnectionsLeaveResidentMemoryWhereTheFirstTwoThousandLeftIt) {
  testkit::TempWorkDir dir;
  data::CanMap.Clear();
  data::CanSmartMap.Clear();
  RegisterTerminals(1, {13});
  int port = -1;
  {
    // The capture keeps every line: it is gone before the count starts.
    testkit::LogCapture log;
    port = StartListeners(log, std::make_shared<testing::RecordingSink>(), {Gateway(1, 0)});
  }
  ASSERT_GE(port, 0);
  const uint8_t check[8] = {0xAB, 0x02, 0, 0, 0, 0, 0, 0};
  const auto record = gatewaysim::MakeRecord(13, check);
  const std::vector<uint8_t> one(record.begin(), record.end());

  // Waits until the server holds no more than the strays' grace keeps.
  auto settled = [] {
    return Eventually([] { return NetCtl()->Server->ConnsSize() <= kUnmatchedHeld && Manager()->Conns().empty(); },
                      60s);
  };
  constexpr int kAll = 100000, kWarm = 2000, kGatewayEvery = 50;
  std::optional<int64_t> warm;
  for (int i = 0; i < kAll; ++i) {
    if (i == kWarm) {
      ASSERT_TRUE(settled());
      warm = ResidentBytes();
    }
    const bool gateway = i % kGatewayEvery == 0;
    const std::string from = gateway ? "127.0.0.1" : "127.0.3." + std::to_string(i % 200 + 2);
    ASSERT_TRUE(DialAndLeave(from, port, true, gateway ? one : std::vector<uint8_t>{})) << i;
    // A channel's start and close take a moment: the next gateway connection finds the
    // channel free instead of piling up behind it.
    if (gateway) {
      ASSERT_TRUE(Eventually([] { return Manager()->Conns().empty(); }, 10s)) << i;
    }
  }
  ASSERT_TRUE(settled());
  const int64_t after = ResidentBytes();
  RecordProperty("rss_after_warm_up", std::to_string(*warm));
  RecordProperty("rss_after_all", std::to_string(after));
  // A sanitizer's allocator keeps freed memory of its own: there the entries alone are checked.
  if (testkit::ResidentMemoryIsMeasurable()) {
    EXPECT_LT(after - *warm, 2 * 1024 * 1024) << "after " << kWarm << ": " << *warm << ", after " << kAll << ": " << after;
  }
  EXPECT_EQ(NetCache().Entries(), 0u);
  data::CanMap.Clear();
}

}  // namespace
}  // namespace vdr::can
