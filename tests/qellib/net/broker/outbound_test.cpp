// Each subscriber's own bounded outbound queue, over loopback sockets: stuck subscribers
// hold up neither the publisher nor a fast subscriber, a paused QoS 1 subscriber gets every
// message, and one past the bound gets the drop lines with their count.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>

#include "tests/qellib/net/broker/broker_testkit.h"
#include "tests/support/testsupport.h"

namespace vdr::broker::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds on waits for a lot of the broker's own work: ThreadSanitizer runs it several times
// slower, AddressSanitizer about twice.
#if defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 5;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 2;
#else
constexpr int kSlowdown = 1;
#endif

// One PUBLISH as a subscriber reads it: the fixed header, then the rest.
struct Got {
  uint8_t head = 0;
  Bytes body;
};
std::optional<Got> ReadPublish(Raw& c, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto h = c.Read(1, limit);
  if (h.empty()) return std::nullopt;
  size_t len = 0;
  for (int shift = 0;; shift += 7) {
    auto b = c.Read(1, limit);
    if (b.empty()) return std::nullopt;
    len |= static_cast<size_t>(b[0] & 0x7F) << shift;
    if (!(b[0] & 0x80)) break;
  }
  auto body = c.Read(len, limit);
  if (body.size() != len) return std::nullopt;
  return Got{h[0], std::move(body)};
}

// The packet identifier of a QoS 1 PUBLISH on a one-byte topic.
uint16_t IdOf(const Got& g) { return static_cast<uint16_t>(g.body[3] << 8 | g.body[4]); }

Bytes Puback(uint16_t id) { return B({0x40, 0x02, id >> 8, id & 0xFF}); }

TEST(BrokerOutbound, StuckSubscribersHoldUpNeitherThePublisherNorAFastSubscriber) {
  testkit::LogCapture logs;
  BrokerFixture f([](service::Server& s) { s.MaxQueuedBytes = 1 << 20; });
  std::vector<std::unique_ptr<Raw>> stuck;  // subscribe, then never read again
  for (int k = 0; k < 10; ++k) {
    stuck.push_back(std::make_unique<Raw>(f.port));
    stuck.back()->Connect("stuck" + std::to_string(k));
    stuck.back()->Subscribe("t", 0);
  }
  Raw fast(f.port);
  fast.Connect("fast");
  fast.Subscribe("t", 0);

  // Far more than a stuck subscriber's socket, ring and bound take: 1,000 × 10 KB.
  constexpr int kCount = 1000;
  const std::string payload(10000, 'x');
  std::atomic<int> received{0};
  Clock::duration widest_gap{};
  std::thread reader([&] {
    auto last = Clock::now();
    for (int k = 0; k < kCount; ++k) {
      auto g = ReadPublish(fast);
      if (!g) break;
      auto now = Clock::now();
      if (k > 0) widest_gap = std::max(widest_gap, now - last);
      last = now;
      ++received;
    }
  });
  Raw pub(f.port);
  pub.Connect("pub");
  Clock::duration slowest_ack{};
  for (int k = 0; k < kCount; ++k) {
    const auto id = static_cast<uint16_t>(k + 1);
    auto sent = Clock::now();
    pub.Send(Publish("t", payload, 1, id));
    ASSERT_EQ(pub.Read(4), Puback(id)) << "publication " << k;
    slowest_ack = std::max(slowest_ack, Clock::now() - sent);
  }
  reader.join();
  EXPECT_EQ(received.load(), kCount);
  // A stuck subscriber that held the publisher up would stop it for as long as it stays
  // stuck; the bounds leave room for a loaded machine's scheduling (the latency itself is
  // measured by the broker bench, BM_LatencyBesideStuck).
  EXPECT_LT(widest_gap, std::chrono::milliseconds(500));
  EXPECT_LT(slowest_ack, std::chrono::milliseconds(500));
  // Every stuck subscriber fell past its bound and says so once.
  EXPECT_TRUE(logs.WaitForCount("待发消息已满(1000条/1048576字节) 丢弃新消息", 10));
  EXPECT_EQ(logs.Count("待发消息已满"), 10);
  EXPECT_TRUE(logs.Contains("/stuck0 待发消息已满"));
}

