// Clients at the broker's limits, over loopback sockets: topics of 60,000 levels, packets
// near the 262,144-byte bound in small pieces, peers gone in the middle of a packet, a
// resumed session's first publications, the connection cap, tasks that cannot start and
// what idle clients cost in threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "qellib/net/broker/connection.h"
#include "qellib/platform/process.h"
#include "tests/qellib/net/broker/broker_testkit.h"
#include "tests/support/testsupport.h"

namespace vdr::broker::testing {
namespace {

// "a", then 60,000 times "/" and "a": 60,001 levels in 120,001 bytes would pass the
// 65,535-byte bound of a topic, so the levels between are empty (read as "+").
std::string Deep() { return "a" + std::string(60000, '/') + "a"; }
// The level and subscription bounds raised past Deep(): the trees' walks must hold whatever
// they are set to.
void DeepLevelsAllowed(service::Server& s) {
  s.MaxTopicLevels = 70000;
  s.MaxSubscriptionBytes = 64 << 20;
}

// A new client still gets SUBACK, its publication and PINGRESP.
void ServesANewClient(BrokerFixture& f) {
  Raw c(f.port);
  c.Connect("after");
  c.Subscribe("ok", 0);
  c.Send(Publish("ok", "1"));
  EXPECT_EQ(c.Read(7), B({0x30, 0x05, 0x00, 0x02, 'o', 'k', '1'}));
  c.Send(B({0xC0, 0x00}));
  EXPECT_EQ(c.Read(2), B({0xD0, 0x00}));
}

size_t ProcessThreads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Resident memory of this process in KiB, as the system counts it.
long ResidentNowKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}
// The same, the allocator's free memory handed back first.
long ResidentKiB() {
  platform::TrimMalloc();
  return ResidentNowKiB();
}

// Two hundred clients that each sent 300 KB and read 300 KB back, then went quiet, hold at
// most 16 KiB each once their rings have given their storage back.
TEST(BrokerLimits, ClientIdleAfterTrafficHoldsNoRings) {
  if (!testkit::ResidentMemoryIsMeasurable()) GTEST_SKIP() << "a sanitizer's allocator holds memory of its own";
  BrokerFixture f;
  std::vector<std::unique_ptr<Raw>> clients;
  auto connect = [&] {
    clients.push_back(std::make_unique<Raw>(f.port));
    clients.back()->Connect("quiet" + std::to_string(clients.size()));
  };
  for (int k = 0; k < 8; ++k) connect();  // every loop has started
  const long before = ResidentKiB();
  constexpr int kClients = 200;
  const std::string piece(10000, 'q');
  for (int k = 0; k < kClients; ++k) {
    connect();
    auto& c = *clients.back();
    const std::string topic = "own/" + std::to_string(k);
    c.Subscribe(topic, 0);
    Bytes burst;
    for (int m = 0; m < 30; ++m) {
      auto p = Publish(topic, piece);
      burst.insert(burst.end(), p.begin(), p.end());
    }
    c.Send(burst);  // 300 KB in; back out to itself
    ASSERT_EQ(c.Read(burst.size()).size(), burst.size()) << "client " << k;
  }
  double per_client = 0;
  EXPECT_TRUE(Eventually([&] {
    per_client = static_cast<double>(ResidentKiB() - before) / kClients;
    return per_client <= 16;
  })) << per_client << " KiB per client";
}


// Ten subscribers that read nothing each hold about 8 MiB of queued deliveries; once they
// are gone the broker hands that memory back to the system.
TEST(BrokerLimits, MemoryOfDepartedClientsGoesBackToTheSystem) {
  if (!testkit::ResidentMemoryIsMeasurable()) GTEST_SKIP() << "a sanitizer's allocator holds memory of its own";
  BrokerFixture f;
  const long before = ResidentNowKiB();
  std::vector<std::unique_ptr<Raw>> stuck;
  for (int k = 0; k < 10; ++k) {
    stuck.push_back(std::make_unique<Raw>(f.port));
    stuck.back()->Connect("full" + std::to_string(k));
    stuck.back()->Subscribe("t", 0);
  }
  Raw pub(f.port);
  pub.Connect("pub");
  const std::string payload(9000, 'm');
  Bytes burst;
  for (int k = 0; k < 990; ++k) {
    auto p = Publish("t", payload);
    burst.insert(burst.end(), p.begin(), p.end());
  }
  burst.insert(burst.end(), {0xC0, 0x00});  // answered once every one is delivered
  pub.Send(burst);
  ASSERT_EQ(pub.Read(2, std::chrono::seconds(20)), B({0xD0, 0x00}));
  const long held = ResidentNowKiB();
  EXPECT_GT(held - before, 40 << 10) << "the queues were not filled";
  stuck.clear();
  long now = held;
  EXPECT_TRUE(Eventually([&] { return (now = ResidentNowKiB()) - before < 16 << 10; }))
      << "held " << (held - before) << " KiB, still " << (now - before) << " KiB";
}

// Connections run on a few shared loop threads: three hundred idle clients, each after its
// CONNACK and a PINGREQ answered, leave the process's thread count where it was.
TEST(BrokerLimits, IdleClientsHoldNoThreads) {
  BrokerFixture f;
  std::vector<std::unique_ptr<Raw>> clients;
  auto connect = [&] {
    clients.push_back(std::make_unique<Raw>(f.port));
    clients.back()->Connect("idle" + std::to_string(clients.size()));
    clients.back()->Send(B({0xC0, 0x00}));
    EXPECT_EQ(clients.back()->Read(2), B({0xD0, 0x00}));
  };
  for (int k = 0; k < 8; ++k) connect();  // every loop has started
  const size_t before = ProcessThreads();
  for (int k = 0; k < 300; ++k) connect();
  EXPECT_EQ(f.server.GetClients().size(), 308u);
  EXPECT_LE(ProcessThreads(), before + 2);  // room for a helper of the test run, not one per client
}

TEST(BrokerLimits, DeepTopicsLeaveTheBrokerServing) {
  const std::string deep = Deep();
  struct Case {
    const char* name;
    std::vector<Bytes> sent;  // by one client, which then closes its socket
    size_t reply;             // bytes the client reads before closing
  };
  std::vector<Case> cases = {
      {"deep SUBSCRIBE", {SubscribePacket(deep, 0)}, 5},
      {"deep SUBSCRIBE and a matching PUBLISH", {SubscribePacket(deep, 0), Publish(deep, "x")}, 5 + Publish(deep, "x").size()},
      {"deep retained PUBLISH and its removal", {Publish(deep, "kept", 0, 0, true), Publish(deep, "", 0, 0, true)}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BrokerFixture f(DeepLevelsAllowed);
    {
      Raw r(f.port);
      r.Connect("deep");
      for (const auto& pkt : c.sent) r.Send(pkt);
      EXPECT_EQ(r.Read(c.reply, std::chrono::seconds(20)).size(), c.reply);
      r.Send(B({0xC0, 0x00}));
      EXPECT_EQ(r.Read(2, std::chrono::seconds(20)), B({0xD0, 0x00}));
    }
    ASSERT_TRUE(Eventually([&] { return f.server.GetClients().empty(); }));
    ServesANewClient(f);
  }
}

TEST(BrokerLimits, PacketNearTheBoundInSmallPiecesIsProcessed) {
  BrokerFixture f;
  Raw s(f.port);
  s.Connect("s");
  s.Subscribe("big", 0);
  Raw p(f.port);
  p.Connect("p");
  // 258,000 bytes in all: more than the ring can still take in 8,192-byte steps.
  const Bytes pkt = Publish("big", std::string(258000 - 1 - 3 - 2 - 3, 'x'));
  ASSERT_EQ(pkt.size(), 258000u);
  for (size_t off = 0; off < pkt.size(); off += 1000) {  // each piece read on its own
    p.Send(Bytes(pkt.begin() + static_cast<long>(off), pkt.begin() + static_cast<long>(std::min(off + 1000, pkt.size()))));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  p.Send(B({0xC0, 0x00}));
  EXPECT_EQ(p.Read(2, std::chrono::seconds(20)), B({0xD0, 0x00}));
  EXPECT_EQ(s.Read(pkt.size(), std::chrono::seconds(20)), pkt);
}

// All but the last 1,000 bytes of a 262,000-byte PUBLISH.
void HalfAPacket(Raw& c) {
  const Bytes pkt = Publish("big", std::string(262000 - 1 - 3 - 2 - 3, 'y'));
  c.Send(Bytes(pkt.begin(), pkt.end() - 1000));
}

TEST(BrokerLimits, ClientClosingInTheMiddleOfAPacketIsUnregisteredAtOnce) {
  BrokerFixture f;
  Raw c(f.port);
  c.Connect("half");
  HalfAPacket(c);
  ASSERT_TRUE(Eventually([&] { return f.server.GetClients().size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the bytes reach `in`
  c.sock->Close();
  // Well inside its keep-alive window of 90 s.
  EXPECT_TRUE(Eventually([&] { return f.server.GetClients().empty(); }, std::chrono::seconds(20)));
}

TEST(BrokerLimits, KeepAliveRunsOutInTheMiddleOfAPacket) {
  BrokerFixture f;
  Raw c(f.port);
  c.Connect("silent", true, 0, 1);  // keep-alive 1 s: closed after 1.5 s of silence
  HalfAPacket(c);
  EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(20)));
  EXPECT_TRUE(Eventually([&] { return f.server.GetClients().empty(); }));
}

TEST(BrokerLimits, ResumedSessionGetsEveryPublicationAfterItsConnack) {
  BrokerFixture f;
  Raw p(f.port);
  p.Connect("pub");
  {
    Raw k(f.port);
    k.Connect("keeper", false);
    k.Subscribe("t", 1);
    k.Send(B({0xE0, 0x00}));
    EXPECT_TRUE(k.ClosedWithin(std::chrono::seconds(5)));
  }
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Eventually([&] { return f.server.GetClients().size() == 1; }));
    Raw k(f.port);
    k.Connect("keeper", false, 1);
    // Twenty QoS 1 publications right after the CONNACK, in one write.
    Bytes burst;
    for (int m = 0; m < 20; ++m) {
      auto one = Publish("t", std::to_string(10 + m), 1, static_cast<uint16_t>(m + 1));
      burst.insert(burst.end(), one.begin(), one.end());
    }
    p.Send(burst);
    EXPECT_EQ(p.Read(4 * 20).size(), 80u);  // the PUBACKs
    std::set<std::string> got;
    for (int m = 0; m < 20; ++m) {
      auto msg = k.Read(9);  // 0x32, 7, topic "t", identifier, two digits
      ASSERT_EQ(msg.size(), 9u) << "after " << got.size() << " publications";
      EXPECT_EQ(msg[0], 0x32);
      got.insert(std::string(msg.begin() + 7, msg.end()));
      k.Send(B({0x40, 0x02, msg[5], msg[6]}));
    }
    EXPECT_EQ(got.size(), 20u);
    k.Send(B({0xE0, 0x00}));
    EXPECT_TRUE(k.ClosedWithin(std::chrono::seconds(5)));
  }
}

TEST(BrokerLimits, ConnectionsPastTheCapAreClosedUnread) {
  testkit::LogCapture logs;
  BrokerFixture f(0, 8);
  // From one LAN host (loopback keeps a reserve beyond the cap).
  const std::string host = "127.0.0.9";
  std::vector<std::unique_ptr<Raw>> eight;
  for (int k = 0; k < 8; ++k) {
    eight.push_back(From(host, f.port));
    eight.back()->Connect("c" + std::to_string(k));
  }
  for (int k = 0; k < 3; ++k) {
    auto ninth_conn = From(host, f.port);
    Raw& ninth = *ninth_conn;
    ninth.Send(B({0x10, 0x0C, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C, 0x00, 0x00}));
    EXPECT_TRUE(ninth.ClosedWithin(std::chrono::seconds(5)));
  }
  EXPECT_TRUE(logs.WaitFor("MQTT服务 连接数已满(8个) 关闭新连接"));
  EXPECT_EQ(logs.Count("连接数已满"), 1);  // once for the episode
  for (auto& c : eight) {
    c->Send(B({0xC0, 0x00}));
    EXPECT_EQ(c->Read(2), B({0xD0, 0x00}));
  }
  // A connection is listed once its tasks have started, which may come after its CONNACK
  // and even its first PINGRESP.
  EXPECT_TRUE(Eventually([&] { return f.server.GetClients().size() == 8; })) << f.server.GetClients().size();

  // Back at half the cap, the next connection ends the episode with its count.
  for (int k = 0; k < 4; ++k) eight[static_cast<size_t>(k)]->sock->Close();
  ASSERT_TRUE(Eventually([&] { return f.server.GetClients().size() == 4; }));
  auto again = From(host, f.port);
  again->Connect("again");
  EXPECT_TRUE(logs.WaitFor("MQTT服务 连接数恢复 共拒绝3个连接"));
}

TEST(BrokerLimits, TaskThatCannotStartRefusesOnlyItsConnection) {
  testkit::LogCapture logs;
  BrokerFixture f;
  Raw before(f.port);
  before.Connect("before");
  ASSERT_TRUE(Eventually([&] { return f.server.GetClients().size() == 1; }));  // its tasks have started
  // The next task fails: the set-up task of the next accepted socket.
  std::atomic<int> fail{1};
  service::SetTaskStarterForTest([&](std::function<void()> task) {
    if (fail.fetch_sub(1) > 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(task)).detach();
  });
  {
    Raw refused(f.port);
    EXPECT_TRUE(refused.ClosedWithin(std::chrono::seconds(5)));
  }
  EXPECT_TRUE(logs.WaitFor("MQTT服务 无法创建任务 关闭连接"));
  // Then a connection's second task (its receiver): refused after its CONNACK, unregistered.
  fail = 0;
  std::atomic<int> calls{0};
  service::SetTaskStarterForTest([&](std::function<void()> task) {
    if (++calls == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread(std::move(task)).detach();
  });
  {
    Raw half(f.port);
    half.Send(B({0x10, 0x0D, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C, 0x00, 0x01, 'h'}));
    EXPECT_TRUE(half.ClosedWithin(std::chrono::seconds(5)));
  }
  EXPECT_TRUE(logs.WaitForCount("MQTT服务 无法创建任务 关闭连接", 2));
  service::SetTaskStarterForTest(nullptr);
  EXPECT_TRUE(Eventually([&] { return f.server.GetClients().size() == 1; }));
  before.Send(B({0xC0, 0x00}));
  EXPECT_EQ(before.Read(2), B({0xD0, 0x00}));
  ServesANewClient(f);
}

}  // namespace
}  // namespace vdr::broker::testing
