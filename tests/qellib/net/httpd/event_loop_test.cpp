// The server's event loop and worker pool over real sockets: idle connections cost no
// thread, slow handlers share a bounded pool, a full queue is refused and logged once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "qellib/net/httpd/fileserver.h"
#include "qellib/net/httpd/httpd.h"
#include "qellib/platform/socket.h"
#include "tests/qellib/net/httpd/raw_client.h"
#include "tests/support/http_client.h"
#include "tests/support/testsupport.h"
#include "vodaderav/assets/assets.h"

namespace vdr {
namespace {

using namespace std::chrono_literals;
using testkit::Dial;
using testkit::Eventually;
using testkit::OpenDescriptors;
using testkit::ReadUntilClosed;
using testkit::SendAll;

// A gate the handlers wait at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock lk(mu_);
    ++waiting_;
    cv_.wait(lk, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int Waiting() {
    std::lock_guard lk(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

class EventLoop : public ::testing::Test {
 protected:
  void Start(httpd::Options opt) {
    mux.Handle("/", httpd::FileServer(assets::AssetFS()), 8 * 1024);
    server = std::make_unique<httpd::Server>(mux, opt);
    ASSERT_TRUE(server->Listen("127.0.0.1", 0).ok());
    server->Start();
    port = server->Port();
    ASSERT_TRUE(Eventually([&] { return testkit::HttpGet(port, "/").status == 200; }));
  }
  void TearDown() override {
    if (server) server->Stop();
  }

  testkit::TempWorkDir dir;
  httpd::Mux mux;
  std::unique_ptr<httpd::Server> server;
  int port = 0;
};

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto kIdleHeadTimeout = 20s;
#else
constexpr auto kIdleHeadTimeout = 4s;
#endif

// Five thousand connections that never finish a head hold no thread; the console still
// answers while they are open, and the head time-out closes every one of them.
TEST_F(EventLoop, IdleConnectionsHoldNoThreadAndCloseAfterTheHeadTimeOut) {
  constexpr int kIdle = 5000;
  httpd::Options opt;
  opt.head_timeout = kIdleHeadTimeout;
  opt.reserved_descriptors = true;  // as the REST API's server, whose share of the descriptors is the larger
  Start(opt);  // raises the file limit
  if (platform::OpenFileLimit() < 2 * kIdle + 200) GTEST_SKIP() << "file limit " << platform::OpenFileLimit();
  const long threads_before = testkit::ProcStatus("Threads");
  const long fds_before = OpenDescriptors();

  std::vector<int> fds;
  for (int k = 0; k < kIdle; ++k) {
    int fd = Dial(port);
    ASSERT_GE(fd, 0) << k;
    // Half of them send half a head, the others nothing at all.
    if (k % 2) {
      ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHo"));
    }
    fds.push_back(fd);
  }
  for (int k = 0; k < 10; ++k) {
    auto page = testkit::HttpGet(port, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<html"), std::string::npos);
  }
  EXPECT_LE(testkit::ProcStatus("Threads"), threads_before + 10);

  // Closed by the server, unanswered (the bound only ends a failing run).
  int closed = 0;
  for (int fd : fds) {
    auto got = ReadUntilClosed(fd, kIdleHeadTimeout + 30s);
    if (got.closed && got.bytes.empty()) ++closed;
    ::close(fd);
  }
  EXPECT_EQ(closed, kIdle);
  EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= fds_before; }, 10s)) << OpenDescriptors() << " > " << fds_before;
  EXPECT_LE(testkit::ProcStatus("Threads"), threads_before + 10);
  EXPECT_EQ(testkit::HttpGet(port, "/").status, 200);
}

// 64 requests to a handler that takes a second, on 16 workers: they wait their turn in the
// queue and all are answered, never more than 16 at once.
TEST_F(EventLoop, SlowRequestsWaitForAWorkerAndAllComplete) {
  httpd::Options opt;
  opt.workers = 16;
  std::atomic<int> running{0}, peak{0};
  mux.Handle("/slow", [&](const httpd::Request&, httpd::Response& res) {
    int now = ++running;
    for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(1s);
    --running;
    res.body = "slept";
  });
  Start(opt);
  std::vector<std::future<testkit::HttpReply>> replies;
  for (int k = 0; k < 64; ++k) replies.push_back(std::async(std::launch::async, [&] { return testkit::HttpGet(port, "/slow"); }));
  const auto until = std::chrono::steady_clock::now() + 60s;
  int answered = 0;
  for (auto& r : replies) {
    ASSERT_EQ(r.wait_until(until), std::future_status::ready);
    auto got = r.get();
    if (got.status == 200 && got.body == "slept") ++answered;
  }
  EXPECT_EQ(answered, 64);
  EXPECT_LE(peak.load(), 16);
}

// One worker and a queue of one: further requests are answered 503 at once; the episode is
// logged when it starts and, with its count, when a request is taken again.
TEST_F(EventLoop, AFullQueueIsAnswered503AndTheEpisodeLoggedOnce) {
  testkit::LogCapture logs;
  httpd::Options opt;
  opt.workers = 1;
  opt.queue_limit = 1;
  Gate gate;
  mux.Handle("/wait", [&](const httpd::Request&, httpd::Response& res) {
    gate.Wait();
    res.body = "done";
  });
  Start(opt);
  const std::string request = "GET /wait HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  int running = Dial(port);
  ASSERT_TRUE(SendAll(running, request));
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));

