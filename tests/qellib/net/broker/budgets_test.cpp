// What one client may make the broker hold, and the string and packet rules of MQTT 3.1.1,
// over loopback sockets: long client identifiers, deep filters and topics, the subscription
// budget, the retained store's bound, ill-formed strings and packets.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "qellib/net/broker/budgets.h"
#include "tests/qellib/net/broker/broker_testkit.h"
#include "tests/support/testsupport.h"

namespace vdr::broker::testing {
namespace {

Bytes LP(const std::string& s) { return Cat(B({static_cast<int>(s.size() >> 8), static_cast<int>(s.size() & 0xFF)}), s); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A level-4 CONNECT with keep-alive 60 and, when given, a will on that topic.
Bytes ConnectPacket(const std::string& id, const std::optional<std::string>& will = std::nullopt, bool clean = true) {
  const int flags = (clean ? 0x02 : 0) | (will ? 0x04 : 0);
  Bytes body = Join({LP("MQTT"), B({4, flags, 0, 60}), LP(id)});
  if (will) body = Join({body, LP(*will), LP("gone")});
  return Packet(0x10, body);
}

// "l0/l1/.../l<n-1>": n levels.
std::string Levels(int n) {
  std::string t = "l0";
  for (int k = 1; k < n; ++k) t += "/l" + std::to_string(k);
  return t;
}

Bytes SubscribeMany(const std::vector<std::string>& filters, uint16_t id = 1) {
  Bytes body = B({id >> 8, id & 0xFF});
  for (const auto& f : filters) body = Join({body, LP(f), B({0})});
  return Packet(0x82, body);
}

Bytes UnsubscribeMany(const std::vector<std::string>& filters, uint16_t id = 2) {
  Bytes body = B({id >> 8, id & 0xFF});
  for (const auto& f : filters) body = Join({body, LP(f)});
  return Packet(0xA2, body);
}

// The SUBACK of packet identifier `id` for these codes.
Bytes Suback(const Bytes& codes, uint16_t id = 1) { return Packet(0x90, Join({B({id >> 8, id & 0xFF}), codes})); }

void ExpectServing(BrokerFixture& f) {
  Raw c(f.port);
  c.Connect("fresh");
  c.Subscribe("ok", 0);
  c.Send(Publish("ok", "1"));
  EXPECT_EQ(c.Read(7), Publish("ok", "1"));
}

TEST(BrokerBudgets, ClientIdPast256BytesIsRefusedWithConnack2) {
  testkit::LogCapture logs;
  BrokerFixture f;
  for (int k = 0; k < 3; ++k) {
    Raw c(f.port);
    c.Send(ConnectPacket(std::string(300, 'x')));
    EXPECT_EQ(c.Read(4), B({0x20, 0x02, 0x00, 0x02}));
    EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(5)));
  }
  EXPECT_TRUE(logs.WaitFor("MQTT服务 客户端ID超过256字节 拒绝连接 127.0.0.1:"));
  EXPECT_EQ(logs.Count("客户端ID超过"), 1);  // once for the episode
  EXPECT_TRUE(f.server.GetClients().empty());

