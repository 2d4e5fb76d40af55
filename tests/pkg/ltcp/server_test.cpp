// The server and its connections over real loopback sockets.
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>

#include "qellib/common/expvar/expvar.h"
#include "tests/pkg/ltcp/ltcp_testing.h"
#include "tests/support/testsupport.h"

namespace vdr::ltcp {
namespace {

using testing::Client;
using testing::Eventually;
using testing::Frame;
using testing::Raw;
using testing::RawMessage;
using testing::Seen;
using namespace std::chrono_literals;

TEST(Server, MessageReachesCallbackUnicastRepliesCloseRunsOnce) {
  testkit::LogCapture logs;
  testing::RegisterRaw(1);
  Seen seen;
  auto rs = testing::Serve(seen.Options());
  {
    Client c(rs.addr);
    // Both frames go out in one write, so the server has to split them and keep their order.
    c.Send(Frame(1, "ping") + Frame(1, "again"));
    ASSERT_TRUE(Eventually([&] { return seen.Messages() == 2; }));
    EXPECT_EQ(seen.messages, (std::vector<std::string>{"ping", "again"}));
    EXPECT_EQ(seen.Connected(), std::vector<int64_t>{0});  // the first id of the process
    EXPECT_EQ(rs.server->ConnsSize(), 1u);
    EXPECT_EQ(TotalConn(), 1);
    // Id 0 is the client above. Type 2 needs no registration here because the client reads raw
    // frames instead of decoding through the registry.
    ASSERT_TRUE(rs.server->Unicast(0, Raw(2, "pong")).ok());
    auto reply = c.Read();
    ASSERT_TRUE(reply.ok()) << reply.ErrorText();
    EXPECT_EQ(reply->first, 2);
    EXPECT_EQ(reply->second, "pong");
    EXPECT_TRUE(logs.WaitFor("接受连接 客户端 " + c.sock->LocalAddr() + ", id 0, 当前总连接 1"));
    EXPECT_TRUE(logs.WaitFor("客户端(0) " + c.sock->LocalAddr() + " 连接端口：" + rs.addr.substr(rs.addr.find(':') + 1)));
  }  // the client disconnects
  // The close callback and the drop of the connection count are separate steps, so both are waited
  // for.
  ASSERT_TRUE(Eventually([&] { return seen.Closed().size() == 1 && TotalConn() == 0; }));
  EXPECT_EQ(rs.server->ConnsSize(), 0u);
  EXPECT_TRUE(logs.WaitFor("conn close gracefully"));
  EXPECT_NE(expvar::Render().find("\"TotalConn\": 0"), std::string::npos);
  // Leaves time for a second close callback; the list compared next must still hold id 0 just
  // once.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen.Closed(), std::vector<int64_t>{0});
  // An id that has closed gives the same error as one that was never given out.
  EXPECT_EQ(rs.server->Unicast(0, Raw(2, "late")).ErrorText(), "conn id 0 not found");
  EXPECT_EQ(rs.server->Unicast(77, Raw(2, "never")).ErrorText(), "conn id 77 not found");
}

TEST(Server, AnAcceptListsThirtyTwoKnownConnectionsAndWritesNoLineOfAStranger) {
  testkit::LogCapture logs;
  std::atomic<bool> strangers{false};
  Seen seen;
  auto opts = seen.Options();
  // The answer given at accept time sticks: strangers is false again when the five strangers
  // leave, yet their closes write no line.
  opts.push_back(KnownOption([&](const ServerConn&) { return !strangers.load(); }));
  auto rs = testing::Serve(opts);
  std::vector<std::unique_ptr<Client>> clients;
  for (int k = 1; k <= 40; ++k) {
    clients.push_back(std::make_unique<Client>(rs.addr));
    // Waiting for each accept before the next dial fixes the number of registered connections that
    // each listing sees.
    ASSERT_TRUE(logs.WaitForCount("接受连接 客户端 ", k));
  }
  ASSERT_TRUE(logs.WaitFor("另有8个客户端连接未列出"));
  strangers = true;
  for (int k = 0; k < 5; ++k) clients.push_back(std::make_unique<Client>(rs.addr));
  // A stranger's accept writes no line to wait for, so the registered count is polled instead.
  ASSERT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 45; }));
  strangers = false;
  clients.push_back(std::make_unique<Client>(rs.addr));
  ASSERT_TRUE(logs.WaitFor("另有14个客户端连接未列出"));  // the strangers counted, never listed
  // Indices 40 to 44 are the five strangers, dialled after the first 40 clients.
  clients.erase(clients.begin() + 40, clients.begin() + 45);
  ASSERT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 41; }));
  // The 40 clients before the strangers and the one after them.
  EXPECT_EQ(logs.Count("接受连接 客户端 "), 41);
  EXPECT_EQ(logs.Count("conn start"), 41);
  EXPECT_EQ(logs.Count("conn close gracefully"), 0);  // the strangers' closes
  // Each accept listed at most 32: 1 + 2 + ... + 32, then 32 for each of the other nine.
  EXPECT_EQ(logs.Count("连接端口："), 32 * 33 / 2 + 9 * 32);
  clients.clear();
  EXPECT_TRUE(logs.WaitForCount("conn close gracefully", 41));
}

