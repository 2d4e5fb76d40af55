// The connection cap with 1,001 concurrent loopback connections. Every accept lists all
// registered connections in the log, so this run is long under the thread sanitizer.
#include <algorithm>
#include <atomic>
#include <set>

#include "tests/pkg/ltcp/ltcp_testing.h"
#include "tests/support/testsupport.h"

namespace vdr::ltcp {
namespace {

using testing::Client;
using testing::Eventually;
using testing::Seen;
using namespace std::chrono_literals;

TEST(Server, CapOfThousandConnectionsHoldsAndRefusedTakesNoId) {
  // The accept loop logs every registered connection for each new one: send the log to a
  // file of a temporary directory and count only the refusal.
  testkit::TempWorkDir dir;
  qellog::InitLogger(false);
  std::atomic<int> refusals{0}, recoveries{0};
  int obs = qellog::AddObserver([&](qellog::Level l, const std::string& m) {
    if (l == qellog::Level::Warn && m == "max connections size 1000, refuse") ++refusals;
    if (m.find("连接数回落，共拒绝 3 个连接") != std::string::npos) ++recoveries;
  });

  Seen seen;
  auto rs = testing::Serve(seen.Options());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 1000; ++i) clients.push_back(std::make_unique<Client>(rs.addr));
  ASSERT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 1000; }, 240s));
  EXPECT_EQ(TotalConn(), 1000);

  // The 1,001st and two more: refused, and told of once.
  for (int k = 0; k < 3; ++k) {
    Client refused(rs.addr);
    EXPECT_TRUE(refused.SeesClose()) << k;
  }
  EXPECT_TRUE(Eventually([&] { return refusals == 1; }));
  EXPECT_EQ(rs.server->ConnsSize(), 1000u);

  clients.front().reset();  // one leaves: room for one more, which gets the next free id
  ASSERT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 999; }, 240s));
  Client next(rs.addr);
  ASSERT_TRUE(Eventually([&] { return seen.Connected().size() == 1001; }, 240s));
  auto ids = seen.Connected();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.back(), 1000);  // ids 0..1000: the refused one used none
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), 1001u);
  EXPECT_EQ(rs.server->ConnsSize(), 1000u);
  EXPECT_EQ(refusals.load(), 1);
  EXPECT_EQ(recoveries.load(), 1);  // the episode's end, with its count
  clients.clear();
  EXPECT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 1; }, 240s));

  qellog::RemoveObserver(obs);
}

}  // namespace
}  // namespace vdr::ltcp
