// The broker over loopback sockets: byte-exact exchanges with raw clients.
#include <gtest/gtest.h>

#include "tests/qellib/net/broker/broker_testkit.h"

namespace vdr::broker::testing {
namespace {

TEST(Broker, ConnectsAnEmptyClientIdAsInternalClient) {
  BrokerFixture f;
  Raw c(f.port);
  c.Send(B({0x10, 0x0C, 0x00, 0x04, 0x4D, 0x51, 0x54, 0x54, 0x04, 0x02, 0x00, 0x3C, 0x00, 0x00}));
  EXPECT_EQ(c.Read(4), B({0x20, 0x02, 0x00, 0x00}));
  ASSERT_TRUE(Eventually([&] { return f.server.GetClients().size() == 1; }));
  auto clients = f.server.GetClients();
  EXPECT_EQ(clients[0].ClientID, "internalclient1");
  EXPECT_EQ(clients[0].IP, "127.0.0.1");
  EXPECT_FALSE(clients[0].Port.empty());
}

TEST(Broker, RefusalsBeforeRegistration) {
  BrokerFixture f;
  {  // a hyphen at level 4
    Raw c(f.port);
    c.Send(B({0x10, 0x0F, 0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0, 60, 0, 3, 'a', '-', 'b'}));
    EXPECT_EQ(c.Read(4), B({0x20, 0x02, 0x00, 0x02}));
    EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(2)));
  }
  {  // unsupported level
    Raw c(f.port);
    c.Send(B({0x10, 0x0C, 0, 4, 'M', 'Q', 'T', 'T', 5, 2, 0, 60, 0, 0}));
    EXPECT_EQ(c.Read(4), B({0x20, 0x02, 0x00, 0x01}));
  }
  {  // user name without password: closed without CONNACK
    Raw c(f.port);
    c.Send(B({0x10, 0x0F, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x82, 0, 60, 0, 0, 0, 1, 'u'}));
    EXPECT_TRUE(c.Read(4).empty());
  }
  {  // bytes after the last field of the payload: closed without CONNACK
    Raw c(f.port);
    c.Send(B({0x10, 0x0F, 0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0, 60, 0, 1, 'a', 'x', 'y'}));
    EXPECT_TRUE(c.Read(4).empty());
  }
  {  // a CONNECT announcing more than 262,144 bytes is closed unread
    Raw c(f.port);
    c.Send(B({0x10, 0xFF, 0xFF, 0x7F}));
    EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(1)));
  }
  {  // a fourth length byte with its continuation bit
    Raw c(f.port);
    c.Send(B({0x10, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(1)));
  }
  EXPECT_TRUE(f.server.GetClients().empty());
}

TEST(Broker, SilentSocketIsClosedAfterTheConnectTimeout) {
  BrokerFixture f;
  Raw c(f.port);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(5)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1900));
}

TEST(Broker, ResumedSessionKeepsItsSubscriptions) {
  BrokerFixture f;
  {
    Raw c(f.port);
    c.Connect("keeper", false);
    c.Subscribe("a/b", 0);
    c.Send(B({0xE0, 0x00}));
    EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(2)));
  }
  Raw c(f.port);
  c.Connect("keeper", false, 1);
  c.Send(B({0xC0, 0x00}));  // its subscriptions are back once its processor answers
  EXPECT_EQ(c.Read(2), B({0xD0, 0x00}));
  Raw p(f.port);
  p.Connect("pub");
  p.Send(Publish("a/b", "x"));
  EXPECT_EQ(c.Read(8), B({0x30, 0x06, 0x00, 0x03, 'a', '/', 'b', 'x'}));
}

TEST(Broker, RefusedFilterGets0x80AndTheOthersAreSubscribed) {
  BrokerFixture f;
  Raw c(f.port);
  c.Connect("s");
  c.Send(B({0x82, 0x0E, 0x00, 0x01, 0x00, 0x01, 0x61, 0x00, 0x00, 0x05, 0x61, 0x2F, 0x23, 0x2F, 0x62, 0x01}));
  EXPECT_EQ(c.Read(6), B({0x90, 0x04, 0x00, 0x01, 0x00, 0x80}));
  Raw p(f.port);
  p.Connect("p");
  p.Send(Publish("a", "1"));
  EXPECT_EQ(c.Read(6), B({0x30, 0x04, 0x00, 0x01, 'a', '1'}));
}

