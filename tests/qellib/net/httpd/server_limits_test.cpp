// The server under slow, greedy and malformed clients, over real sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "qellib/net/httpd/fileserver.h"
#include "qellib/net/httpd/httpd.h"
#include "tests/qellib/net/httpd/raw_client.h"
#include "tests/support/http_client.h"
#include "tests/support/testsupport.h"
#include "vodaderav/assets/assets.h"

namespace vdr {
namespace {

using namespace std::chrono_literals;
using testkit::Dial;
using testkit::Eventually;
using testkit::ReadUntilClosed;
using testkit::SendAll;

class Limits : public ::testing::Test {
 protected:
  void Start(httpd::Options opt) {
    mux.Handle("/", httpd::FileServer(assets::AssetFS()), 8 * 1024);
    mux.Handle("/echo", [this](const httpd::Request& req, httpd::Response& res) {
      ++calls;
      res.body = req.body;
    });
    server = std::make_unique<httpd::Server>(mux, opt);
    ASSERT_TRUE(server->Listen("127.0.0.1", 0).ok());
    server->Start();
    port = server->Port();
  }
  void TearDown() override {
    if (server) server->Stop();
  }

  testkit::TempWorkDir dir;
  httpd::Mux mux;
  std::unique_ptr<httpd::Server> server;
  std::atomic<int> calls{0};
  int port = 0;
};

// Long enough that no idle connection times out while the 300 are still being accepted on a
// loaded machine: the cap must be reached once, with all 256 slots held. Under ThreadSanitizer
// starting a thread takes tens of milliseconds, so the 256 connection threads take seconds.
#if defined(__SANITIZE_THREAD__)
constexpr auto kCapHeadTimeout = 30s;
#else
constexpr auto kCapHeadTimeout = 5s;
#endif

TEST_F(Limits, ConnectionsPastTheCapGet503AndIdleOnesCloseAfterTheHeadTimeOut) {
  testkit::LogCapture logs;
  httpd::Options opt;
  opt.head_timeout = kCapHeadTimeout;
  opt.near_cap_head_timeout = kCapHeadTimeout;
  opt.max_connections = 256;
  Start(opt);
  ASSERT_TRUE(Eventually([&] { return testkit::HttpGet(port, "/").status == 200; }));
  long threads_before = testkit::ProcStatus("Threads");

  std::vector<int> fds;
  for (int k = 0; k < 300; ++k) {
    int fd = Dial(port);
    ASSERT_GE(fd, 0) << k;
    fds.push_back(fd);
  }
  for (int k = 256; k < 300; ++k) {
    auto got = ReadUntilClosed(fds[k], 30s);
    EXPECT_EQ(got.bytes.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << k << ": " << got.bytes;
    EXPECT_TRUE(got.closed) << k;
  }
  // The idle ones are closed by the server, unanswered (the bound only ends a failing run).
  for (int k = 0; k < 256; ++k) {
    auto got = ReadUntilClosed(fds[k], 60s);
    EXPECT_TRUE(got.closed) << k;
    EXPECT_EQ(got.bytes, "") << k;
  }
  for (int fd : fds) ::close(fd);

  EXPECT_TRUE(Eventually([&] { return testkit::ProcStatus("Threads") <= threads_before; }, 30s))
      << testkit::ProcStatus("Threads") << " > " << threads_before;
  auto page = testkit::HttpGet(port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(logs.Count("连接数已达上限 256，新连接答 503"), 1);
  EXPECT_TRUE(logs.Contains("连接数回落，共拒绝 44 个连接"));
}

TEST_F(Limits, ABodyOverTheRouteCapIsRefusedFromTheHeadWithoutBeingRead) {
  Start({});
  // The client's 2 MiB exist, and the server has served once, before the first reading, so
  // that only what the server does with the body can grow (under a sanitizer, freed memory
  // is kept and a connection thread's start-up costs memory of its own).
  // The sender thread is started before the reading too: a thread's start costs a sanitizer
  // memory of its own.
  const std::string body(2 * 1024 * 1024, 'x');
  ASSERT_EQ(testkit::HttpGet(port, "/").status, 200);
  std::promise<int> dialled;
  std::thread sender([&body, fd = dialled.get_future()]() mutable {
    // The client goes on sending; the server has already answered and stops reading.
    if (const int s = fd.get(); s >= 0) (void)SendAll(s, body);
  });
  [[maybe_unused]] const long rss_before = testkit::ProcStatus("VmRSS");
  int fd = Dial(port);
  const bool head_sent = SendAll(fd, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2097152\r\n\r\n");
  dialled.set_value(head_sent ? fd : -1);
  if (!head_sent) sender.join();
  ASSERT_TRUE(head_sent);
  auto got = ReadUntilClosed(fd, 5s);
  sender.join();
  ::close(fd);
  EXPECT_EQ(got.bytes.rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << got.bytes.substr(0, 200);
  EXPECT_NE(got.bytes.find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(got.closed);
#ifndef __SANITIZE_THREAD__
  // Under TSAN the shadow of the memory a connection touches counts in RSS as well.
  EXPECT_LT(testkit::ProcStatus("VmRSS") - rss_before, 1024) << "kB grown";
#endif
  EXPECT_EQ(testkit::HttpGet(port, "/").status, 200);
}

TEST_F(Limits, BodiesUnderAndOverTheirCaps) {
  httpd::Options opt;
  opt.body_limit = 1000;
  Start(opt);
  mux.Handle("/own", httpd::Route{[](const httpd::Request&, httpd::Response& res) { res.body = "read"; },
                                  [](const httpd::Request& head) -> std::size_t { return head.method == "PUT" ? 10 : 100; },
                                  [](const httpd::Request&, httpd::Response& res) {
                                    res.status = 400;
                                    res.body = "{\"msg\":\"too big\"}";
                                  }});
  auto ok = testkit::HttpDo("POST", port, "/echo", std::string(1000, 'a'));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body.size(), 1000u);
  EXPECT_EQ(testkit::HttpDo("POST", port, "/echo", std::string(1001, 'a')).status, 413);
  EXPECT_EQ(calls.load(), 1);

  EXPECT_EQ(testkit::HttpDo("POST", port, "/own", std::string(100, 'a')).body, "read");
  auto own = testkit::HttpDo("PUT", port, "/own", std::string(11, 'a'));
  EXPECT_EQ(own.status, 400);
  EXPECT_EQ(own.body, "{\"msg\":\"too big\"}");

  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
  };
  const Case cases[] = {
      {"chunked over the cap", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" + std::string(1024, 'b') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 "},
      {"chunked under the cap", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 200 "},
      {"expect 100 over the cap", "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5000\r\n\r\n", "HTTP/1.1 413 "},
      {"expect 100 under the cap", "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 "},
      {"a length beyond 64 bits", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n", "HTTP/1.1 400 "},
      {"two lengths", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400 "},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Dial(port);
    ASSERT_TRUE(SendAll(fd, c.request));
    if (std::string(c.name) == "expect 100 under the cap") {
      auto first = ReadUntilClosed(fd, 500ms);
      EXPECT_EQ(first.bytes, "HTTP/1.1 100 Continue\r\n\r\n");
      ASSERT_TRUE(SendAll(fd, "xyz"));
      auto rest = ReadUntilClosed(fd, 5s);
      EXPECT_EQ(rest.bytes.rfind("HTTP/1.1 200 ", 0), 0u) << rest.bytes;
      EXPECT_EQ(rest.bytes.substr(rest.bytes.size() - 3), "xyz");
    } else {
      auto got = ReadUntilClosed(fd, 5s);
      EXPECT_EQ(got.bytes.rfind(c.status_line, 0), 0u) << got.bytes;
      EXPECT_TRUE(got.closed);
    }
    ::close(fd);
  }
}

TEST_F(Limits, OversizedHeadsAreAnswered431) {
  Start({});
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
  };
  std::string fields;
  for (int k = 0; k < 101; ++k) fields += "X-F" + std::to_string(k) + ": v\r\n";
  std::string hundred;
  for (int k = 0; k < 98; ++k) hundred += "X-F" + std::to_string(k) + ": v\r\n";
  const Case cases[] = {
      {"20 KiB head", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20 * 1024, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
      {"20 KiB target", "GET /" + std::string(20 * 1024, 'a') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 431 "},
      {"10 MB head never ended", "GET / HTTP/1.1\r\nX-Big: " + std::string(10 * 1024 * 1024, 'a'), "HTTP/1.1 431 "},
      {"101 fields", "GET / HTTP/1.1\r\n" + fields + "\r\n", "HTTP/1.1 431 "},
      {"100 fields", "GET / HTTP/1.1\r\nHost: x\r\n" + hundred + "Connection: close\r\n\r\n", "HTTP/1.1 200 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Dial(port);
    std::thread sender([&] { (void)SendAll(fd, c.request); });
    auto got = ReadUntilClosed(fd, 5s);
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
    EXPECT_EQ(got.bytes.rfind(c.status_line, 0), 0u) << got.bytes.substr(0, 200);
    EXPECT_TRUE(got.closed);
  }
  EXPECT_EQ(testkit::HttpGet(port, "/").status, 200);
}

TEST_F(Limits, SlowHeadsSlowBodiesAndIdleConnectionsAreClosed) {
  httpd::Options opt;
  opt.head_timeout = 400ms;
  opt.idle_timeout = 1500ms;
  opt.rate_grace = 300ms;
  opt.min_rate = 1000;
  Start(opt);
  auto closed_after = [](int fd, std::chrono::milliseconds limit) {
    auto t0 = std::chrono::steady_clock::now();
    auto got = ReadUntilClosed(fd, limit);
    ::close(fd);
    return got.closed ? std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
                      : std::chrono::milliseconds(-1);
  };
  {  // half a head, then nothing
    int fd = Dial(port);
    ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHo"));
    auto after = closed_after(fd, 5s);
    EXPECT_GE(after, 300ms);
    EXPECT_LT(after, 3s);
  }
  {  // a head sent a byte at a time, slower than its time-out
    int fd = Dial(port);
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
      std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(100, 'a');
      for (char c : head) {
        if (stop || !SendAll(fd, std::string(1, c))) break;
        std::this_thread::sleep_for(20ms);
      }
    });
    auto got = ReadUntilClosed(fd, 5s);
    stop = true;
    dribble.join();
    ::close(fd);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.bytes, "");
  }
  {  // a body far below the floor: 10 of 10000 bytes, then nothing
    int fd = Dial(port);
    ASSERT_TRUE(SendAll(fd, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10000\r\n\r\n0123456789"));
    auto after = closed_after(fd, 5s);
    EXPECT_GE(after, 250ms);
    EXPECT_LT(after, 3s);
    EXPECT_EQ(calls.load(), 0);
  }
  {  // a body just above the floor gets through
    int fd = Dial(port);
    ASSERT_TRUE(SendAll(fd, "POST /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 1000\r\n\r\n"));
    for (int k = 0; k < 10; ++k) {
      ASSERT_TRUE(SendAll(fd, std::string(100, 'z')));
      std::this_thread::sleep_for(50ms);
    }
    auto got = ReadUntilClosed(fd, 5s);
    ::close(fd);
    EXPECT_EQ(got.bytes.rfind("HTTP/1.1 200 ", 0), 0u) << got.bytes;
  }
  {  // kept alive: the second request is served, then the idle connection closes
    int fd = Dial(port);
    ASSERT_TRUE(SendAll(fd, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto first = ReadUntilClosed(fd, 200ms);
    EXPECT_EQ(first.bytes.rfind("HTTP/1.1 200 ", 0), 0u);
    std::this_thread::sleep_for(500ms);  // past the head time-out, within the idle one
    ASSERT_TRUE(SendAll(fd, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto second = ReadUntilClosed(fd, 200ms);
    EXPECT_EQ(second.bytes.rfind("HTTP/1.1 200 ", 0), 0u);
    auto after = closed_after(fd, 5s);
    EXPECT_GE(after, 500ms);
    EXPECT_LT(after, 3s);
  }
}

// A greedy client that asks for a large file and never reads it holds its thread only until
// the write floor gives up on it.
TEST_F(Limits, AReplyThatIsNeverReadIsGivenUp) {
  httpd::Options opt;
  opt.rate_grace = 200ms;
  opt.min_rate = 1000;
  Start(opt);
  mux.Handle("/big", [](const httpd::Request&, httpd::Response& res) { res.body = std::string(16 << 20, 'b'); });
  long threads_before = testkit::ProcStatus("Threads");
  int fd = Dial(port);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(SendAll(fd, "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Eventually([&] { return testkit::ProcStatus("Threads") <= threads_before; }, 5s));
  ::close(fd);
}

// A websocket upgrade hands the socket over; none of the time-outs apply to it afterwards.
TEST_F(Limits, ATakenOverConnectionIsUnderNoTimeOut) {
  httpd::Options opt;
  opt.head_timeout = 200ms;
  opt.idle_timeout = 200ms;
  opt.read_timeout = 200ms;
  opt.write_timeout = 200ms;
  Start(opt);
  mux.Handle("/mqtt", [](const httpd::Request&, httpd::Response& res) {
    res.takeover = [](httpd::TakenSocket sock, const httpd::Request&) {
      std::this_thread::sleep_for(700ms);
      (void)SendAll(sock.Native(), "after the time-outs");
      char c = 0;
      (void)::recv(sock.Native(), &c, 1, 0);  // waits, untimed, for the client
      (void)SendAll(sock.Native(), std::string(1, c));
    };
  });
  int fd = Dial(port);
  ASSERT_TRUE(SendAll(fd, "GET /mqtt HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\n"));
  auto got = ReadUntilClosed(fd, 1s);
  EXPECT_EQ(got.bytes, "after the time-outs");
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(SendAll(fd, "!"));
  auto echo = ReadUntilClosed(fd, 2s);
  EXPECT_EQ(echo.bytes, "!");
  ::close(fd);
}

}  // namespace
}  // namespace vdr