TEST(Server, RegisteredHandlerRunsOnWorkerPoolWithMessageAndId) {
  // Shared with the handler, which stays in the process-wide registry and so must own what it
  // uses.
  auto got = std::make_shared<std::promise<std::pair<std::string, int64_t>>>();
  testing::RegisterRaw(4, [got](const ContextPtr& ctx, const WriteCloserPtr& wc) {
    auto m = MessageFromContext(*ctx);
    got->set_value({static_cast<const RawMessage&>(*m).Body(), NetIDFromContext(*ctx)});
    (void)wc->Write(Raw(5, "handled"));
  });
  Seen seen;
  auto rs = testing::Serve(seen.Options());
  Client c(rs.addr);
  c.Send(Frame(4, "job"));
  auto f = got->get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  auto [body, id] = f.get();
  EXPECT_EQ(body, "job");
  EXPECT_EQ(id, 0);
  auto reply = c.Read();
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->second, "handled");
  EXPECT_EQ(seen.Messages(), 0u);  // a handler takes the message instead of onMessage
  // Polled, because the handler's reply can reach the client before the handled count goes up.
  EXPECT_TRUE(Eventually([] { return TotalHandle() == 1; }));
}

TEST(Server, UndefinedTypeKeepsConnectionBadDataClosesIt) {
  testkit::LogCapture logs;
  testing::RegisterRaw(1);
  Seen seen;
  auto rs = testing::Serve(seen.Options());
  Client c(rs.addr);
  ASSERT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 1; }));
  auto conn = rs.server->Conn(0);
  ASSERT_TRUE(conn);
  int64_t first_beat = conn->HeartBeat();
  // Makes sure that a later heartbeat is strictly greater than the first, not equal to it.
  std::this_thread::sleep_for(5ms);
  c.Send(Frame(99, "unknown") + Frame(1, "known"));
  // The known message was sent behind the unknown one, so its arrival shows that the connection
  // survived and the stream stayed in step.
  ASSERT_TRUE(Eventually([&] { return seen.Messages() == 1; }));
  EXPECT_TRUE(logs.Contains("error decoding message undefined message type 99"));
  EXPECT_GT(conn->HeartBeat(), first_beat);
  EXPECT_TRUE(seen.Closed().empty());

  std::string huge = Frame(1, "");
  // Overwrites the length field, bytes 4 to 7, of an empty frame: 01 00 80 00 is 0x00800001, or
  // 8388609.
  huge[4] = 0x01, huge[5] = 0x00, huge[6] = static_cast<char>(0x80), huge[7] = 0x00;  // 8 MiB + 1
  c.Send(huge);
  ASSERT_TRUE(Eventually([&] { return seen.Closed().size() == 1; }));
  EXPECT_TRUE(c.SeesClose());
  EXPECT_TRUE(logs.Contains("error decoding message more than 8M data"));
  EXPECT_EQ(rs.server->ConnsSize(), 0u);
}

TEST(Server, CloseFromInsideCloseCallbackReturns) {
  std::atomic<int> closes{0};
  std::atomic<bool> inner_returned{false};
  auto rs = testing::Serve({OnCloseOption([&](const WriteCloserPtr& c) {
    ++closes;
    // This call is made from within a close that is still running. If it waited for that close to
    // finish, it would wait for itself and inner_returned would never be set.
    c->Close();  // the gateway link closes its channel, which closes this connection again
    inner_returned = true;
  })});
  {
    Client c(rs.addr);
    ASSERT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 1; }));
  }
  // Waiting for inner_returned as well as the count keeps the captured locals in use only while
  // this test is alive.
  ASSERT_TRUE(Eventually([&] { return inner_returned.load() && TotalConn() == 0; }));
  EXPECT_EQ(closes.load(), 1);
  EXPECT_EQ(rs.server->ConnsSize(), 0u);
}

