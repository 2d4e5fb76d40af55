// Request forms a server must take (absolute-form targets, "OPTIONS *", expectations), and
// a reply the server decided that reaches a client still sending.
#include <gtest/gtest.h>

#include <thread>

#include "qellib/net/httpd/httpd.h"
#include "tests/qellib/net/httpd/raw_client.h"
#include "tests/support/testsupport.h"

namespace vdr {
namespace {

using namespace std::chrono_literals;
using testkit::Dial;
using testkit::ReadUntilClosed;
using testkit::SendAll;

class RequestForms : public ::testing::Test {
 protected:
  void SetUp() override {
    mux.Handle("/version", [](const httpd::Request& req, httpd::Response& res) {
      res.body = "v1 " + req.target;
    });
    server = std::make_unique<httpd::Server>(mux, httpd::Options{});
    ASSERT_TRUE(server->Listen("127.0.0.1", 0).ok());
    server->Start();
    port = server->Port();
  }
  void TearDown() override { server->Stop(); }

  httpd::Mux mux;
  std::unique_ptr<httpd::Server> server;
  int port = 0;
};

TEST_F(RequestForms, AbsoluteTargetsServerWideOptionsAndExpectations) {
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
    std::string in_reply;
  };
  const Case cases[] = {
      {"absolute form", "GET http://192.168.1.9:8080/version?a=1 HTTP/1.1\r\nHost: 192.168.1.9\r\n\r\n",
       "HTTP/1.1 200 OK\r\n", "v1 /version?a=1"},
      {"absolute form, scheme in capitals", "GET HTTP://x/version HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\n",
       "v1 /version"},
      {"absolute form without a path", "GET http://x HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 ", ""},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK\r\n",
       "Allow: GET, HEAD, POST, PUT, DELETE, OPTIONS\r\n"},
      {"GET *", "GET * HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 ", ""},
      {"Expect 100-continue", "POST /version HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 200 OK\r\n", "v1 /version"},
      {"an unknown expectation", "GET /version HTTP/1.1\r\nHost: x\r\nExpect: 999-x\r\n\r\n", "HTTP/1.1 417 ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = Dial(port);
    ASSERT_TRUE(SendAll(fd, c.request));
    ::shutdown(fd, SHUT_WR);
    auto got = ReadUntilClosed(fd, 5s);
    ::close(fd);
    EXPECT_EQ(got.bytes.rfind(c.status_line, 0), 0u) << got.bytes;
    EXPECT_NE(got.bytes.find(c.in_reply), std::string::npos) << got.bytes;
  }
}

// A 150 KB head sent slowly: the 431 comes as soon as the head passes its limit, the
// server reads and drops the rest while the client still sends, and closes only after the
// client has sent it all and closed (a close with unread input would reset the reply away).
TEST_F(RequestForms, A431ReachesAClientThatIsStillSendingItsHead) {
  const std::string head = "GET /version HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(150 * 1024, 'a') + "\r\n\r\n";
  int fd = Dial(port);
  bool sent_all = true;
  std::thread sender([&] {
    for (std::size_t at = 0; at < head.size() && sent_all; at += 10 * 1024) {
      sent_all = SendAll(fd, head.substr(at, 10 * 1024));
      std::this_thread::sleep_for(150ms);
    }
    ::shutdown(fd, SHUT_WR);
  });
  sender.join();
  auto got = ReadUntilClosed(fd, 10s);
  ::close(fd);
  EXPECT_TRUE(sent_all);  // no reset while the client was sending
  EXPECT_EQ(got.bytes.rfind("HTTP/1.1 431 ", 0), 0u) << got.bytes.substr(0, 200);
  EXPECT_TRUE(got.closed);
}

}  // namespace
}  // namespace vdr
