// Every store the broker keeps for its clients, filled from fifty hosts at once (127.0.5.x
// standing in for LAN hosts) against a small total: the process grows by no more than the
// total and a fixed overhead, each kind's refusal is logged, and a new host's client and a
// loopback client still connect, subscribe and receive.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qellib/net/broker/server.h"
#include "tests/qellib/net/broker/broker_testkit.h"
#include "tests/support/testsupport.h"

namespace vdr::broker::testing {
namespace {

constexpr int kHosts = 50, kEach = 4;
constexpr int kTotal = 16 << 20;
// Beyond the total: 200 connections' objects and sockets, the test's own clients, the
// stores' bookkeeping and the allocator's slack.
constexpr size_t kOverhead = 12 << 20;

std::string FillingHost(int h) { return "127.0.5." + std::to_string(h + 1); }

Bytes Str16(const std::string& s) {
  Bytes b = B({static_cast<int>(s.size() >> 8), static_cast<int>(s.size() & 0xFF)});
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

Bytes ConnectWith(const std::string& id, bool clean, const std::string& will_payload = "") {
  Bytes body = Str16("MQTT");
  const int flags = (clean ? 0x02 : 0) | (will_payload.empty() ? 0 : 0x04);
  body.insert(body.end(), {4, static_cast<uint8_t>(flags), 0, 60});
  for (const auto& part : {Str16(id)}) body.insert(body.end(), part.begin(), part.end());
  if (!will_payload.empty())
    for (const auto& part : {Str16("will/" + id), Str16(will_payload)}) body.insert(body.end(), part.begin(), part.end());
  return Packet(0x10, body);
}

Bytes SubscribeAll(const std::vector<std::string>& filters, uint8_t qos, uint16_t id) {
  Bytes body = B({id >> 8, id & 0xFF});
  for (const auto& f : filters) {
    auto lp = Str16(f);
    body.insert(body.end(), lp.begin(), lp.end());
    body.push_back(qos);
  }
  return Packet(0x82, body);
}

// 40 filters of 64 levels, about 13 KB of charge each.
std::vector<std::string> DeepFilters(const std::string& id, int batch) {
  std::vector<std::string> out;
  for (int k = 0; k < 40; ++k) {
    std::string f = id + "_" + std::to_string(batch) + "_" + std::to_string(k);
    for (int l = 1; l < 64; ++l) f += "/l" + std::to_string(l);
    out.push_back(f);
  }
  return out;
}

// Reads and throws away whatever the given sockets receive until stopped: subscribers that
// take every byte and acknowledge nothing.
class Drainer {
 public:
  explicit Drainer(std::vector<int> fds) : fds_(std::move(fds)), t_([this] { Run(); }) {}
  ~Drainer() {
    stop_.store(true);
    t_.join();
  }

 private:
  void Run() {
    std::vector<uint8_t> buf(1 << 16);
    while (!stop_.load()) {
      bool any = false;
      for (int fd : fds_)
        while (::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT) > 0) any = true;
      if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread t_;
};

// Sends what a filling client sends; the broker may close it meanwhile (its host past its
// account), so a failed write is no failure of the test.
void Push(Raw& c, const Bytes& b) { (void)c.sock->WriteAll(b.data(), b.size()); }

struct FilledStore {
  const char* name;
  const char* refusal;  // the start of its refusal line, before the host's fair share
  // What one client of a host does to fill the store.
  std::function<void(Raw&, const std::string& id)> fill;
  // Publications fed to every client afterwards: none, QoS 0 or QoS 1.
  int feed_qos = -1;
  bool drain = false;  // the clients read every byte (and acknowledge nothing)
};

// A publication reaches a client of a host that held nothing, and one on loopback.
void NewcomersAreServed(BrokerFixture& f) {
  auto fresh = From("127.0.7.1", f.port);
  auto local = From("127.0.0.1", f.port);
  fresh->Connect("fresh");
  local->Connect("local");
  fresh->Subscribe("probe", 0);
  local->Subscribe("probe", 0);
  auto pub = From("127.0.7.2", f.port);
  pub->Connect("prober");
  pub->Send(Publish("probe", "here"));
  EXPECT_EQ(fresh->Read(13, std::chrono::seconds(10)), Publish("probe", "here"));
  EXPECT_EQ(local->Read(13, std::chrono::seconds(10)), Publish("probe", "here"));
}

TEST(BrokerHostAccounts, EveryStoreFilledFromFiftyHostsStaysWithinTheTotal) {
  const std::string partial = [] {
    auto p = Publish("p", std::string(240000, 'p'));
    return std::string(p.begin(), p.begin() + 200000);
  }();
  const std::vector<FilledStore> stores = {
      {"partial packets", "缓冲区已满(",
       [&](Raw& c, const std::string& id) {
         Push(c, ConnectWith(id, true));  // past its host's account it gets CONNACK 3
         Push(c, Bytes(partial.begin(), partial.end()));
       }},
      {"QoS 2 awaiting PUBREL", "缓冲区已满(",
       [](Raw& c, const std::string& id) {
         Push(c, ConnectWith(id, true));  // past its host's account it gets CONNACK 3
         for (int k = 1; k <= 16; ++k) Push(c, Publish("q2/" + id, std::string(60000, 'q'), 2, static_cast<uint16_t>(k)));
       }},
      {"wills", "会话已满(",
       [](Raw& c, const std::string& id) { Push(c, ConnectWith(id, true, std::string(60000, 'w'))); }},
      {"filters", "订阅已满(",
       [](Raw& c, const std::string& id) {
         Push(c, ConnectWith(id, true));  // past its host's account it gets CONNACK 3
         for (int b = 0; b < 3; ++b) Push(c, SubscribeAll(DeepFilters(id, b), 0, static_cast<uint16_t>(b + 1)));
       }},
      {"kept sessions with filters", "订阅已满(",
       [](Raw& c, const std::string& id) {
         Push(c, ConnectWith(id, false));
         Push(c, SubscribeAll(DeepFilters(id, 0), 0, 1));
         Push(c, B({0xE0, 0x00}));  // leaves; the session stays
       }},
      {"stuck QoS 0 subscribers", "待发消息已满(",
       [](Raw& c, const std::string& id) {
         Push(c, ConnectWith(id, true));  // past its host's account it gets CONNACK 3
         Push(c, SubscribeAll({"feed"}, 0, 1));
       },
       0},
      {"QoS 1 subscribers that never acknowledge", "待发消息已满(",
       [](Raw& c, const std::string& id) {
         Push(c, ConnectWith(id, true));  // past its host's account it gets CONNACK 3
         Push(c, SubscribeAll({"feed"}, 1, 1));
       },
       1, true},
  };
  for (const auto& store : stores) {
    SCOPED_TRACE(store.name);
    testkit::LogCapture logs;
    BrokerFixture f([](service::Server& s) { s.MaxHeldBytes = kTotal; });
    const size_t before = ResidentBytes();
    std::vector<std::unique_ptr<Raw>> clients;
    std::vector<std::thread> hosts;
    std::vector<std::vector<std::unique_ptr<Raw>>> of(kHosts);
    for (int h = 0; h < kHosts; ++h)
      hosts.emplace_back([&, h] {
        for (int k = 0; k < kEach; ++k) {
          of[h].push_back(From(FillingHost(h), f.port));
          store.fill(*of[h].back(), "h" + std::to_string(h) + "c" + std::to_string(k));
        }
      });
    for (auto& t : hosts) t.join();
    std::vector<int> fds;
    for (auto& host : of)
      for (auto& c : host) fds.push_back(c->sock->Fd());
    std::unique_ptr<Drainer> drainer;
    if (store.drain) drainer = std::make_unique<Drainer>(fds);
    if (store.feed_qos >= 0) {
      auto pub = From("127.0.6.1", f.port);
      pub->Connect("feeder");
      const std::string payload(50000, 'f');
      for (int k = 0; k < 200; ++k) {
        pub->Send(Publish("feed", payload, store.feed_qos, static_cast<uint16_t>(k + 1)));
        if (store.feed_qos == 1) {
          EXPECT_EQ(pub->Read(4, std::chrono::seconds(10)).size(), 4u) << k;
        }
      }
      pub->Send(B({0xC0, 0x00}));
      EXPECT_EQ(pub->Read(2, std::chrono::seconds(20)), B({0xD0, 0x00}));
    }
    EXPECT_TRUE(logs.WaitFor(store.refusal, std::chrono::seconds(20)));
    const size_t grown = ResidentBytes() - before;
    RecordProperty(std::string(store.name) + " MiB", static_cast<int>(grown >> 20));
    if (testkit::ResidentMemoryIsMeasurable()) {
      EXPECT_LE(grown, kTotal + kOverhead) << grown;
    }
    NewcomersAreServed(f);
  }
}

}  // namespace
}  // namespace vdr::broker::testing