TEST(Server, CloseFromMessageCallbackAndTwiceFromOutside) {
  testing::RegisterRaw(1);
  std::atomic<int> closes{0};
  auto rs = testing::Serve({OnMessageOption([](const MessagePtr& m, const WriteCloserPtr& c) {
                              if (static_cast<const RawMessage&>(*m).Body() == "bye") c->Close();
                            }),
                            OnCloseOption([&](const WriteCloserPtr&) { ++closes; })});
  Client a(rs.addr);
  a.Send(Frame(1, "bye"));  // closed from its own read task
  EXPECT_TRUE(a.SeesClose());
  ASSERT_TRUE(Eventually([&] { return closes == 1; }));

  Client b(rs.addr);
  ASSERT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 1; }));
  // The second connection of the process, so its id is 1.
  auto conn = rs.server->Conn(1);
  ASSERT_TRUE(conn);
  // Two threads race to close the same connection; one of them has to find the close already under
  // way.
  std::thread other([conn] { conn->Close(); });
  conn->Close();
  other.join();
  EXPECT_EQ(closes.load(), 2);  // once per connection, and both callers have returned
  EXPECT_TRUE(b.SeesClose());
  EXPECT_EQ(conn->Write(Raw(1, "after")).ErrorText(), "server has been closed");
  // Checked without waiting, so Close must have taken the connection off the count before it
  // returns.
  EXPECT_EQ(TotalConn(), 0);
}

TEST(Server, FaultInMessageCallbackIsLoggedAndClosesOnlyThatConnection) {
  testkit::LogCapture logs;
  testing::RegisterRaw(1);
  std::atomic<int> closes{0};
  auto rs = testing::Serve({OnMessageOption([](const MessagePtr& m, const WriteCloserPtr&) {
                              // The exception leaves the callback on purpose. The server must
                              // catch it, log its text and close this connection, while the other
                              // client stays usable.
                              if (static_cast<const RawMessage&>(*m).Body() == "boom") throw std::runtime_error("bad frame");
                            }),
                            OnCloseOption([&](const WriteCloserPtr&) { ++closes; })});
  // Dialled first, so it gets id 0, which the unicast below uses.
  Client calm(rs.addr);
  Client faulty(rs.addr);
  faulty.Send(Frame(1, "boom"));
  EXPECT_TRUE(faulty.SeesClose());
  EXPECT_TRUE(logs.WaitFor("panics: bad frame"));
  EXPECT_TRUE(Eventually([&] { return closes == 1 && rs.server->ConnsSize() == 1; }));
  ASSERT_TRUE(rs.server->Unicast(0, Raw(2, "still here")).ok());
  auto m = calm.Read();
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->second, "still here");
}

TEST(Server, SendQueueHoldsTwoHundredFiftySixMessages) {
  testing::RegisterRaw(1);
  auto rs = testing::Serve({});
  Client c(rs.addr);
  ASSERT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 1; }));
  // A message far larger than the socket buffers keeps the write task busy in send once the
  // client has seen its first byte (and reads no more).
  ASSERT_TRUE(rs.server->Unicast(0, Raw(1, std::string(64 << 20, 'b'))).ok());
  uint8_t first;
  // The client reads one raw byte and does not decode, so the 8 MiB limit on decoding plays no
  // part here.
  ASSERT_TRUE(c.sock->ReadFull(&first, 1).ok());
  // The large message has left the queue by now, since its first byte has arrived. All 256 places
  // are therefore free, and the next message is the first to be refused.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(rs.server->Unicast(0, Raw(1, "q")).ok()) << i;
  EXPECT_EQ(rs.server->Unicast(0, Raw(1, "one too many")).ErrorText(), "would block");
}