TEST(Broker, EmptyFilterEndsTheConnection) {
  BrokerFixture f;
  // An empty filter alone, and after "a".
  for (const auto& bad : {B({0x82, 5, 0, 1, 0, 0, 0}), B({0x82, 9, 0, 1, 0, 1, 'a', 0, 0, 0, 0})}) {
    Raw c(f.port);
    c.Connect("empty");
    c.Send(bad);
    EXPECT_TRUE(c.Read(5).empty());  // no SUBACK
    EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(2)));
  }
}

// The processor lets the loop's other connections run every 128 packets of a burst: a burst
// past that still has every reply at once, and its end (the client leaving, or a packet of a
// reserved type) lets the connection go at once, not when its keep-alive runs out.
TEST(Broker, PingBurstPastAProcessorTurnIsAnsweredAndItsEndReleasesTheConnection) {
  BrokerFixture f;
  struct Case {
    const char* name;
    Bytes tail;  // after the PINGREQs; none: the client leaves once answered
  };
  const Case cases[] = {{"client leaves", {}}, {"reserved type 0", B({0x00, 0x00})}, {"reserved type 15", B({0xF0, 0x00})}};
  for (const auto& c : cases) {
    for (int n : {128, 300}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " PINGREQs");
      Bytes burst, replies;
      for (int k = 0; k < n; ++k) {
        burst.insert(burst.end(), {0xC0, 0x00});
        replies.insert(replies.end(), {0xD0, 0x00});
      }
      burst.insert(burst.end(), c.tail.begin(), c.tail.end());
      {
        Raw client(f.port);
        client.Connect("burst");
        client.Send(burst);
        EXPECT_EQ(client.Read(replies.size(), std::chrono::seconds(10)), replies);
        if (!c.tail.empty()) {
          EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(10)));
        }
      }
      // Well inside the client's keep-alive window of 90 s.
      EXPECT_TRUE(Eventually([&] { return f.server.GetClients().empty(); }, std::chrono::seconds(5)));
    }
  }
}

TEST(Broker, QoS1PublicationReachesAQoS0SubscriberAtQoS0) {
  BrokerFixture f;
  Raw s(f.port);
  s.Connect("s");
  s.Subscribe("a/#", 0);
  Raw p(f.port);
  p.Connect("p");
  p.Send(B({0x32, 0x09, 0x00, 0x03, 0x61, 0x2F, 0x62, 0x00, 0x07, 0x68, 0x69}));
  EXPECT_EQ(p.Read(4), B({0x40, 0x02, 0x00, 0x07}));
  EXPECT_EQ(s.Read(9), B({0x30, 0x07, 0x00, 0x03, 0x61, 0x2F, 0x62, 0x68, 0x69}));
  p.Send(Publish("a", "top"));  // a/# covers a
  EXPECT_EQ(s.Read(8), B({0x30, 0x06, 0x00, 0x01, 'a', 't', 'o', 'p'}));
  p.Send(Publish("a/e", ""));  // a client's empty payload is forwarded
  EXPECT_EQ(s.Read(7), B({0x30, 0x05, 0x00, 0x03, 'a', '/', 'e'}));
}