  // 256 bytes pass and end the episode; the online list holds the whole identifier, the
  // connection's lines only its first 64 characters.
  vdr::testkit::CaptureStdout();
  Raw ok(f.port);
  ok.Send(ConnectPacket(std::string(256, 'y')));
  EXPECT_EQ(ok.Read(4), B({0x20, 0x02, 0x00, 0x00}));
  EXPECT_TRUE(logs.WaitFor("MQTT服务 客户端ID超长 共拒绝3个连接"));
  ASSERT_TRUE(Eventually([&] { return f.server.GetClients().size() == 1; }));
  EXPECT_EQ(f.server.GetClients()[0].ClientID, std::string(256, 'y'));
  ok.Send(B({0xE0, 0x00}));
  ASSERT_TRUE(Eventually([&] { return f.server.GetClients().empty(); }));
  const std::string out = vdr::testkit::CapturedStdout();
  const std::string cut = "/" + std::string(64, 'y') + ") server/handleConnection: ";
  EXPECT_NE(out.find(cut + "Connection established."), std::string::npos) << out;
  EXPECT_NE(out.find(cut + "connection closed."), std::string::npos) << out;
  EXPECT_EQ(out.find(std::string(65, 'y')), std::string::npos);
}

TEST(BrokerBudgets, LogIdCutsAt64CharactersAndHidesControlBytes) {
  EXPECT_EQ(service::LogId(std::string(64, 'a')), std::string(64, 'a'));
  EXPECT_EQ(service::LogId(std::string(65, 'a')), std::string(64, 'a'));
  std::string chinese;
  for (int k = 0; k < 70; ++k) chinese += "客";
  EXPECT_EQ(service::LogId(chinese), chinese.substr(0, 64 * 3));  // characters, not bytes
  EXPECT_EQ(service::LogId("a\nb\x7F" "c"), "a?b?c");
}

TEST(BrokerBudgets, FilterPast64LevelsGets0x80AndTheBrokerServes) {
  testkit::LogCapture logs;
  BrokerFixture f;
  Raw s(f.port);
  s.Connect("deep");
  s.Send(SubscribeMany({Levels(64), Levels(65), Levels(64) + "/#"}));
  EXPECT_EQ(s.Read(7), Suback(B({0x00, 0x80, 0x80})));
  EXPECT_TRUE(logs.WaitFor("MQTT服务 订阅主题超过64层 拒绝订阅"));
  EXPECT_EQ(logs.Count("订阅主题超过64层"), 1);

  Raw p(f.port);
  p.Connect("pub");
  p.Send(Publish(Levels(64), "in"));  // 64 levels reach the subscriber
  const Bytes in = Publish(Levels(64), "in");
  EXPECT_EQ(s.Read(in.size()), in);
  p.Send(Publish(Levels(65), "past"));  // a PUBLISH past the bound ends its sender
  EXPECT_TRUE(p.ClosedWithin(std::chrono::seconds(5)));
  EXPECT_TRUE(logs.WaitFor("MQTT服务 数据包不合规 关闭连接: topic past 64 levels"));

  s.Send(B({0xE0, 0x00}));  // the stop ends the episode with its count
  EXPECT_TRUE(logs.WaitFor("/deep) MQTT服务 共拒绝2个超过64层的订阅"));
  ExpectServing(f);
}

TEST(BrokerBudgets, SessionHoldsAtMost1000Filters) {
  testkit::LogCapture logs;
  BrokerFixture f;
  Raw c(f.port);
  c.Connect("many");
  std::vector<std::string> filters;
  for (int k = 0; k < 1001; ++k) filters.push_back("f/" + std::to_string(k));
  c.Send(SubscribeMany(filters));
  Bytes codes(1000, 0);
  codes.push_back(0x80);
  const Bytes want = Suback(codes);
  EXPECT_EQ(c.Read(want.size()), want);
  EXPECT_TRUE(logs.WaitFor("/many) MQTT服务 订阅已满(1000个 1048576字节) 拒绝新订阅"));
  // A filter it holds may be subscribed again; a new one may not.
  c.Send(SubscribeMany({"f/7", "g"}, 3));
  EXPECT_EQ(c.Read(6), Suback(B({0x00, 0x80}), 3));
  EXPECT_EQ(logs.Count("订阅已满"), 1);

  // Back at half the budget, the next filter passes and ends the episode with its count.
  c.Send(UnsubscribeMany(std::vector<std::string>(filters.begin(), filters.begin() + 500)));
  EXPECT_EQ(c.Read(4), B({0xB0, 0x02, 0x00, 0x02}));
  c.Send(SubscribeMany({"g"}, 4));
  EXPECT_EQ(c.Read(5), Suback(B({0x00}), 4));
  EXPECT_TRUE(logs.WaitFor("/many) MQTT服务 订阅数恢复 共拒绝2个订阅"));

  Raw p(f.port);
  p.Connect("pub");
  p.Send(Publish("f/999", "x"));
  EXPECT_EQ(c.Read(Publish("f/999", "x").size()), Publish("f/999", "x"));
}

TEST(BrokerBudgets, SessionFiltersAreBoundedInBytesToo) {
  testkit::LogCapture logs;
  BrokerFixture f([](service::Server& s) { s.MaxSubscriptionBytes = 1200; });
  Raw c(f.port);
  c.Connect("bytes");
  // "a/b" is charged 550 bytes (its text twice, 160, and 192 per level): two fit in 1,200
  // bytes, a third does not, nor does one long filter of a single level.
  EXPECT_EQ(sessions::FilterCharge("a/b"), 550u);
  c.Send(SubscribeMany({"a/b", "a/c", "a/d", std::string(900, 'x')}));
  EXPECT_EQ(c.Read(8), Suback(B({0x00, 0x00, 0x80, 0x80})));
  EXPECT_TRUE(logs.WaitFor("/bytes) MQTT服务 订阅已满(1000个 1200字节) 拒绝新订阅"));
}

void Leave(Raw& c) {
  c.Send(B({0xE0, 0x00}));
  EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(5)));
}

