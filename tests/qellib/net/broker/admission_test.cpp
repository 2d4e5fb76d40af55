// Fair admission over loopback sockets: sockets that never send CONNECT and connections
// from one host hold only their fair share at the cap, so a client from another host still
// gets in;
// a newcomer pushes out the socket waiting longest for its CONNECT, so a storm of honest
// clients gets in; a packet trickled in a byte at a time ends its connection like silence.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qellib/net/broker/admission.h"
#include "qellib/net/broker/budgets.h"
#include "tests/qellib/net/broker/broker_testkit.h"
#include "tests/support/testsupport.h"

namespace vdr::broker::testing {
namespace {

// A small cap: 64 connections, 16 before CONNECT, shared by fair shares. Set with a 20 s CONNECT time-out so that the silent sockets stay.
void Small(service::Server& s) {
  s.MaxConnections = 64;
  s.MaxConnecting = 16;
  s.ConnectTimeout = 20;
}

void Serves(Raw& c, const std::string& id) {
  c.Connect(id);
  c.Subscribe("x", 0);
  c.Send(Publish("x", "1"));
  EXPECT_EQ(c.Read(6), B({0x30, 0x04, 0x00, 0x01, 'x', '1'}));
}

TEST(BrokerAdmission, AddressesCountByHostAndIpv6By64) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.3:40000", "127.0.0.3"},
      {"[2001:db8:1:2:3:4:5:6]:1883", "2001:db8:1:2::/64"},
      {"[2001:db8:1:2:ffff::1]:1", "2001:db8:1:2::/64"},
      {"[2001:db8:1:3::1]:1", "2001:db8:1:3::/64"},
      {"[::ffff:10.0.0.1]:5", "10.0.0.1"},
      {"[::1]:80", "::/64"},
      {"2001:db8::7", "2001:db8::/64"},
      {"pipe", "pipe"},
  };
  for (const auto& [remote, group] : cases) EXPECT_EQ(service::AddressGroup(remote), group) << remote;
}

// The hosts' one account: below the total anyone takes; at it a host within its fair share
// takes and the host furthest above its own is asked to give room back; a host past its
// share is refused, logged once per episode and ended with its count at half its share.
// Loopback's reserve and the service's own bytes are outside the ledger.
TEST(BrokerAdmission, HostBytesShareTheTotalByFairShares) {
  testkit::LogCapture logs;
  constexpr int64_t MiB = 1 << 20;
  auto bytes = std::make_shared<service::HostBytes>(4 * MiB, 1 * MiB, 256 << 10);
  std::vector<std::pair<std::string, int64_t>> asked;
  bytes->SetReclaimer([&](const std::string& host, int64_t n) { asked.emplace_back(host, n); });
  auto a = bytes->For("a"), b = bytes->For("b"), c = bytes->For("c");
  EXPECT_EQ(bytes->For("a"), a);  // one account per host
  EXPECT_TRUE(a->Take(3 * MiB, service::Holding::kDeliveries));  // a lone host may use the total
  EXPECT_TRUE(b->Take(1 * MiB, service::Holding::kDeliveries));
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(c->Take(MiB / 2, service::Holding::kDeliveries));  // within its share: a gives way
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(std::string("a"), MiB / 2));
  const int64_t share = bytes->FairShare("a");
  EXPECT_EQ(share, 4 * MiB / 3);
  EXPECT_FALSE(a->Take(1, service::Holding::kDeliveries));  // past its share
  EXPECT_FALSE(a->Admit(1, service::Holding::kFilters));
  EXPECT_FALSE(a->Admit(1, service::Holding::kFilters));
  EXPECT_EQ(logs.Count("MQTT服务 地址a待发消息已满(" + std::to_string(share) + "字节) 丢弃新消息"), 1);
  EXPECT_EQ(logs.Count("MQTT服务 地址a订阅已满(" + std::to_string(share) + "字节) 拒绝新订阅"), 1);
  a->Give(2 * MiB);  // not yet at half its share
  EXPECT_FALSE(logs.Contains("地址a待发消息恢复"));
  a->Give(MiB / 2);  // a at 512 KiB: at most half
  EXPECT_TRUE(logs.Contains("MQTT服务 地址a待发消息恢复 共丢弃1条消息"));
  EXPECT_TRUE(logs.Contains("MQTT服务 地址a订阅恢复 共拒绝2个订阅"));
  EXPECT_EQ(bytes->Held(), 2 * MiB);
  // Loopback's first MiB and the service's own bytes are not counted against the hosts.
  auto local = bytes->For("127.0.0.1"), service = bytes->For("");
  EXPECT_TRUE(local->Take(MiB, service::Holding::kSessions));
  EXPECT_TRUE(service->Take(64 * MiB, service::Holding::kDeliveries));
  EXPECT_EQ(bytes->Held(), 2 * MiB);
  EXPECT_TRUE(local->Take(MiB, service::Holding::kSessions));  // past the reserve it counts
  EXPECT_EQ(bytes->Held(), 3 * MiB);
  c.reset();  // an account gone gives back what it held
  EXPECT_EQ(bytes->Held(), MiB / 2 * 5);
}