  // Of four more, one waits in the queue and three are refused.
  std::vector<int> more;
  for (int k = 0; k < 4; ++k) {
    more.push_back(Dial(port));
    ASSERT_TRUE(SendAll(more.back(), request));
  }
  int refused = 0;
  int queued = -1;
  for (int k = 0; k < 4; ++k) {
    auto got = ReadUntilClosed(more[k], 2s);
    if (got.bytes.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0 && got.closed) ++refused;
    else if (got.bytes.empty() && !got.closed) queued = k;
  }
  EXPECT_EQ(refused, 3);
  ASSERT_GE(queued, 0);
  EXPECT_EQ(logs.Count("请求数已达上限 2，新请求答 503"), 1);

  gate.Open();
  for (int fd : {running, more[queued]}) {
    auto got = ReadUntilClosed(fd, 10s);
    EXPECT_EQ(got.bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got.bytes;
    EXPECT_EQ(got.bytes.substr(got.bytes.size() - 4), "done");
  }
  for (int fd : more) ::close(fd);
  ::close(running);
  EXPECT_EQ(testkit::HttpGet(port, "/wait").body, "done");
  EXPECT_TRUE(logs.WaitFor("请求数回落，共拒绝 3 个请求"));
  EXPECT_EQ(logs.Count("请求数已达上限"), 1);
}

// 300 handlers blocked on a peer that never answers, under the default options: each has a
// worker of its own, a local route still answers at once, and once they are released the
// pool is back to its idle size within seconds.
TEST_F(EventLoop, BlockedHandlersLeaveLocalRoutesAnsweredAndThePoolShrinksBack) {
  constexpr int kBlocked = 300;
  Gate gate;
  mux.Handle("/hang", [&](const httpd::Request&, httpd::Response& res) {
    gate.Wait();
    res.body = "late";
  });
  mux.Handle("/version", [](const httpd::Request&, httpd::Response& res) { res.body = "v1"; });
  Start({});
  const int idle_workers = server->Workers();
  const std::string request = "GET /hang HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::vector<int> blocked;
  for (int k = 0; k < kBlocked; ++k) {
    blocked.push_back(Dial(port));
    ASSERT_TRUE(SendAll(blocked.back(), request)) << k;
  }
  ASSERT_TRUE(Eventually([&] { return gate.Waiting() == kBlocked; }, 30s)) << gate.Waiting();
  EXPECT_GE(server->Workers(), kBlocked);
  for (int k = 0; k < 5; ++k) {
    auto got = testkit::HttpGet(port, "/version");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "v1");
  }

