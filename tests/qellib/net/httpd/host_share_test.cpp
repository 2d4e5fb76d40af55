// A server's cap shared by the hosts of the LAN (many addresses on 127.0.0.0/8): one host
// that fills it with heads it never finishes cannot keep the others out.
#include <gtest/gtest.h>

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

  httpd::Mux mux;
  std::unique_ptr<httpd::Server> server;
  int port = 0;
  std::vector<int> held;
};

// One host holds the whole cap with partial heads, renewing every one the server closes;
// clients of other hosts are answered within a second all the same, and the flooding host's
// own newcomers beyond its share are refused.
TEST_F(HostShare, PartialHeadsOfOneHostLeaveTheOthersServed) {
  testkit::PartialHeadFlood flood("127.0.0.2", port, kCap + 8);
  // The flood holds the cap before the others come.
  ASSERT_TRUE(testkit::Eventually([&] { return flood.Refused() > 0; }, 10s));
  auto [served, tries] = testkit::ServedWithinASecond(port, "/version", 3, 6, 10);
  EXPECT_GE(served * 100, tries * 95) << served << " of " << tries;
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