TEST(Server, BroadcastGoesOnPastAFullQueue) {
  testkit::LogCapture logs;
  testing::RegisterRaw(1);
  auto rs = testing::Serve({});
  Client stuck(rs.addr);  // id 0: never reads, so its queue fills
  // Waits before dialling the others, so that the stuck client is sure to be id 0.
  ASSERT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 1; }));
  std::vector<std::unique_ptr<Client>> others;
  for (int i = 0; i < 3; ++i) others.push_back(std::make_unique<Client>(rs.addr));
  ASSERT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 4; }));

  std::string big(64 * 1024, 'x');
  Status st;
  // Sends until the queue refuses. The bound of 5000 messages of 64 KiB, about 312 MiB, ends the
  // loop even if no refusal comes.
  for (int i = 0; i < 5000 && st.ok(); ++i) {
    st = rs.server->Unicast(0, Raw(1, big));
    // Lets the write task move messages into the socket until its buffers are full too. Without
    // the pause the queue could fill merely because that task lagged behind, and a place could
    // come free before the broadcast.
    if (st.ok()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(st.ErrorText(), "would block");

  rs.server->Broadcast(Raw(3, "to all"));
  // Checked without waiting, so Broadcast has to report the failure before it returns.
  EXPECT_TRUE(logs.Contains("broadcast error would block, conn id 0"));
  // Id 0 is refused, and the other three must still get the message whole.
  for (auto& c : others) {
    auto m = c->Read();
    ASSERT_TRUE(m.ok()) << m.ErrorText();
    EXPECT_EQ(m->first, 3);
    EXPECT_EQ(m->second, "to all");
  }
}

TEST(Server, BroadcastWithoutConnectionsDoesNothing) {
  testkit::LogCapture logs;
  auto server = NewServer();
  server->Broadcast(Raw(1, "x"));
  EXPECT_FALSE(logs.Contains("broadcast error"));
}

TEST(Server, ConnectionTimersFireOnTheWorkerPool) {
  testkit::LogCapture logs;
  auto rs = testing::Serve({});
  Client c(rs.addr);
  ASSERT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 1; }));
  auto conn = rs.server->Conn(0);
  // Shared with the timer callback, so the promise lives as long as either needs it.
  auto fired = std::make_shared<std::promise<int64_t>>();
  conn->RunAfter(100ms, [fired](clock::TimePoint, const WriteCloserPtr& wc) { fired->set_value(AsServerConn(wc)->NetID()); });
  auto f = fired->get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 0);

  std::atomic<int> cancelled_runs{0};
  // Due in 600 ms, which leaves ample time to cancel it before it would fire.
  int64_t t = conn->RunAfter(600ms, [&](clock::TimePoint, const WriteCloserPtr&) { ++cancelled_runs; });
  conn->CancelTimer(t);

  conn->Close();
  // Started after the close: not recorded, so it still fires and finds no client.
  conn->RunAfter(10ms, [](clock::TimePoint, const WriteCloserPtr&) {});
  // By the time the late timer fires, the close has removed id 0 from the server, so the lookup
  // fails and is logged instead of the callback being run.
  EXPECT_TRUE(logs.WaitFor("invalid client 0"));
  EXPECT_EQ(cancelled_runs.load(), 0);
}

TEST(Server, SchedInstallsPeriodicCallbackOnLaterConnections) {
  // Declared before rs, so it is destroyed after the server whose periodic callback refers to it.
  std::atomic<int> runs{0};
  auto rs = testing::Serve({});
  // Must come before the dial, because the callback is installed on connections accepted later.
  rs.server->Sched(500ms, [&](clock::TimePoint, const WriteCloserPtr&) { ++runs; });
  Client c(rs.addr);
  // Two runs tell a repeating timer from one that fires once.
  EXPECT_TRUE(Eventually([&] { return runs >= 2; }));
}

TEST(Server, ContextHoldsServerAndNewestBinding) {
  auto rs = testing::Serve({});
  Client c(rs.addr);
  ASSERT_TRUE(Eventually([&] { return rs.server->ConnsSize() == 1; }));
  auto conn = rs.server->Conn(0);
  // any_cast needs the exact stored type and throws otherwise, so the context must hold a plain
  // Server pointer.
  EXPECT_EQ(std::any_cast<Server*>(conn->ContextValue("server")), rs.server.get());
  conn->SetContextValue("k", 1);
  conn->SetContextValue("k", 2);
  EXPECT_EQ(std::any_cast<int>(conn->ContextValue("k")), 2);
  // A missing key gives an empty value, not an error.
  EXPECT_FALSE(conn->ContextValue("absent").has_value());
}