TEST(Broker, TwoPublishersWithOneIdentifierReachAQoS1SubscriberUnderTwo) {
  BrokerFixture f;
  Raw s(f.port);
  s.Connect("s");
  s.Subscribe("t", 1);
  Raw p1(f.port), p2(f.port);
  p1.Connect("p1");
  p2.Connect("p2");
  p1.Send(Publish("t", "1", 1, 7));
  EXPECT_EQ(p1.Read(4), B({0x40, 0x02, 0x00, 0x07}));
  p2.Send(Publish("t", "2", 1, 7));
  EXPECT_EQ(p2.Read(4), B({0x40, 0x02, 0x00, 0x07}));
  auto m1 = s.Read(8), m2 = s.Read(8);
  ASSERT_EQ(m1.size(), 8u);
  ASSERT_EQ(m2.size(), 8u);
  EXPECT_EQ(m1[0], 0x32);
  uint16_t id1 = static_cast<uint16_t>(m1[5] << 8 | m1[6]), id2 = static_cast<uint16_t>(m2[5] << 8 | m2[6]);
  EXPECT_NE(id1, 0);
  EXPECT_NE(id2, 0);
  EXPECT_NE(id1, id2);
  s.Send(B({0x40, 0x02, id2 >> 8, id2 & 0xFF}));
  s.Send(B({0x40, 0x02, id1 >> 8, id1 & 0xFF}));
  // Both completed: the identifiers are free again and deliveries go on.
  p1.Send(Publish("t", "3", 1, 8));
  EXPECT_EQ(p1.Read(4), B({0x40, 0x02, 0x00, 0x08}));
  auto m3 = s.Read(8);
  ASSERT_EQ(m3.size(), 8u);
  EXPECT_EQ(m3[7], '3');
}

TEST(Broker, QoS2IsDeliveredAfterPubrel) {
  BrokerFixture f;
  Raw s(f.port);
  s.Connect("s");
  s.Subscribe("q", 2);
  Raw p(f.port);
  p.Connect("p");
  p.Send(Publish("q", "v", 2, 7));
  EXPECT_EQ(p.Read(4), B({0x50, 0x02, 0x00, 0x07}));
  EXPECT_TRUE(s.Read(1, std::chrono::milliseconds(300)).empty());
  p.Send(B({0x62, 0x02, 0x00, 0x07}));
  EXPECT_EQ(p.Read(4), B({0x70, 0x02, 0x00, 0x07}));
  auto m = s.Read(8);
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m[0], 0x34);
  EXPECT_EQ(m[7], 'v');
  // The subscriber's side of QoS 2: PUBREC → PUBREL, PUBCOMP.
  s.Send(B({0x50, 0x02, m[5], m[6]}));
  EXPECT_EQ(s.Read(4), B({0x62, 0x02, m[5], m[6]}));
  s.Send(B({0x70, 0x02, m[5], m[6]}));
}

TEST(Broker, RetainedMessageFollowsTheSuback) {
  BrokerFixture f;
  Raw p(f.port);
  p.Connect("p");
  p.Send(Publish("r/1", "kept", 0, 0, true));
  p.Send(B({0xC0, 0x00}));  // the PINGRESP says the publication before it was handled
  EXPECT_EQ(p.Read(2), B({0xD0, 0x00}));
  Raw live(f.port);
  live.Connect("live");
  live.Subscribe("r/#", 0);
  EXPECT_EQ(live.Read(11), B({0x31, 0x09, 0x00, 0x03, 'r', '/', '1', 'k', 'e', 'p', 't'}));
  p.Send(Publish("r/1", "now", 0, 0, true));
  p.Send(B({0xC0, 0x00}));
  EXPECT_EQ(p.Read(2), B({0xD0, 0x00}));
  EXPECT_EQ(live.Read(10), B({0x30, 0x08, 0x00, 0x03, 'r', '/', '1', 'n', 'o', 'w'}));  // RETAIN clear
  Raw s(f.port);
  s.Connect("s");
  s.Subscribe("r/#", 0);  // SUBACK first (checked inside), then the retained copy
  EXPECT_EQ(s.Read(10), B({0x31, 0x08, 0x00, 0x03, 'r', '/', '1', 'n', 'o', 'w'}));
}