  gate.Open();
  int answered = 0;
  for (int fd : blocked) {
    auto got = ReadUntilClosed(fd, 10s);
    if (got.bytes.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) ++answered;
    ::close(fd);
  }
  EXPECT_EQ(answered, kBlocked);
  EXPECT_TRUE(Eventually([&] { return server->Workers() <= idle_workers + 1; }, 10s)) << server->Workers();
}

// A route marked immediate runs on the event loop: it answers while every worker is held and
// the queue is full.
TEST_F(EventLoop, AnImmediateRouteAnswersWhileEveryWorkerIsHeld) {
  httpd::Options opt;
  opt.workers = 1;
  opt.queue_limit = 0;
  Gate gate;
  mux.Handle("/wait", [&](const httpd::Request&, httpd::Response& res) {
    gate.Wait();
    res.body = "done";
  });
  mux.Handle("/files/", httpd::Route{[](const httpd::Request&, httpd::Response& res) { res.body = "at once"; }, nullptr, nullptr, true});
  Start(opt);
  // The start-up probe's job can still count against the one worker as its reply arrives,
  // so a first request answered 503 is sent again.
  int held = -1;
  ASSERT_TRUE(Eventually([&] {
    if (held >= 0) ::close(held);
    held = Dial(port);
    return SendAll(held, "GET /wait HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") &&
           Eventually([&] { return gate.Waiting() == 1; }, 1s);
  }));
  EXPECT_EQ(testkit::HttpGet(port, "/wait").status, 503);
  auto got = testkit::HttpGet(port, "/files/x");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "at once");
  gate.Open();
  EXPECT_EQ(ReadUntilClosed(held, 10s).bytes.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  ::close(held);
}

// Requests sent together on one connection are answered in their order, each reply whole.
TEST_F(EventLoop, PipelinedRequestsAreAnsweredInOrder) {
  Start({});
  mux.Handle("/n", [](const httpd::Request& req, httpd::Response& res) { res.body = req.Query("k"); });
  int fd = Dial(port);
  ASSERT_TRUE(SendAll(fd, "GET /n?k=one HTTP/1.1\r\nHost: x\r\n\r\nGET /n?k=two HTTP/1.1\r\nHost: x\r\n\r\n"
                          "GET /n?k=three HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  auto got = ReadUntilClosed(fd, 5s);
  ::close(fd);
  EXPECT_TRUE(got.closed);
  auto one = got.bytes.find("\r\n\r\none");
  auto two = got.bytes.find("\r\n\r\ntwo");
  auto three = got.bytes.find("\r\n\r\nthree");
  ASSERT_NE(one, std::string::npos) << got.bytes;
  ASSERT_NE(two, std::string::npos) << got.bytes;
  ASSERT_NE(three, std::string::npos) << got.bytes;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
}

TEST(ServerListen, PortsOutsideTheRangeFailAndTheDualStackAddressTakesIPv4) {
  httpd::Mux mux;
  for (int port : {-1, 65536, 70000}) {
    httpd::Server server(mux);
    auto st = server.Listen("127.0.0.1", port);
    ASSERT_FALSE(st.ok()) << port;
    EXPECT_EQ(st.ErrorText(), "listen tcp: address " + std::to_string(port) + ": invalid port");
  }
  mux.Handle("/ping", [](const httpd::Request& req, httpd::Response& res) { res.body = req.remote.substr(0, req.remote.rfind(':')); });
  httpd::Server server(mux);
  ASSERT_TRUE(server.Listen("::", 0).ok());
  server.Start();
  auto got = testkit::HttpGet(server.Port(), "/ping");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "127.0.0.1");
  server.Stop();
}

}  // namespace
}  // namespace vdr