// A persistent client from `local` that connects and leaves; the session-present flag its
// CONNACK carried.
int KeepSession(const std::string& local, int port, const std::string& id) {
  auto c = From(local, port);
  c->Send(ConnectPacket(id, std::nullopt, false));
  auto ack = c->Read(4);
  Leave(*c);
  return ack.size() == 4 && ack[3] == 0 ? ack[2] : -1;
}

TEST(BrokerBudgets, KeptSessionOfflineLongestMakesRoomAndOnlineOnesStay) {
  testkit::LogCapture logs;
  BrokerFixture f([](service::Server& s) {
    s.MaxPersistentSessions = 2;
  });
  // k1 goes offline before k2 does: the broker has seen each leave before the next comes.
  for (const char* id : {"k1", "k2"}) {
    EXPECT_EQ(KeepSession("127.0.0.1", f.port, id), 0);
    ASSERT_TRUE(Eventually([&] { return f.server.GetClients().empty(); }));
  }
  // k3 takes the place of k1, offline longest.
  Raw k3(f.port);
  k3.Connect("k3", false);
  EXPECT_TRUE(logs.WaitFor("MQTT服务 持久会话已满(2个) 删除离线最久的会话"));
  Raw k2(f.port);
  k2.Connect("k2", false, 1);
  // Both kept sessions online: a new one is refused.
  for (int k = 0; k < 2; ++k) {
    Raw c(f.port);
    c.Send(ConnectPacket("k4", std::nullopt, false));
    EXPECT_EQ(c.Read(4), B({0x20, 0x02, 0x00, 0x03}));
    EXPECT_TRUE(c.ClosedWithin(std::chrono::seconds(5)));
  }
  EXPECT_TRUE(logs.WaitFor("MQTT服务 持久会话已满(2个) 拒绝新的持久会话 127.0.0.1:"));
  // Once k2 is offline it makes room.
  Leave(k2);
  ASSERT_TRUE(Eventually([&] { return f.server.GetClients().size() == 1; }));
  Raw k4(f.port);
  k4.Connect("k4", false);
  EXPECT_EQ(logs.Count("持久会话已满"), 2);  // once for each episode
  {  // a clean client is served, and its session goes when it leaves
    Raw d(f.port);
    d.Connect("fresh");
  }
  Leave(k3);
  Leave(k4);
  ASSERT_TRUE(Eventually([&] { return f.server.GetClients().empty(); }));
  // k1's session was dropped: it starts afresh (taking k3's place).
  EXPECT_EQ(KeepSession("127.0.0.1", f.port, "k1"), 0);
}

// 1,005 persistent clients from five addresses, then 300 from a sixth: the sixth takes room
// from the others up to its fair share and then gives way itself; a new persistent client
// from yet another address is admitted.
TEST(BrokerBudgets, NewPersistentClientAdmittedAfterMoreThanTheBoundOfKeptSessions) {
  testkit::LogCapture logs;
  BrokerFixture f([](service::Server&) {});
  for (int k = 0; k < 1005; ++k)
    ASSERT_EQ(KeepSession("127.0.2." + std::to_string(1 + k % 5), f.port, "p" + std::to_string(k)), 0) << k;
  EXPECT_TRUE(logs.WaitFor("MQTT服务 持久会话已满(1000个) 删除离线最久的会话"));
  for (int k = 0; k < 300; ++k) ASSERT_EQ(KeepSession("127.0.2.6", f.port, "q" + std::to_string(k)), 0) << k;
  EXPECT_EQ(KeepSession("127.0.2.7", f.port, "newcomer"), 0);
  EXPECT_EQ(KeepSession("127.0.2.7", f.port, "newcomer"), 1);
  // The sixth address's first sessions made room for its later ones; its last is kept.
  EXPECT_EQ(KeepSession("127.0.2.6", f.port, "q299"), 1);
  EXPECT_EQ(KeepSession("127.0.2.6", f.port, "q0"), 0);
}