TEST(BrokerAdmission, SilentSocketsOfOneHostLeaveRoomForThirtyOthers) {
  testkit::LogCapture logs;
  BrokerFixture f(Small);
  // 300 sockets from one host that never send CONNECT: a lone host may take the whole cap,
  // the rest are closed at once.
  std::vector<std::unique_ptr<Raw>> silent;
  for (int k = 0; k < 300; ++k) silent.push_back(From("127.0.0.3", f.port));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // and have been silent for a while
  int closed = 0;
  for (auto& s : silent) closed += s->ClosedWithin(std::chrono::milliseconds(10)) ? 1 : 0;
  EXPECT_GE(closed, 300 - 64);
  EXPECT_TRUE(logs.WaitFor("MQTT服务 连接数已满(64个) 关闭新连接"));
  // Thirty other hosts and a loopback client are each served: the silent host gives way.
  std::vector<std::unique_ptr<Raw>> others;
  for (int h = 1; h <= 30; ++h) {
    others.push_back(From("127.0.1." + std::to_string(h), f.port));
    Serves(*others.back(), "other" + std::to_string(h));
  }
  auto local = From("127.0.0.1", f.port);
  Serves(*local, "local");
  int open = 0;
  for (auto& s : silent) open += s->ClosedWithin(std::chrono::milliseconds(1)) ? 0 : 1;
  EXPECT_LE(open, 64 - 30);
  EXPECT_TRUE(logs.WaitFor("未登录连接数已满"));
}

// A host that asks for more than its fair share at the cap takes room from the host furthest
// above its own (its longest-idle connections) up to its share, and is refused past it.
TEST(BrokerAdmission, BusyHostAtTheCapTakesUpToItsFairShare) {
  testkit::LogCapture logs;
  BrokerFixture f(Small);
  std::vector<std::unique_ptr<Raw>> held;
  for (int k = 0; k < 40; ++k) {
    held.push_back(From("127.0.0.6", f.port));
    held.back()->Connect("held" + std::to_string(k));
  }
  std::vector<std::unique_ptr<Raw>> busy;
  int served = 0;
  for (int k = 0; k < 60; ++k) {
    busy.push_back(From("127.0.0.5", f.port));
    busy.back()->Send(B({0x10, 0x0C, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C, 0x00, 0x00}));
    if (busy.back()->Read(4, std::chrono::seconds(2)) == B({0x20, 0x02, 0x00, 0x00})) ++served;
  }
  EXPECT_EQ(served, 32);
  EXPECT_TRUE(logs.WaitFor("MQTT服务 地址127.0.0.5连接数已满(32个) 关闭新连接"));
  EXPECT_TRUE(logs.WaitFor("MQTT服务 地址127.0.0.6超过公平份额 让出资源 关闭"));
  // The first of .6's clients, idle longest, made the room.
  int gone = 0;
  for (auto& c : held) gone += c->ClosedWithin(std::chrono::milliseconds(20)) ? 1 : 0;
  EXPECT_EQ(gone, 8);
  EXPECT_TRUE(held.front()->ClosedWithin(std::chrono::milliseconds(1)));
  EXPECT_FALSE(held.back()->ClosedWithin(std::chrono::milliseconds(1)));
  busy.clear();
  EXPECT_TRUE(logs.WaitFor("MQTT服务 地址127.0.0.5连接数恢复 共拒绝28个连接"));
}