TEST(Broker, WillOnLostSocketNotOnDisconnect) {
  BrokerFixture f;
  Raw s(f.port);
  s.Connect("s");
  s.Subscribe("w", 0);
  auto will_connect = [&](const std::string& id) {
    Bytes body = Cat(B({0, 4, 'M', 'Q', 'T', 'T', 4, 0x06, 0, 60, 0, static_cast<int>(id.size())}), id);
    body = Cat(Cat(B({}), std::string()), "");
    Bytes b2 = Cat(B({0, 4, 'M', 'Q', 'T', 'T', 4, 0x06, 0, 60, 0, static_cast<int>(id.size())}), id);
    b2 = Cat(B({}), std::string(b2.begin(), b2.end()) + std::string("\0\x01w\0\x03" "bye", 8));
    Bytes pkt = B({0x10, static_cast<int>(b2.size())});
    pkt.insert(pkt.end(), b2.begin(), b2.end());
    return pkt;
  };
  {
    Raw c(f.port);
    c.Send(will_connect("quiet"));
    EXPECT_EQ(c.Read(4), B({0x20, 0x02, 0x00, 0x00}));
    c.Send(B({0xE0, 0x00}));
    EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(2)));
  }
  EXPECT_TRUE(s.Read(1, std::chrono::milliseconds(300)).empty());
  {
    Raw c(f.port);
    c.Send(will_connect("loud"));
    EXPECT_EQ(c.Read(4), B({0x20, 0x02, 0x00, 0x00}));
    c.sock->Close();
  }
  EXPECT_EQ(s.Read(8), B({0x30, 0x06, 0x00, 0x01, 'w', 'b', 'y', 'e'}));
}

TEST(Broker, OversizePublishEndsOnlyItsSender) {
  BrokerFixture f;
  Raw s(f.port);
  s.Connect("s");
  s.Subscribe("big", 0);
  Raw p(f.port);
  p.Connect("p");
  p.Send(Publish("big", std::string(300000, 'x')));
  EXPECT_TRUE(p.ClosedWithin(std::chrono::seconds(3)));
  Raw q(f.port);
  q.Connect("q");
  q.Send(Publish("big", "ok"));
  EXPECT_EQ(s.Read(9), B({0x30, 0x07, 0x00, 0x03, 'b', 'i', 'g', 'o', 'k'}));
}

TEST(Broker, InProcessPublishAndClose) {
  BrokerFixture f;
  Raw s(f.port);
  s.Connect("s");
  s.Subscribe("usbcan/service/msg", 0);
  message::PublishMessage m;
  ASSERT_TRUE(m.SetTopic("usbcan/service/msg").ok());
  m.SetPayload("hi");
  ASSERT_TRUE(f.server.Publish(m).ok());
  auto got = s.Read(24);
  ASSERT_EQ(got.size(), 24u);
  EXPECT_EQ(std::string(got.end() - 2, got.end()), "hi");
  message::PublishMessage bad;
  ASSERT_TRUE(bad.SetTopic("$SYS/x").ok());
  bad.SetPayload("x");
  EXPECT_EQ(f.server.Publish(bad).ErrorText(), "memtopics/nextTopicLevel: Cannot publish to $ topics");
  f.server.Close();
  EXPECT_TRUE(s.ClosedWithin(std::chrono::seconds(2)));
  EXPECT_TRUE(f.server.GetClients().empty());
  EXPECT_TRUE(f.server.Publish(m).ok());  // nothing to deliver to, no failure
}

TEST(Broker, SubscriberThatStopsReadingIsDroppedAndPublishReturns) {
  BrokerFixture f;
  Raw s(f.port);
  s.Connect("slow", true, 0, 1);  // past its bound its copies are dropped; silent 1.5 s, it is ended
  s.Subscribe("flood", 0);
  int rcv = 4096;
  ::setsockopt(s.sock->Fd(), SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  message::PublishMessage m;
  ASSERT_TRUE(m.SetTopic("flood").ok());
  m.SetPayload(std::string(100000, 'z'));
  auto t0 = std::chrono::steady_clock::now();
  for (int k = 0; k < 200 && !f.server.GetClients().empty(); ++k) ASSERT_TRUE(f.server.Publish(m).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_TRUE(Eventually([&] { return f.server.GetClients().empty(); }));
}

// The settings hold for a Publish that comes before the server listens, as one from another
// thread may at start-up.
TEST(Broker, PublishBeforeListeningUsesTheSettings) {
  service::Server server;
  server.SessionsProvider = "redis";
  message::PublishMessage m;
  ASSERT_TRUE(m.SetTopic("a").ok());
  EXPECT_EQ(server.Publish(m).ErrorText(), "session: unknown provider \"redis\"");
}

}  // namespace
}  // namespace vdr::broker::testing