TEST(BrokerOutbound, PausedQos1SubscriberGetsEveryMessage) {
  BrokerFixture f;
  Raw sub(f.port);
  sub.Connect("slow");
  sub.Subscribe("t", 1);
  Raw pub(f.port);
  pub.Connect("pub");
  // 300 × 10 KB while the subscriber reads nothing for a second.
  const std::string payload(10000, 'y');
  std::thread publisher([&] {
    for (int k = 0; k < 300; ++k) {
      const auto id = static_cast<uint16_t>(k + 1);
      pub.Send(Publish("t", payload + std::to_string(k), 1, id));
      EXPECT_EQ(pub.Read(4), Puback(id));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::set<std::string> got;
  for (int k = 0; k < 300; ++k) {
    auto g = ReadPublish(sub);
    ASSERT_TRUE(g) << "after " << got.size() << " messages";
    EXPECT_EQ(g->head, 0x32);
    got.insert(std::string(g->body.begin() + 5 + 10000, g->body.end()));
    sub.Send(Puback(IdOf(*g)));
  }
  publisher.join();
  EXPECT_EQ(got.size(), 300u);
}

// A full retained store, many times a client's ring and its queue's bounds: 10,000 QoS 1
// messages of 1,200 bytes on "r/<k>".
void FillRetained(int port) {
  Raw pub(port);
  pub.Connect("filler");
  std::thread acks([&] { EXPECT_EQ(pub.Read(4 * 10000, std::chrono::seconds(30)).size(), 4u * 10000); });
  Bytes batch;
  for (int k = 0; k < 10000; ++k) {
    auto p = Publish("r/" + std::to_string(k), std::string(1200, 'r'), 1, static_cast<uint16_t>(k + 1), true);
    batch.insert(batch.end(), p.begin(), p.end());
    if (batch.size() > 65536 || k == 9999) pub.Send(batch), batch.clear();
  }
  acks.join();
}

TEST(BrokerOutbound, WholeRetainedStoreFollowsTheSubackOfAWildcardSubscriber) {
  testkit::LogCapture logs;
  BrokerFixture f;
  FillRetained(f.port);
  Raw sub(f.port);
  sub.Connect("all");
  sub.Send(SubscribePacket("#", 1));
  auto suback = ReadPublish(sub);
  ASSERT_TRUE(suback);
  EXPECT_EQ(suback->head, 0x90);  // before any retained copy
  EXPECT_EQ(suback->body, B({0x00, 0x01, 0x01}));
  std::set<std::string> topics;
  for (int k = 0; k < 10000; ++k) {
    auto g = ReadPublish(sub);
    ASSERT_TRUE(g) << "after " << topics.size() << " retained messages";
    ASSERT_EQ(g->head, 0x33);
    const size_t len = static_cast<size_t>(g->body[0] << 8 | g->body[1]);
    topics.insert(std::string(g->body.begin() + 2, g->body.begin() + 2 + static_cast<long>(len)));
    sub.Send(Puback(static_cast<uint16_t>(g->body[2 + len] << 8 | g->body[3 + len])));
  }
  EXPECT_EQ(topics.size(), 10000u);
  sub.Send(B({0xC0, 0x00}));
  EXPECT_EQ(sub.Read(2), B({0xD0, 0x00}));
  EXPECT_FALSE(logs.Contains("待发消息已满"));
}

// A QoS 1 subscriber that reads and acknowledges as fast as it can, fed 100,000 messages by
// one publisher at 20,000 a second, then by fifty at 400 a second each: nothing is dropped
// (a rate a reading subscriber keeps up with on a loaded machine too; under a sanitizer
// fewer and slower, a fifth of them under ThreadSanitizer, where over the whole run its
// slowed sender can go a second without a write, which counts the subscriber as stuck). Publishers writing faster
// than the subscriber can read would outrun it: a publisher is held back at most 100 ms a
// second, so past its bound the subscriber loses its own copies.
TEST(BrokerOutbound, ReadingQos1SubscriberGetsEveryMessageAtFullSpeed) {
  testkit::LogCapture logs;
  // A window as large as the bound: with 20 in flight the round trips, not the broker, set
  // the pace of one subscriber.
  BrokerFixture f([](service::Server& s) { s.MaxInflightMessages = 1000; });
  constexpr int kCount = 100000 / kSlowdown;
  for (int publishers : {1, 50}) {
    Raw sub(f.port);
    sub.Connect("reader" + std::to_string(publishers));
    sub.Subscribe("t", 1);
    std::vector<std::unique_ptr<Raw>> pubs;
    std::vector<std::thread> threads;
    const int each = kCount / publishers;
    for (int p = 0; p < publishers; ++p) {
      pubs.push_back(std::make_unique<Raw>(f.port));
      auto& pub = *pubs.back();
      pub.Connect("writer" + std::to_string(publishers) + "x" + std::to_string(p));
      threads.emplace_back(
          [&pub, each] { EXPECT_EQ(pub.Read(4 * each, std::chrono::seconds(20 * kSlowdown)).size(), 4u * each); });
      threads.emplace_back([&pub, each, publishers, first = p * each] {
        Bytes batch;
        for (int m = 0; m < each; ++m) {
          std::string payload(60, 'p');
          const int k = first + m;
          std::memcpy(payload.data(), &k, sizeof k);
          auto pkt = Publish("t", payload, 1, static_cast<uint16_t>(m % 65000 + 1));
          batch.insert(batch.end(), pkt.begin(), pkt.end());
          if (batch.size() > 8192 || m + 1 == each) pub.Send(batch), batch.clear();
          if (publishers > 1 && m % 20 == 19) {  // 400 a second each (less under a sanitizer)
            pub.Send(batch), batch.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(50 * kSlowdown));
          } else if (publishers == 1 && m % 400 == 399) {  // 20,000 a second (less under a sanitizer)
            pub.Send(batch), batch.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * kSlowdown));
          }
        }
      });
    }
    // Every PUBLISH is 2 + 3 + 2 + 60 bytes: the number k, its identifier acknowledged.
    std::vector<bool> seen(kCount);
    int got = 0;
    Bytes buf(1 << 16), ack;
    size_t have = 0;
    sub.sock->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(20 * kSlowdown));
    while (got < kCount) {
      auto r = sub.sock->Read(buf.data() + have, buf.size() - have);
      if (!r.ok()) break;
      have += r.value();
      size_t pos = 0;
      for (; have - pos >= 67; pos += 67, ++got) {
        ASSERT_EQ(buf[pos], 0x32);
        int k;
        std::memcpy(&k, &buf[pos + 7], sizeof k);
        ASSERT_TRUE(k >= 0 && k < kCount && !seen[static_cast<size_t>(k)]);
        seen[static_cast<size_t>(k)] = true;
        ack.insert(ack.end(), {0x40, 0x02, buf[pos + 5], buf[pos + 6]});
      }
      std::memmove(buf.data(), buf.data() + pos, have - pos);
      have -= pos;
      sub.Send(ack);
      ack.clear();
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(got, kCount) << publishers << " publishers";
  }
  EXPECT_FALSE(logs.Contains("待发消息已满"));
}