TEST(BrokerAdmission, NewcomerPushesOutTheLongestWaitingSocketOfTheBiggestHolder) {
  testkit::LogCapture logs;
  BrokerFixture f(Small);
  // Four addresses with four silent sockets each fill the 16 places before CONNECT; .11 has
  // the oldest ones.
  std::vector<std::unique_ptr<Raw>> silent;
  for (int a = 1; a <= 4; ++a)
    for (int k = 0; k < 4; ++k) silent.push_back(From("127.0.0." + std::to_string(10 + a), f.port));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // accepted and silent for a while
  EXPECT_EQ(logs.Count("关闭等待最久的连接"), 0);
  // A newcomer from another address takes the place of .11's first socket and is served.
  auto newcomer = From("127.0.0.20", f.port);
  EXPECT_TRUE(silent.front()->ClosedWithin(std::chrono::seconds(5)));
  Serves(*newcomer, "newcomer");
  EXPECT_TRUE(logs.WaitFor("MQTT服务 未登录连接数已满(16个) 关闭等待最久的连接"));
  for (size_t k = 1; k < silent.size(); ++k) EXPECT_FALSE(silent[k]->ClosedWithin(std::chrono::milliseconds(1)));
  // Back at half the budget, the next socket ends the episode with its count.
  silent.resize(8);
  EXPECT_TRUE(Eventually([&] {
    auto again = From("127.0.0.22", f.port);
    again->Send(B({0x10, 0x0C, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C, 0x00, 0x00}));
    (void)again->Read(4, std::chrono::seconds(1));
    return logs.Contains("MQTT服务 未登录连接数恢复 共关闭1个连接");
  }));
}

// An address allowed one connection: its newcomer ends its one silent socket, whose going
// drops the address's entry, and is served (the episode is looked up after that).
TEST(BrokerAdmission, AnAddressOfOnePlaceHasItsSilentSocketReplaced) {
  testkit::LogCapture logs;
  BrokerFixture f([](service::Server& s) {
    s.MaxConnections = 1;
    s.MaxConnecting = 1;
    s.ConnectTimeout = 20;
  });
  auto silent = From("127.0.0.30", f.port);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto newcomer = From("127.0.0.30", f.port);
  EXPECT_TRUE(silent->ClosedWithin(std::chrono::seconds(5)));
  Serves(*newcomer, "oneplace");
  EXPECT_TRUE(logs.WaitFor("MQTT服务 地址127.0.0.30未登录连接数已满(1个) 关闭等待最久的连接"));
}

// 5,000 clients from 50 addresses connect at once, each sending its CONNECT as soon as its
// socket is open: every one gets CONNACK 0.
TEST(BrokerAdmission, StormOfHonestClientsAllGetIn) {
  BrokerFixture f([](service::Server&) {});
  constexpr int kHosts = 50, kEach = 100;
  std::atomic<int> connected{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> hosts;
  std::vector<std::vector<std::unique_ptr<Raw>>> held(kHosts);
  for (int h = 0; h < kHosts; ++h)
    hosts.emplace_back([&, h] {
      const std::string local = "127.0.1." + std::to_string(h + 1);
      for (int k = 0; k < kEach; ++k) {
        held[h].push_back(From(local, f.port));
        const std::string id = "s" + std::to_string(h) + "_" + std::to_string(k);
        Bytes body = Cat(B({0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0, 60, 0, static_cast<int>(id.size())}), id);
        held[h].back()->Send(Packet(0x10, body));
      }
      for (auto& c : held[h]) connected += c->Read(4, std::chrono::seconds(10)) == B({0x20, 0x02, 0x00, 0x00}) ? 1 : 0;
    });
  for (auto& t : hosts) t.join();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(connected.load(), kHosts * kEach);
  RecordProperty("storm_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_TRUE(Eventually([&] { return f.server.GetClients().size() == static_cast<size_t>(kHosts * kEach); }));
}

TEST(BrokerAdmission, PacketTrickledInIsClosedAtOneAndAHalfKeepAlives) {
  BrokerFixture f;
  Raw c(f.port);
  c.Connect("trickle", true, 0, 2);  // keep-alive 2 s: 3 s without a whole packet ends it
  const auto t0 = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // A 200-byte PUBLISH, one byte a second.
    auto pkt = Publish("t", std::string(195, 'p'));
    for (size_t k = 0; k < pkt.size() && !stop.load(); ++k) {
      if (!c.sock->WriteAll(&pkt[k], 1).ok()) break;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(20)));
  const auto took = std::chrono::steady_clock::now() - t0;
  stop.store(true);
  writer.join();
  EXPECT_GE(took, std::chrono::milliseconds(2500));
  EXPECT_LT(took, std::chrono::seconds(10));  // far less than the 200 s the packet would take
}

}  // namespace
}  // namespace vdr::broker::testing
