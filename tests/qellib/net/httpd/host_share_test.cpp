// A server's cap shared by the hosts of the LAN (many addresses on 127.0.0.0/8): one host
// that fills it with heads it never finishes cannot keep the others out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qellib/net/httpd/httpd.h"
#include "tests/qellib/net/httpd/raw_client.h"
#include "tests/support/testsupport.h"

namespace vdr {
namespace {

using namespace std::chrono_literals;
using testkit::DialFrom;
using testkit::ReadUntilClosed;
using testkit::SendAll;

constexpr int kCap = 32;

class HostShare : public ::testing::Test {
 protected:
  void SetUp() override {
    mux.Handle("/version", [](const httpd::Request&, httpd::Response& res) { res.body = "v1"; });
    httpd::Options opt;
    opt.max_connections = kCap;
    server = std::make_unique<httpd::Server>(mux, opt);
    ASSERT_TRUE(server->Listen("127.0.0.1", 0).ok());
    server->Start();
    port = server->Port();
  }
  void TearDown() override {
    for (int fd : held) ::close(fd);
    server->Stop();
  }

  // A whole request from `from`: its reply's first bytes, within `wait`.
  std::string Get(const char* from, std::chrono::milliseconds wait) {
    int fd = DialFrom(from, port);
    if (fd < 0) return "";
    std::string got;
    if (SendAll(fd, "GET /version HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) got = ReadUntilClosed(fd, wait).bytes;
    ::close(fd);
    return got;
  }

  httpd::Mux mux;
  std::unique_ptr<httpd::Server> server;
  int port = 0;
  std::vector<int> held;
};

// One host holds the whole cap with partial heads, renewing every one the server closes;
// clients of other hosts are answered within a second all the same, and the flooding host's
// own newcomers beyond its share are refused.
TEST_F(HostShare, PartialHeadsOfOneHostLeaveTheOthersServed) {
  std::atomic<bool> stop{false};
  std::atomic<int> refused{0};
  std::thread flood([&] {
    std::vector<int> fds;
    const auto until = std::chrono::steady_clock::now() + 60s;  // bounds a failing run only
    while (!stop.load() && std::chrono::steady_clock::now() < until) {
      for (auto& fd : fds) {
        // Anything readable is a refusal or the close: the connection is renewed.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) continue;
        char buf[256];
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && std::string(buf, static_cast<std::size_t>(n)).rfind("HTTP/1.1 503", 0) == 0) ++refused;
        ::close(fd);
        fd = -1;
      }
      std::erase(fds, -1);
      while (fds.size() < kCap + 8) {
        int fd = DialFrom("127.0.0.2", port);
        if (fd < 0) break;
        (void)SendAll(fd, "GET /vers");
        fds.push_back(fd);
      }
      std::this_thread::sleep_for(5ms);
    }
    for (int fd : fds) ::close(fd);
  });
  // The flood holds the cap before the others come.
  ASSERT_TRUE(testkit::Eventually([&] { return refused.load() > 0; }, 10s));

  int served = 0, tries = 0;
  for (int round = 0; round < 10; ++round) {
    for (int h = 3; h < 7; ++h, ++tries) {
      const std::string from = "127.0.0." + std::to_string(h);
      const auto start = std::chrono::steady_clock::now();
      std::string got = Get(from.c_str(), 1s);
      if (got.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && std::chrono::steady_clock::now() - start < 1s) ++served;
    }
    std::this_thread::sleep_for(50ms);
  }
  stop = true;
  flood.join();
  EXPECT_GE(served * 100, tries * 95) << served << " of " << tries;
  EXPECT_GT(refused.load(), 0);
}

// At the cap the hosts' fair shares decide: a host at its share is refused, a newcomer takes
// the place of the longest-idle connection of the host holding most, and another host's
// connections stay.
TEST_F(HostShare, AtTheCapTheHostHoldingMostGivesWay) {
  const std::string keep = "GET /version HTTP/1.1\r\nHost: x\r\n\r\n";
  auto kept_alive = [&](const char* from) {
    int fd = DialFrom(from, port);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(SendAll(fd, keep));
    std::string got;
    char buf[512];
    while (got.find("v1") == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 3000) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << from;
    return fd;
  };
  // Host .2 holds 20 idle connections (the oldest first), host .3 holds 12: the cap is full.
  std::vector<int> two, three;
  for (int k = 0; k < 20; ++k) two.push_back(kept_alive("127.0.0.2"));
  for (int k = 0; k < 12; ++k) three.push_back(kept_alive("127.0.0.3"));
  held = two;
  held.insert(held.end(), three.begin(), three.end());

  // Four newcomers from .4: each served in the place of one of .2's, the oldest first.
  for (int k = 0; k < 4; ++k) held.push_back(kept_alive("127.0.0.4"));
  EXPECT_TRUE(testkit::Eventually([&] { return testkit::PeerClosed(two[3]); }));
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(testkit::PeerClosed(two[k])) << k;
  for (int k = 4; k < 20; ++k) EXPECT_FALSE(testkit::PeerClosed(two[k])) << k;
  for (int fd : three) EXPECT_FALSE(testkit::PeerClosed(fd));

  // Host .3, past its fair share (32 over 3 hosts: 10), may take only the place of its own
  // oldest idle connection.
  held.push_back(kept_alive("127.0.0.3"));
  EXPECT_TRUE(testkit::Eventually([&] { return testkit::PeerClosed(three[0]); }));
  for (int k = 4; k < 20; ++k) EXPECT_FALSE(testkit::PeerClosed(two[k])) << k;
}

}  // namespace
}  // namespace vdr
