// The dialling connection against a real listener on loopback: the framework's own server.
#include <atomic>
#include <mutex>

#include "tests/pkg/ltcp/ltcp_testing.h"
#include "tests/support/testsupport.h"

namespace vdr::ltcp {
namespace {

using testing::Eventually;
using testing::Raw;
using testing::RawMessage;
using namespace std::chrono_literals;

// What reached the client's callbacks.
struct ClientSeen {
  // Guards the fields below, which the callbacks write while the test thread reads them.
  std::mutex mu;
  std::vector<std::string> messages;
  int connects = 0, closes = 0;
  std::vector<ServerOption> Options(bool reconnect) {
    std::vector<ServerOption> o{OnConnectOption([this](const WriteCloserPtr&) {
                                  std::lock_guard lk(mu);
                                  ++connects;
                                  return true;
                                }),
                                OnMessageOption([this](const MessagePtr& m, const WriteCloserPtr&) {
                                  std::lock_guard lk(mu);
                                  // The cast holds because the tests register their message types
                                  // through RegisterRaw, whose decoder builds RawMessage objects.
                                  messages.push_back(static_cast<const RawMessage&>(*m).Body());
                                }),
                                OnCloseOption([this](const WriteCloserPtr&) {
                                  std::lock_guard lk(mu);
                                  ++closes;
                                })};
    // An option is a callable applied to the Options, so a flag can be set by a plain lambda.
    if (reconnect) o.push_back([](ltcp::Options& opts) { opts.reconnect = true; });
    return o;
  }
  // Runs f with the lock held and returns its result by value, so a string picked out of messages
  // is copied before the lock is released.
  template <class F>
  auto With(F f) {
    std::lock_guard lk(mu);
    return f(*this);
  }
};

// A server that answers every message with "echo:<body>" and remembers its connections.
struct EchoServer {
  // mu and ids are declared before rs on purpose. They exist before the server can call back, and
  // they are destroyed after it, once its destructor has waited for the live connections to end.
  std::mutex mu;
  std::vector<int64_t> ids;
  testing::RunningServer rs = testing::Serve({OnConnectOption([this](const WriteCloserPtr& c) {
                           std::lock_guard lk(mu);
                           ids.push_back(AsServerConn(c)->NetID());
                           return true;
                         }),
                         OnMessageOption([](const MessagePtr& m, const WriteCloserPtr& c) {
                           (void)c->Write(Raw(2, "echo:" + static_cast<const RawMessage&>(*m).Body()));
                         })});
  std::vector<int64_t> Ids() {
    std::lock_guard lk(mu);
    return ids;
  }
};

TEST(ClientConn, ExchangesAMessageAndRedialsWhenTheListenerDropsIt) {
  testkit::LogCapture logs;
  // The registry is shared by both ends in this process: type 1 lets the server decode the
  // request, type 2 lets the client decode the echo.
  testing::RegisterRaw(1);
  testing::RegisterRaw(2);
  EchoServer echo;
  ClientSeen seen;
  auto dialled = ClientConn::Dial(echo.rs.addr, seen.Options(true));
  ASSERT_TRUE(dialled.ok()) << dialled.ErrorText();
  auto cc = dialled.value();
  cc->Start();
  // Kept to show later that the redialled link has an id of its own.
  const int64_t first = cc->CurrentLink()->NetID();
  ASSERT_TRUE(cc->Write(Raw(1, "hello")).ok());
  ASSERT_TRUE(Eventually([&] { return seen.With([](auto& s) { return s.messages.size() == 1; }); }));
  EXPECT_EQ(seen.With([](auto& s) { return s.messages[0]; }), "echo:hello");
  EXPECT_TRUE(logs.Contains("conn start, <" + cc->CurrentLink()->LocalAddr() + " -> " + echo.rs.addr + ">"));

  // The listener's side drops the connection: the client's link closes once and a new one
  // is dialled, with an id of its own, and carries the next exchange.
  ASSERT_TRUE(Eventually([&] { return echo.Ids().size() == 1; }));
  echo.rs.server->Conn(echo.Ids()[0])->Close();
  // Waits for both sides: the listener has recorded a second connection and the client's connect
  // callback has run again.
  ASSERT_TRUE(Eventually([&] { return echo.Ids().size() == 2 && seen.With([](auto& s) { return s.connects == 2; }); }));
  EXPECT_EQ(seen.With([](auto& s) { return s.closes; }), 1);
  EXPECT_NE(cc->CurrentLink()->NetID(), first);
  // Retried, since a write may be refused until the new link is ready. Polling ends at the first
  // success, so only one "again" is sent and the message count below stops at 2.
  ASSERT_TRUE(Eventually([&] { return cc->Write(Raw(1, "again")).ok(); }));
  ASSERT_TRUE(Eventually([&] { return seen.With([](auto& s) { return s.messages.size() == 2; }); }));
  EXPECT_EQ(seen.With([](auto& s) { return s.messages[1]; }), "echo:again");

  // Stopped for good: the link closes and no redial follows.
  cc->Stop();
  // Read without waiting, so Stop must not return before the close callback has run. The two
  // closes are the dropped link and this one.
  EXPECT_EQ(seen.With([](auto& s) { return s.closes; }), 2);
  EXPECT_EQ(cc->Write(Raw(1, "late")).ErrorText(), "server has been closed");
  // Gives an unwanted redial time to show up. The listener must still count two connections, the
  // first dial and the single redial.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(echo.Ids().size(), 2u);
  EXPECT_TRUE(Eventually([&] { return echo.rs.server->ConnsSize() == 0; }));
}

TEST(ClientConn, WithoutReconnectAClosedLinkStaysClosed) {
  testing::RegisterRaw(1);
  EchoServer echo;
  ClientSeen seen;
  auto dialled = ClientConn::Dial(echo.rs.addr, seen.Options(false));
  ASSERT_TRUE(dialled.ok()) << dialled.ErrorText();
  auto cc = dialled.value();
  cc->Start();
  // The connection has to be registered on the listener's side before it can be looked up by id
  // and closed there.
  ASSERT_TRUE(Eventually([&] { return echo.Ids().size() == 1; }));
  echo.rs.server->Conn(echo.Ids()[0])->Close();
  ASSERT_TRUE(Eventually([&] { return seen.With([](auto& s) { return s.closes == 1; }); }));
  // An absence cannot be polled for, so the test allows time in which a redial would have reached
  // the listener.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(echo.Ids().size(), 1u);
  EXPECT_EQ(cc->Write(Raw(1, "x")).ErrorText(), "server has been closed");
  cc->Stop();
}

TEST(ClientConn, ARedialThatFailsIsLoggedAndTriedAgainUntilTheListenerIsBack) {
  testkit::LogCapture logs;
  testing::RegisterRaw(1);
  // A listener that takes one connection and is then gone: the redials find nobody.
  auto lis = Listen("127.0.0.1:0");
  ASSERT_TRUE(lis.ok()) << lis.ErrorText();
  // The port was chosen by the system, so the address is kept for the dial and for matching the
  // log lines after the listener is gone.
  const std::string addr = lis.value()->Addr();
  ClientSeen seen;
  auto dialled = ClientConn::Dial(addr, seen.Options(true));
  ASSERT_TRUE(dialled.ok()) << dialled.ErrorText();
  auto cc = dialled.value();
  cc->Start();
  {
    auto accepted = lis.value()->Accept();
    ASSERT_FALSE(accepted.error);
    // The listener goes before the accepted socket. In the other order the client could notice the
    // loss and redial while the port was still open, and that dial would succeed.
    lis.value()->Close();
    accepted.socket->Close();
  }
  ASSERT_TRUE(logs.WaitFor("redial " + addr + " error "));
  // At least three failures show that the redial goes on after an error instead of giving up at
  // the first.
  ASSERT_TRUE(Eventually([&] { return logs.Count("redial " + addr + " error ") >= 3; }));
  // Stop ends the waits of the redial at once.
  cc->Stop();
  // Only the original dial connected; the failed attempts must not reach the connect callback.
  EXPECT_EQ(seen.With([](auto& s) { return s.connects; }), 1);
}

TEST(ClientConn, TimersFireFromItsOwnWheelAndHandlersRunOnTheLink) {
  std::atomic<int> handled{0};
  // Type 7 has a handler and only the server sends it, so the handler can run only on the client's
  // side.
  testing::RegisterRaw(7, [&](const ContextPtr& ctx, const WriteCloserPtr&) {
    if (MessageFromContext(*ctx)) ++handled;
  });
  auto rs = testing::Serve({OnMessageOption([](const MessagePtr&, const WriteCloserPtr& c) {
    (void)c->Write(Raw(7, "for the handler"));
  })});
  // Type 1 has no handler, so on the server it goes to the message callback, which answers with
  // type 7.
  testing::RegisterRaw(1);
  auto dialled = ClientConn::Dial(rs.addr);
  ASSERT_TRUE(dialled.ok());
  auto cc = dialled.value();
  cc->Start();
  std::atomic<int> fired{0};
  cc->CurrentLink()->RunAfter(10ms, [&](clock::TimePoint, const WriteCloserPtr&) { ++fired; });
  ASSERT_TRUE(cc->Write(Raw(1, "go")).ok());
  // Both counts must be exactly 1: the timer fires once, and one request brings one reply to the
  // handler.
  EXPECT_TRUE(Eventually([&] { return fired.load() == 1 && handled.load() == 1; }));
  cc->Stop();
}

}  // namespace
}  // namespace vdr::ltcp