// A subscriber that reads every byte and acknowledges nothing, beside a QoS 1 publisher at
// 500 messages a second for 3 s: it paces nobody once its window is full, so the publisher
// keeps at least 90 % of its rate and a subscriber that acknowledges gets each message within
// 50 ms at the 99th percentile (generous here; the bench measures the speed).
TEST(BrokerOutbound, ReaderThatNeverAcknowledgesSlowsNoPublisher) {
  testkit::LogCapture logs;
  BrokerFixture f;
  Raw taker(f.port);
  taker.Connect("taker");
  taker.Subscribe("t", 1);
  Raw good(f.port);
  good.Connect("good");
  good.Subscribe("t", 1);
  Raw pub(f.port);
  pub.Connect("pub");
  std::atomic<bool> stop{false};
  std::thread drain([&] {  // takes every byte, acknowledges nothing
    std::vector<uint8_t> buf(1 << 16);
    while (!stop.load())
      if (::recv(taker.sock->Fd(), buf.data(), buf.size(), MSG_DONTWAIT) <= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  constexpr int kRate = 500, kCount = 3 * kRate / kSlowdown;
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  auto nanos = [t0] { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count(); };
  std::thread acks([&] { EXPECT_EQ(pub.Read(4 * kCount, std::chrono::seconds(30)).size(), 4u * kCount); });
  std::thread sender([&] {
    for (int k = 0; k < kCount; ++k) {
      std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000000 / kRate * k));
      int64_t sent = nanos();
      std::string payload(sizeof sent, '\0');
      std::memcpy(payload.data(), &sent, sizeof sent);
      pub.Send(Publish("t", payload, 1, static_cast<uint16_t>(k + 1)));
    }
  });
  std::vector<int64_t> latency;
  for (int k = 0; k < kCount; ++k) {
    auto g = ReadPublish(good);
    ASSERT_TRUE(g) << k;
    int64_t sent;
    std::memcpy(&sent, g->body.data() + 5, sizeof sent);  // topic "t", identifier, payload
    latency.push_back(nanos() - sent);
    good.Send(Puback(IdOf(*g)));
  }
  sender.join();
  acks.join();
  const double seconds = static_cast<double>(nanos()) / 1e9;
  stop.store(true);
  drain.join();
  std::sort(latency.begin(), latency.end());
  const int64_t p99 = latency[latency.size() * 99 / 100];
  const double rate = kCount / seconds;
  RecordProperty("publisher_rate", static_cast<int>(rate));
  RecordProperty("p99_us", static_cast<int>(p99 / 1000));
  EXPECT_GE(rate, 0.9 * kRate / kSlowdown) << seconds << " s";
  EXPECT_LT(p99, 50'000'000 * kSlowdown) << p99 << " ns";
  // It loses its own copies past its window and bound (fewer are sent under a sanitizer).
  if (kCount > 1000 + 20) {
    EXPECT_TRUE(logs.WaitFor("/taker 待发消息已满"));
  }
}

TEST(BrokerOutbound, SubscriberPastTheBoundGetsTheDropLinesWithTheCount) {
  testkit::LogCapture logs;
  BrokerFixture f([](service::Server& s) {
    s.MaxQueuedMessages = 50;
    s.MaxInflightMessages = 50;  // all of them sent at once
  });
  Raw sub(f.port);
  sub.Connect("behind");
  sub.Subscribe("t", 1);
  Raw pub(f.port);
  pub.Connect("pub");
  // 80 publications; the subscriber reads them but acknowledges none: 50 held, 30 dropped.
  for (int k = 0; k < 80; ++k) {
    pub.Send(Publish("t", std::to_string(k), 1, static_cast<uint16_t>(k + 1)));
    ASSERT_EQ(pub.Read(4), Puback(static_cast<uint16_t>(k + 1)));
  }
  std::vector<uint16_t> ids;
  for (int k = 0; k < 50; ++k) {
    auto g = ReadPublish(sub);
    ASSERT_TRUE(g);
    ids.push_back(IdOf(*g));
  }
  EXPECT_FALSE(ReadPublish(sub, std::chrono::milliseconds(300)));  // nothing past the bound
  EXPECT_TRUE(logs.WaitFor("/behind 待发消息已满(50条/8388608字节) 丢弃新消息"));
  EXPECT_FALSE(logs.Contains("待发消息恢复"));
  // Acknowledged, it is back under half the bound: the next delivery ends the episode.
  for (auto id : ids) sub.Send(Puback(id));
  sub.Send(B({0xC0, 0x00}));  // its packets are processed in order: PINGRESP after the PUBACKs
  ASSERT_EQ(sub.Read(2), B({0xD0, 0x00}));
  pub.Send(Publish("t", "after", 0));
  EXPECT_TRUE(ReadPublish(sub));
  EXPECT_TRUE(logs.WaitFor("/behind 待发消息恢复 共丢弃30条消息"));
  EXPECT_EQ(logs.Count("待发消息已满"), 1);
}

TEST(BrokerOutbound, SubscriberOverTheBoundPastItsKeepAliveIsEnded) {
  testkit::LogCapture logs;
  BrokerFixture f([](service::Server& s) { s.MaxQueuedMessages = 5; });
  Raw sub(f.port);
  sub.Connect("neveracks", true, 0, 1);  // keep-alive 1 s
  sub.Subscribe("t", 1);
  Raw pub(f.port);
  pub.Connect("pub");
  bool closed = false;
  for (int k = 0; k < 60 && !closed; ++k) {
    pub.Send(Publish("t", std::to_string(k), 1, static_cast<uint16_t>(k + 1)));
    ASSERT_EQ(pub.Read(4), Puback(static_cast<uint16_t>(k + 1)));
    sub.Send(B({0xC0, 0x00}));  // alive, but it never acknowledges
    closed = sub.ClosedWithin(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(logs.WaitFor("/neveracks 待发消息超限"));
  EXPECT_TRUE(logs.Contains("秒 关闭连接"));
  EXPECT_TRUE(logs.WaitFor("/neveracks 待发消息恢复 共丢弃"));
}

// The keep-alive is 3 s, not 1, and the client's receive buffer is left as it is: the reply
// wait and the keep-alive are both 1.5 keep-alives, and a client whose tiny receive buffer
// is full can have its own sending held back by TCP for seconds, which ends it as silent.
TEST(BrokerOutbound, ClientThatReadsNoReplyIsEndedAfterItsKeepAlive) {
  testkit::LogCapture logs;
  BrokerFixture f([](service::Server& s) { s.MaxQueuedMessages = 10; });
  Raw c(f.port);
  c.Connect("deaf", true, 0, 3);
  // Pings far past its socket, its ring and its queue, none of the answers read, until the
  // broker ends it: the client never falls silent, so only its unread replies can end it.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const Bytes pings = [] {
      Bytes b;
      for (int k = 0; k < 1 << 19; ++k) b.insert(b.end(), {0xC0, 0x00});
      return b;
    }();
    while (!stop.load())
      if (!c.sock->WriteAll(pings.data(), pings.size()).ok()) break;
  });
  // The broker answers pings until the client's receive buffer (grown by the system to some
  // megabytes) and its own are full: millions of them.
  EXPECT_TRUE(logs.WaitFor("/deaf 不读取回复4秒 关闭连接", std::chrono::seconds(60 * kSlowdown)));
  stop = true;
  c.sock->Close();
  writer.join();
  EXPECT_TRUE(Eventually([&] { return f.server.GetClients().empty(); }));
}

TEST(BrokerOutbound, Qos2PublisherPastItsBoundIsEndedWithTheReason) {
  testkit::LogCapture logs;
  BrokerFixture f;
  Raw c(f.port);
  c.Connect("norel");
  // 100 KB QoS 2 publications never released: the eleventh passes 1 MiB.
  const std::string payload(100000, 'q');
  bool closed = false;
  for (int k = 0; k < 20 && !closed; ++k) {
    const auto id = static_cast<uint16_t>(k + 1);
    (void)c.sock->WriteAll(Publish("t", payload, 2, id).data(), Publish("t", payload, 2, id).size());
    closed = c.Read(4, std::chrono::seconds(5)) != B({0x50, 0x02, id >> 8, id & 0xFF});
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(logs.WaitFor("/norel 关闭连接: ack/insert: more than 1048576 bytes of messages waiting for acknowledgement"));
}

}  // namespace
}  // namespace vdr::broker::testing