// A listener whose accept results are scripted.
class ScriptedListener : public Listener {
 public:
  std::mutex mu;
  std::deque<AcceptResult> script;
  AcceptResult Accept() override {
    std::lock_guard lk(mu);
    // An empty script gives an error that is not marked temporary, which ends the accept loop and
    // makes Start return.
    if (script.empty()) return AcceptResult{nullptr, Error("accept tcp scripted: end"), false};
    auto r = std::move(script.front());
    script.pop_front();
    return r;
  }
  void Close() override {}
  std::string Addr() const override { return "scripted"; }
};

// The last field marks the error as temporary, so the accept loop waits and tries again instead of
// ending.
AcceptResult Temporary() { return AcceptResult{nullptr, Error("accept tcp scripted: too many open files"), true}; }

// Returns a real socket whose other end is closed at once, so the connection made from it meets
// the end of its stream straight away.
AcceptResult Accepted() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[1]);
  return AcceptResult{std::make_shared<Socket>(fds[0]), std::nullopt, false};
}

TEST(Server, TemporaryAcceptErrorsBackOffFromFiveMillisToOneSecond) {
  testkit::LogCapture logs;
  auto server = NewServer();
  auto lis = std::make_shared<ScriptedListener>();
  // Ten failures in a row reach the cap: the wait doubles from 5 ms to 640 ms in eight steps, the
  // ninth would be 1280 ms and is held at 1 s, and so is the tenth.
  for (int i = 0; i < 10; ++i) lis->script.push_back(Temporary());
  // A successful accept resets the wait, so the failure after it starts again at 5 ms.
  lis->script.push_back(Accepted());
  lis->script.push_back(Temporary());
  EXPECT_EQ(server->Start(lis).ErrorText(), "accept tcp scripted: end");
  std::vector<std::string> waits;
  // Takes the number after the last space of each such line; the waits are logged in nanoseconds.
  for (auto& m : logs.Messages())
    if (m.rfind("accept error", 0) == 0) waits.push_back(m.substr(m.rfind(' ') + 1));
  EXPECT_EQ(waits, (std::vector<std::string>{"5000000", "10000000", "20000000", "40000000", "80000000", "160000000",
                                             "320000000", "640000000", "1000000000", "1000000000", "5000000"}));
  EXPECT_TRUE(logs.Contains("accept error accept tcp scripted: too many open files, retrying in 5000000"));
}

TEST(Server, StopEndsEveryTaskAndTheProcess) {
  testkit::LogCapture logs;
  // Makes the end of the process arrive as an ExitCalled exception, so the test can look at the
  // state Stop leaves behind.
  testkit::ExitTrap trap;
  Seen seen;
  auto rs = testing::Serve(seen.Options());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 5; ++i) clients.push_back(std::make_unique<Client>(rs.addr));
  ASSERT_TRUE(Eventually([&] { return seen.Connected().size() == 5; }));
  try {
    rs.server->Stop();
    // Reached only if Stop comes back without ending the process.
    FAIL() << "Stop returned";
  } catch (const qellog::ExitCalled& e) {
    EXPECT_EQ(e.status, 0);
  }
  // Every close sequence has run before the process would end.
  EXPECT_EQ(seen.Closed().size(), 5u);
  // Checked without waiting: Stop has to finish the connections before it ends the process.
  EXPECT_EQ(TotalConn(), 0);
  EXPECT_TRUE(logs.Contains("server stopped gracefully, bye."));
  EXPECT_TRUE(logs.Contains("stop accepting at address " + rs.addr));
  for (auto& c : clients) EXPECT_TRUE(c->SeesClose());
  // Start runs on its own thread and its result is handed over through the promise, so this shows
  // that the accept loop has ended as well.
  ASSERT_EQ(rs.result.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(rs.result.get().ok());  // the serving loop ended
  auto again = Listen("127.0.0.1:0");
  // A stopped server cannot be reused; even a fresh listener is refused.
  EXPECT_EQ(rs.server->Start(again.value()).ErrorText(), "server has been closed");
}

TEST(Server, StopWithNothingEndsAtOnce) {
  testkit::LogCapture logs;
  testkit::ExitTrap trap;
  auto server = NewServer();
  // With no listener and no connections there is nothing to wait for, and Stop must still go on to
  // end the process.
  EXPECT_THROW(server->Stop(), qellog::ExitCalled);
  EXPECT_TRUE(logs.Contains("server stopped gracefully, bye."));
}

}  // namespace
}  // namespace vdr::ltcp