TEST(BrokerBudgets, RetainedStoreAtItsBoundDropsTheOldestAndStillDelivers) {
  testkit::LogCapture logs;
  BrokerFixture f([](service::Server& s) { s.MaxRetainedMessages = 3; });
  Raw live(f.port);
  live.Connect("live");
  live.Subscribe("r/#", 0);
  Raw p(f.port);
  p.Connect("pub");
  auto retain = [&](const std::string& topic, const std::string& v) {
    p.Send(Publish(topic, v, 0, 0, true));
    EXPECT_EQ(live.Read(7 + v.size()), Publish(topic, v));
  };
  for (int k = 0; k < 5; ++k) retain("r/" + std::to_string(k), "v");  // r/3 and r/4 push out r/0 and r/1
  EXPECT_TRUE(logs.WaitFor("MQTT服务 保留消息已满(3条 16777216字节) 删除最早的保留消息"));
  // A replacement makes no room and neither ends the episode nor starts one; r/2 is newest.
  for (int k = 0; k < 10; ++k) retain("r/2", k % 2 ? "w" : "x");
  retain("r/5", "v");  // pushes out r/3
  EXPECT_EQ(logs.Count("保留消息已满"), 1);
  EXPECT_FALSE(logs.Contains("保留消息恢复"));

  auto retained = [&] {
    Raw n(f.port);
    n.Connect("new");
    n.Subscribe("r/#", 0);
    std::vector<Bytes> got;
    for (;;) {
      auto m = n.Read(8, std::chrono::milliseconds(300));  // "r/k" and one byte
      if (m.size() < 8) break;
      got.push_back(m);
    }
    return got;
  };
  EXPECT_EQ(retained(), (std::vector<Bytes>{Publish("r/2", "w", 0, 0, true), Publish("r/4", "v", 0, 0, true),
                                            Publish("r/5", "v", 0, 0, true)}));
  // Back at half the bound the episode ends with its count.
  retain("r/4", "");
  EXPECT_FALSE(logs.Contains("保留消息恢复"));
  retain("r/2", "");
  EXPECT_TRUE(logs.WaitFor("MQTT服务 保留消息恢复 共删除3条最早的保留消息"));
  retain("r/6", "z");
  EXPECT_EQ(retained().size(), 2u);
}

// One host filling the retained store cannot push out another host's retained message: at
// the bound a host within its fair share takes the room of the host furthest above its own,
// and a host past its share makes room from its own oldest.
TEST(BrokerBudgets, RetainedStoreIsSharedAmongItsPublishers) {
  testkit::LogCapture logs;
  BrokerFixture f([](service::Server& s) { s.MaxRetainedMessages = 10; });
  auto busy = From("127.0.0.41", f.port);
  busy->Connect("busy");
  auto other = From("127.0.0.42", f.port);
  other->Connect("other");
  auto ping = [](Raw& c) {  // its packets before this one have been processed
    c.Send(B({0xC0, 0x00}));
    ASSERT_EQ(c.Read(2), B({0xD0, 0x00}));
  };
  for (int k = 0; k < 20; ++k) busy->Send(Publish("a/" + std::to_string(k), "v", 0, 0, true));
  ping(*busy);
  other->Send(Publish("b/0", "mine", 0, 0, true));  // within its share: one of busy's goes
  ping(*other);
  for (int k = 20; k < 40; ++k) busy->Send(Publish("a/" + std::to_string(k), "v", 0, 0, true));
  ping(*busy);
  Raw n(f.port);
  n.Connect("reader");
  n.Subscribe("b/#", 0);
  EXPECT_EQ(n.Read(11, std::chrono::seconds(5)), Publish("b/0", "mine", 0, 0, true));
  EXPECT_TRUE(logs.WaitFor("MQTT服务 保留消息已满(10条 16777216字节) 删除最早的保留消息"));
}

