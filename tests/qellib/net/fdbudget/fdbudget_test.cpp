// One descriptor budget for every socket: the shares and reserves of each use; over real
// sockets, a full HTTP port leaves the other HTTP port, the broker and a gateway listener
// served, the broker counts its clients while they are open, and at an HTTP server's cap the
// oldest idle kept-alive connection makes room for a new client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/net/fdbudget/fdbudget.h"
#include "qellib/net/httpd/httpd.h"
#include "tests/pkg/ltcp/ltcp_testing.h"
#include "tests/qellib/net/broker/broker_testkit.h"
#include "tests/qellib/net/httpd/raw_client.h"
#include "tests/support/http_client.h"
#include "tests/support/testsupport.h"

namespace vdr {
namespace {

using namespace std::chrono_literals;
using testkit::Dial;
using testkit::Eventually;
using testkit::OpenDescriptors;
using testkit::ReadUntilClosed;
using testkit::SendAll;
using fdbudget::Use;

// An MQTT CONNECT (3.1.1, clean session, no client id) answered CONNACK accepted; the
// connection kept open in `keep` when given.
bool BrokerServes(int port, const char* from = "127.0.0.1", std::vector<int>* keep = nullptr) {
  int fd = testkit::DialFrom(from, port);
  if (fd < 0) return false;
  const std::string connect("\x10\x0C\x00\x04MQTT\x04\x02\x00\x3C\x00\x00", 14);
  bool ok = SendAll(fd, connect);
  std::string got;
  char buf[4];
  pollfd p{fd, POLLIN, 0};
  while (ok && got.size() < 4 && ::poll(&p, 1, 3000) > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  if (keep) keep->push_back(fd);
  else ::close(fd);
  return got == std::string("\x20\x02\x00\x00", 4);
}

// One reply to GET /version on a kept-alive connection: its bytes once the body "v1" is in,
// and whether the server closed meanwhile.
testkit::ReadResult ReadReply(int fd) {
  testkit::ReadResult out;
  char buf[4096];
  while (out.bytes.size() < 2 || out.bytes.compare(out.bytes.size() - 2, 2, "v1") != 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

int PortOf(const std::string& addr) { return std::stoi(addr.substr(addr.rfind(':') + 1)); }

// A gateway listener (the terminal link's TCP server) takes the connection and holds it.
bool GatewayServes(ltcp::testing::RunningServer& gw) {
  int fd = Dial(PortOf(gw.addr));
  bool held = fd >= 0 && Eventually([&] { return gw.server->ConnsSize() == 1; }, 3s) && !ReadUntilClosed(fd, 300ms).closed;
  if (fd >= 0) ::close(fd);
  Eventually([&] { return gw.server->ConnsSize() == 0; }, 3s);
  return held;
}

class Budget : public ::testing::Test {
 protected:
  void SetUp() override {
    mux.Handle("/version", [](const httpd::Request&, httpd::Response& res) { res.body = "v1"; });
  }
  void TearDown() override {
    for (int fd : held) ::close(fd);
    for (auto& s : servers) s->Stop();
    servers.clear();
    fdbudget::Configure({});
  }
  httpd::Server& Http(httpd::Options opt = {}) {
    servers.push_back(std::make_unique<httpd::Server>(mux, opt));
    EXPECT_TRUE(servers.back()->Listen("127.0.0.1", 0).ok());
    servers.back()->Start();
    EXPECT_TRUE(Eventually([&] { return testkit::HttpGet(servers.back()->Port(), "/version").status == 200; }));
    return *servers.back();
  }

  httpd::Mux mux;
  std::vector<std::unique_ptr<httpd::Server>> servers;
  std::vector<int> held;
};

TEST_F(Budget, AFullHttpPortLeavesTheOtherPortTheBrokerAndTheGatewaysServed) {
  testkit::LogCapture logs;
  // A small budget, so that a port's share is a few hundred connections.
  const long files = OpenDescriptors() + 700;
  fdbudget::Configure({.files = files, .reserve = 100});
  const int share = static_cast<int>(fdbudget::Share(Use::kHttp) / 2);
  ASSERT_LT(share, 320);
  httpd::Options slow_heads;
  slow_heads.head_timeout = 60s;
  slow_heads.near_cap_head_timeout = 60s;
  httpd::Server& console = Http(slow_heads);
  httpd::Server& rest = Http(slow_heads);
  broker::testing::BrokerFixture mqtt;
  auto gw = ltcp::testing::Serve({});

  // The console's share, held by connections that never send a head; one more is refused.
  for (int k = 0; k < share; ++k) {
    held.push_back(Dial(console.Port()));
    ASSERT_GE(held.back(), 0) << k;
  }
  ASSERT_TRUE(Eventually([&] { return fdbudget::Held(Use::kHttp) >= share; }));
  int extra = Dial(console.Port());
  auto refused = ReadUntilClosed(extra, 5s);
  ::close(extra);
  EXPECT_EQ(refused.bytes.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused.bytes;

  auto got = testkit::HttpGet(rest.Port(), "/version");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "v1");
  EXPECT_TRUE(BrokerServes(mqtt.port));
  EXPECT_TRUE(GatewayServes(gw));

}

// A port under its own cap is refused once the other uses have spent the pool, and names the pool.
TEST_F(Budget, AnHttpPortRefusedByTheSpentPoolNamesTheDescriptors) {
  testkit::LogCapture logs;
  fdbudget::Configure({.files = OpenDescriptors() + 700, .reserve = 100});
  httpd::Server& console = Http();
  // No idle connection left to make room (the server's first probe has gone).
  ASSERT_TRUE(Eventually([] { return fdbudget::Held(Use::kHttp) == 0; }));
  // The broker and the bridges take what they may (each half the pool), and something else
  // of the console's use the odd place left: the pool is spent.
  long broker = 0, bridge = 0, http = 0;
  while (fdbudget::Take(Use::kBroker)) ++broker;
  while (fdbudget::Take(Use::kBridge)) ++bridge;
  while (fdbudget::Take(Use::kHttp)) ++http;
  EXPECT_LE(http, 1);
  int fd = Dial(console.Port());
  auto refused = ReadUntilClosed(fd, 5s);
  ::close(fd);
  EXPECT_EQ(refused.bytes.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << refused.bytes;
  EXPECT_EQ(logs.Count(gofmt::Sprintf("HTTP服务 :%d 描述符池已用尽 %d，新连接答 503", console.Port(), fdbudget::Pool())), 1);
  EXPECT_EQ(logs.Count("连接数已达上限"), 0);
  fdbudget::Give(Use::kBroker, broker);
  fdbudget::Give(Use::kBridge, bridge);
  fdbudget::Give(Use::kHttp, http);
  EXPECT_EQ(testkit::HttpGet(console.Port(), "/version").status, 200);
}

// The pool spent, half of it by idle kept-alive web connections on two ports from two hosts:
// twenty broker clients from a third host are each taken, in the place of an idle web
// connection of the host holding most; the smaller host keeps all of its own.
TEST_F(Budget, AtThePoolsBoundIdleWebConnectionsGiveWayToBrokerClients) {
  testkit::LogCapture logs;
  fdbudget::Configure({.files = OpenDescriptors() + 700, .reserve = 100});
  httpd::Server& console = Http();
  httpd::Server& websocket = Http();
  broker::testing::BrokerFixture mqtt;
  ASSERT_TRUE(Eventually([] { return fdbudget::Held(Use::kHttp) == 0; }));
  const int cap = static_cast<int>(fdbudget::Share(Use::kHttp) / 2);
  const std::string keep = "GET /version HTTP/1.1\r\nHost: x\r\n\r\n";
  auto kept_alive = [&](const char* from, int port) {
    int fd = testkit::DialFrom(from, port);
    if (fd < 0 || !SendAll(fd, keep)) return -1;
    auto got = ReadReply(fd);
    return got.bytes.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && !got.closed ? fd : -1;
  };
  std::vector<int> big, small;
  for (int k = 0; k < cap; ++k) {
    big.push_back(kept_alive("127.0.0.2", websocket.Port()));
    ASSERT_GE(big.back(), 0) << k;
    const bool smaller = k < 10;
    (smaller ? small : big).push_back(kept_alive(smaller ? "127.0.0.4" : "127.0.0.2", console.Port()));
    ASSERT_GE((smaller ? small : big).back(), 0) << k;
  }
  held.insert(held.end(), big.begin(), big.end());
  held.insert(held.end(), small.begin(), small.end());
  // Other uses take the rest of the pool (the bridges half of it, the broker the odd places).
  long bridge = 0, odd = 0;
  while (fdbudget::Take(Use::kBridge)) ++bridge;
  while (fdbudget::Take(Use::kBroker)) ++odd;
  ASSERT_LE(odd, 3);
  ASSERT_TRUE(fdbudget::PoolSpent());

  for (int k = 0; k < 20; ++k) EXPECT_TRUE(BrokerServes(mqtt.port, "127.0.0.3", &held)) << k;
  auto closed = [](const std::vector<int>& fds) {
    return std::count_if(fds.begin(), fds.end(), [](int fd) { return testkit::PeerClosed(fd); });
  };
  EXPECT_TRUE(Eventually([&] { return closed(big) == 20; })) << closed(big);
  EXPECT_EQ(closed(small), 0);
  EXPECT_TRUE(Eventually([&] { return fdbudget::Held(Use::kBroker) == 20 + odd; }));
  EXPECT_EQ(logs.Count("MQTT服务 "), 0);

  // With no idle web connection left, the broker's refusal names the pool.
  for (int fd : big) ::shutdown(fd, SHUT_WR);  // the open ones leave idleness: they end
  for (int fd : small) ::shutdown(fd, SHUT_WR);
  EXPECT_TRUE(Eventually([] { return fdbudget::Held(Use::kHttp) == 0; }));
  long http = 0;
  while (fdbudget::Take(Use::kHttp)) ++http;
  ASSERT_TRUE(fdbudget::PoolSpent());
  EXPECT_FALSE(BrokerServes(mqtt.port, "127.0.0.3"));
  EXPECT_TRUE(Eventually([&] { return logs.Count(gofmt::Sprintf("MQTT服务 描述符池已用尽 %d，关闭新连接", fdbudget::Pool())) == 1; }));
  fdbudget::Give(Use::kHttp, http);
  fdbudget::Give(Use::kBridge, bridge);
  fdbudget::Give(Use::kBroker, odd);
  // Places back: the next broker client is taken and the episode's end logged.
  EXPECT_TRUE(BrokerServes(mqtt.port, "127.0.0.3"));
  EXPECT_TRUE(Eventually([&] { return logs.Count("MQTT服务 描述符回落，共关闭 1 个连接") == 1; }));
}

// The arithmetic: the process's reserve (half of it the cloud's), the gateways' and the REST
// API's own, the pool that every use shares and no use holds more than half of.
TEST_F(Budget, EachUseHoldsItsReserveAndAtMostHalfThePool) {
  testkit::LogCapture logs;
  fdbudget::Configure({.files = 1000, .reserve = 100});
  if (fdbudget::Files() != 1000) GTEST_SKIP() << "file limit " << platform::OpenFileLimit();
  EXPECT_EQ(fdbudget::Pool(), 1000 - 100 - 32 - 32);
  struct Case {
    Use use;
    long share;
  } cases[] = {{Use::kHttp, 418}, {Use::kBroker, 418}, {Use::kBridge, 418},
               {Use::kRest, 32 + 418}, {Use::kGateway, 32 + 418}, {Use::kCloud, 50 + 418}};
  for (const auto& c : cases) EXPECT_EQ(fdbudget::Share(c.use), c.share) << static_cast<int>(c.use);

  // The broker at its share; the bridges take the rest of the pool.
  EXPECT_TRUE(fdbudget::Take(Use::kBroker, 418));
  EXPECT_FALSE(fdbudget::Take(Use::kBroker));
  EXPECT_TRUE(fdbudget::Take(Use::kBridge, 418));
  // The pool spent: the console gets nothing, the REST API and the gateways their reserves,
  // the cloud half the process's.
  EXPECT_FALSE(fdbudget::Take(Use::kHttp));
  EXPECT_TRUE(fdbudget::Take(Use::kRest, 32));
  EXPECT_FALSE(fdbudget::Take(Use::kRest));
  EXPECT_TRUE(fdbudget::Take(Use::kGateway, 32));
  EXPECT_FALSE(fdbudget::Take(Use::kGateway));
  EXPECT_TRUE(fdbudget::Take(Use::kCloud, 50));
  EXPECT_FALSE(fdbudget::Take(Use::kCloud));
  // A place in the place of one being closed is counted whatever is held.
  EXPECT_TRUE(fdbudget::Take(Use::kHttp, 1, true));
  fdbudget::Give(Use::kHttp);
  // A broker client gone: its place back in the pool, for whichever use asks first.
  fdbudget::Give(Use::kBroker);
  EXPECT_TRUE(fdbudget::Take(Use::kHttp));
  EXPECT_FALSE(fdbudget::Take(Use::kBroker));

  // At an accept site the refusals of an episode are logged once, its end with the count;
  // the line names what ran out, the use's share or the pool.
  EXPECT_FALSE(fdbudget::Admit(Use::kBroker, 5, "MQTT服务"));
  EXPECT_FALSE(fdbudget::Admit(Use::kBroker, 6, "MQTT服务"));
  EXPECT_FALSE(fdbudget::Admit(Use::kGateway, 7, "TCP服务 :4001"));
  EXPECT_TRUE(fdbudget::Take(Use::kGateway, 418, true));  // at its share
  EXPECT_FALSE(fdbudget::Admit(Use::kGateway, 7, "TCP服务 :4002"));
  fdbudget::Give(Use::kGateway, 418);
  EXPECT_EQ(logs.Count("MQTT服务 描述符池已用尽 836，关闭新连接"), 1);
  EXPECT_EQ(logs.Count("TCP服务 :4001 描述符池已用尽 836，关闭新连接"), 1);
  EXPECT_EQ(logs.Count("TCP服务 :4002 打开的描述符已达上限 450，关闭新连接"), 1);
  fdbudget::Give(Use::kBridge, 2);
  EXPECT_TRUE(fdbudget::Admit(Use::kBroker, 5, "MQTT服务"));
  EXPECT_EQ(logs.Count("MQTT服务 描述符回落，共关闭 2 个连接"), 1);
  // A descriptor number at the budget less a quarter of the process's reserve: what the
  // process opens on its own has outgrown its reserve, and nothing is taken.
  fdbudget::Give(Use::kBroker, 2);
  EXPECT_FALSE(fdbudget::Admit(Use::kBroker, 975, ""));
  EXPECT_TRUE(fdbudget::Admit(Use::kBroker, 974, ""));
  {
    auto hold = fdbudget::Hold::Of(Use::kBroker, 1);
    EXPECT_TRUE(hold);
    EXPECT_FALSE(fdbudget::Hold::Of(Use::kBroker, 1));
  }
  EXPECT_TRUE(fdbudget::Take(Use::kBroker));

  for (const auto& c : cases) fdbudget::Give(c.use, fdbudget::Held(c.use));
  // The gateway listeners' episodes end at their next socket taken.
  EXPECT_TRUE(fdbudget::Admit(Use::kGateway, 7, "TCP服务 :4001"));
  EXPECT_TRUE(fdbudget::Admit(Use::kGateway, 8, "TCP服务 :4002"));
  EXPECT_EQ(logs.Count("TCP服务 :4001 描述符回落，共关闭 1 个连接"), 1);
  EXPECT_EQ(logs.Count("TCP服务 :4002 描述符回落，共关闭 1 个连接"), 1);
  fdbudget::Give(Use::kGateway, 2);
  // Over the file limit the limit holds; the reserve never takes more than half.
  fdbudget::Configure({.files = 0, .reserve = 100});
  EXPECT_EQ(fdbudget::Files(), platform::OpenFileLimit());
  fdbudget::Configure({.files = 160, .reserve = 1000});
  EXPECT_EQ(fdbudget::Pool(), 160 - 80 - 10 - 10);
}

// What each place draws, its use's own reserve or the pool, step by step: a place within a
// reserve is taken while forced places (newcomers in the place of connections still closing)
// hold the pool past its bound, and setting the budget again while places are held leaves the
// pool's sum right once they are given back.
TEST_F(Budget, APlaceWithinItsReserveIsTakenHoweverFullThePoolAndWhateverWasConfigured) {
  fdbudget::Configure({.files = 1000, .reserve = 100});  // pool 836, share 418 (+ the reserve)
  if (fdbudget::Files() != 1000) GTEST_SKIP() << "file limit " << platform::OpenFileLimit();
  enum Op { kTake, kForce, kGive, kReconfigure };
  struct Step {
    const char* what;
    Op op;
    Use use;
    long n;
    bool ok;  // for kTake: whether it is taken
  } steps[] = {
      {"the broker at its share", kTake, Use::kBroker, 418, true},
      {"the bridges spend the pool", kTake, Use::kBridge, 418, true},
      {"spent for the console", kTake, Use::kHttp, 1, false},
      {"two console clients in the place of two closing", kForce, Use::kHttp, 2, true},
      {"a gateway in its reserve", kTake, Use::kGateway, 1, true},
      {"a REST client in its reserve", kTake, Use::kRest, 1, true},
      {"a cloud connection in the process's half", kTake, Use::kCloud, 1, true},
      {"the gateways' reserve filled", kTake, Use::kGateway, 31, true},
      {"a gateway past its reserve", kTake, Use::kGateway, 1, false},
      {"the REST API's reserve filled", kTake, Use::kRest, 31, true},
      {"a REST client past its reserve", kTake, Use::kRest, 1, false},
      {"the two closed", kGive, Use::kHttp, 2, true},
      {"the pool spent again", kTake, Use::kGateway, 1, false},
      {"a broker client gone", kGive, Use::kBroker, 1, true},
      {"its place to a gateway, from the pool", kTake, Use::kGateway, 1, true},
      {"the gateway's pooled place back", kGive, Use::kGateway, 1, true},
      {"and to the console", kTake, Use::kHttp, 1, true},
      {"all given back but the gateways' 32", kGive, Use::kHttp, 1, true},
      {"", kGive, Use::kBroker, 417, true},
      {"", kGive, Use::kBridge, 418, true},
      {"", kGive, Use::kRest, 32, true},
      {"", kGive, Use::kCloud, 1, true},
      {"the gateways 8 from the pool", kTake, Use::kGateway, 8, true},
      // A budget of 160: the process's reserve 80, the gateways' and REST's 10 each, pool 60.
      {"a smaller budget with 40 gateway places held", kReconfigure, Use::kGateway, 160, true},
      {"the gateways gone", kGive, Use::kGateway, 40, true},
      {"the broker at its share of 60", kTake, Use::kBroker, 30, true},
      {"the bridges at theirs", kTake, Use::kBridge, 30, true},
      {"the pool spent", kTake, Use::kHttp, 1, false},
      {"no place past it for the broker", kTake, Use::kBroker, 1, false},
      {"a gateway in its reserve of 10", kTake, Use::kGateway, 10, true},
      {"not an eleventh", kTake, Use::kGateway, 1, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    switch (s.op) {
      case kTake: EXPECT_EQ(fdbudget::Take(s.use, s.n), s.ok); break;
      case kForce: EXPECT_TRUE(fdbudget::Take(s.use, s.n, true)); break;
      case kGive: fdbudget::Give(s.use, s.n); break;
      case kReconfigure: fdbudget::Configure({.files = s.n, .reserve = 100}); break;
    }
  }
  for (Use u : {Use::kHttp, Use::kRest, Use::kBroker, Use::kBridge, Use::kGateway, Use::kCloud})
    fdbudget::Give(u, fdbudget::Held(u));
}

// At an accept site a gateway within its reserve is taken while the pool is held past its
// bound, and no idle web connection is closed for it.
TEST_F(Budget, AGatewayInItsReserveClosesNoIdleWebConnection) {
  fdbudget::Configure({.files = 1000, .reserve = 100});
  if (fdbudget::Files() != 1000) GTEST_SKIP() << "file limit " << platform::OpenFileLimit();
  int asked = 0;
  const int id = fdbudget::AddReclaimer({[] { return 1L; }, [&] { return ++asked, true; }});
  ASSERT_TRUE(fdbudget::Take(Use::kBroker, 418));
  ASSERT_TRUE(fdbudget::Take(Use::kBridge, 418));
  ASSERT_TRUE(fdbudget::Take(Use::kHttp, 1, true));
  EXPECT_TRUE(fdbudget::Admit(Use::kGateway, 7, ""));
  EXPECT_TRUE(fdbudget::Admit(Use::kRest, 8, ""));
  EXPECT_EQ(asked, 0);
  // Past the reserve the pool is what stands in the way: the idle connection gives way.
  EXPECT_TRUE(fdbudget::Take(Use::kGateway, 31));
  EXPECT_TRUE(fdbudget::Admit(Use::kGateway, 9, ""));
  EXPECT_EQ(asked, 1);
  fdbudget::RemoveReclaimer(id);
  for (Use u : {Use::kHttp, Use::kRest, Use::kBroker, Use::kBridge, Use::kGateway})
    fdbudget::Give(u, fdbudget::Held(u));
}

// A broker client's socket is counted from its accept until it is closed.
TEST_F(Budget, TheBrokerCountsItsClientsWhileTheyAreOpen) {
  broker::testing::BrokerFixture mqtt;
  const long before = fdbudget::Held(Use::kBroker);
  int fd = Dial(mqtt.port);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Eventually([&] { return fdbudget::Held(Use::kBroker) == before + 1; }));
  ::close(fd);
  EXPECT_TRUE(Eventually([&] { return fdbudget::Held(Use::kBroker) == before; }));
}

// At the cap every connection is idle between requests: each new client takes the place of
// the one that has waited longest, and gets its 200.
TEST_F(Budget, AtTheCapTheOldestIdleKeepAliveConnectionMakesRoom) {
  constexpr int kCap = 64;
  httpd::Options opt;
  opt.max_connections = kCap;
  httpd::Server& rest = Http(opt);
  ASSERT_TRUE(Eventually([&] { return fdbudget::Held(Use::kHttp) == 0; }));
  const std::string keep = "GET /version HTTP/1.1\r\nHost: x\r\n\r\n";
  // A request answered on a new connection kept alive (the reply read, the connection left open).
  auto served_kept = [&] {
    held.push_back(Dial(rest.Port()));
    if (!SendAll(held.back(), keep)) return false;
    auto got = ReadReply(held.back());
    return got.bytes.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && !got.closed;
  };
  for (int k = 0; k < kCap; ++k) ASSERT_TRUE(served_kept()) << k;
  // Ten more clients, each kept alive too: each is served in the place of the oldest.
  for (int k = 0; k < 10; ++k) EXPECT_TRUE(served_kept()) << k;
  for (int k = 0; k < 10; ++k) {
    auto got = ReadUntilClosed(held[k], 3s);
    EXPECT_TRUE(got.closed) << k;
    EXPECT_EQ(got.bytes, "") << k;
  }
  for (std::size_t k = 10; k < held.size(); ++k) {
    ASSERT_TRUE(SendAll(held[k], keep));
    EXPECT_EQ(ReadReply(held[k]).bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << k;
  }
  EXPECT_LE(fdbudget::Held(Use::kHttp), kCap);
}

}  // namespace
}  // namespace vdr