TEST(BrokerBudgets, IllFormedStringsAndPacketsEndTheConnection) {
  BrokerFixture f;
  Raw watcher(f.port);
  watcher.Connect("watcher");
  watcher.Subscribe("#", 0);
  const std::string ok = "温度/房间1";  // well-formed UTF-8 passes
  struct Case {
    const char* name;
    Bytes packet;
  };
  const std::vector<Case> cases = {
      {"invalid byte", Publish("a/\xFF", "x")},
      {"stray continuation byte", Publish("a/\x80", "x")},
      {"truncated sequence", Publish("a/\xE6\xB8", "x")},
      {"overlong '/'", Publish("a\xC0\xAF" "b", "x")},
      {"overlong three bytes", Publish("a/\xE0\x80\xAF", "x")},
      {"surrogate", Publish("a/\xED\xA0\x80", "x")},
      {"past U+10FFFF", Publish("a/\xF4\x90\x80\x80", "x")},
      {"U+0000 in a topic", Publish(std::string("a\0b", 3), "x")},
      {"QoS 1 PUBLISH with packet id 0", Publish("a", "x", 1, 0)},
      {"QoS 2 PUBLISH with packet id 0", Publish("a", "x", 2, 0)},
      {"SUBSCRIBE QoS 3", SubscribePacket("a", 3)},
      {"SUBSCRIBE reserved bits", SubscribePacket("a", 0x04)},
      {"SUBSCRIBE packet id 0", SubscribePacket("a", 0, 0)},
      {"SUBSCRIBE ill-formed filter", SubscribePacket("a/\xC3", 0)},
      {"SUBSCRIBE U+0000 in a filter", SubscribePacket(std::string("a/\0", 3), 0)},
      {"UNSUBSCRIBE packet id 0", UnsubscribeMany({"a"}, 0)},
      {"UNSUBSCRIBE ill-formed filter", UnsubscribeMany({"\xED\xBF\xBF"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw r(f.port);
    r.Connect("bad");
    r.Send(c.packet);
    EXPECT_TRUE(r.Read(1, std::chrono::seconds(5)).empty());  // no PUBACK, SUBACK or UNSUBACK
    EXPECT_TRUE(r.ClosedWithin(std::chrono::seconds(5)));
  }
  Raw p(f.port);
  p.Connect("good");
  p.Send(Publish(ok, "x", 1, 9));
  EXPECT_EQ(p.Read(4), B({0x40, 0x02, 0x00, 0x09}));
  // Nothing ill-formed reached "#": the first message it gets is the good one.
  EXPECT_EQ(watcher.Read(Publish(ok, "x").size()), Publish(ok, "x"));
}

TEST(BrokerBudgets, WillTopicsMustBePublishable) {
  testkit::LogCapture logs;
  BrokerFixture f;
  struct Case {
    const char* name;
    std::string will;
    Bytes reply;  // CONNACK 2, or nothing when the CONNECT is closed unanswered
  };
  const Bytes refused = B({0x20, 0x02, 0x00, 0x02});
  const std::vector<Case> cases = {
      {"empty", "", refused},
      {"single-level wildcard", "a/+", refused},
      {"multi-level wildcard", "a/#", refused},
      {"past 64 levels", Levels(65), refused},
      {"ill-formed UTF-8", "a/\xFE", {}},
      {"U+0000", std::string("a\0", 2), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw r(f.port);
    r.Send(ConnectPacket("w", c.will));
    EXPECT_EQ(r.Read(4), c.reply);
    EXPECT_TRUE(r.ClosedWithin(std::chrono::seconds(5)));
  }
  EXPECT_TRUE(logs.WaitFor("MQTT服务 连接请求不合规 关闭连接 127.0.0.1:"));
  EXPECT_TRUE(f.server.GetClients().empty());

  Raw s(f.port);
  s.Connect("s");
  s.Subscribe("温度/#", 0);
  {
    Raw w(f.port);
    w.Send(ConnectPacket("w", "温度/遗嘱"));
    EXPECT_EQ(w.Read(4), B({0x20, 0x02, 0x00, 0x00}));
    ASSERT_TRUE(Eventually([&] { return f.server.GetClients().size() == 2; }));
  }  // its socket closes without DISCONNECT: the will goes out
  const Bytes will = Publish("温度/遗嘱", "gone");
  EXPECT_EQ(s.Read(will.size()), will);
}

}  // namespace
}  // namespace vdr::broker::testing
