// The REST and console ports of the real binary, each with a small cap (Serve.Connections):
// one LAN host holding a port's whole cap with heads it never finishes leaves the other
// hosts served within a second.
#include "tests/e2e/rest/rest_service.h"
#include "tests/qellib/net/httpd/raw_client.h"

using namespace vdr;
using namespace vdr::resttest;

namespace {

constexpr int kConnections = 24;

class HostShare : public RestService {
 protected:
  std::string ExtraConfig() const override {
    return ",\"Serve\":{\"Connections\":" + std::to_string(kConnections) + "}";
  }
};

TEST_F(HostShare, PartialHeadsOfOneHostLeaveTheRestAndConsolePortsServed) {
  auto p = Start();
  ASSERT_TRUE(gw);
  struct Case {
    const char* name;
    int port;
    std::string path;
  } cases[] = {{"REST", port, "/version"}, {"console", browser, "/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::PartialHeadFlood flood("127.0.0.2", c.port, kConnections + 8);
    ASSERT_TRUE(testkit::Eventually([&] { return flood.Refused() > 0; }, 10s));
    auto [served, tries] = testkit::ServedWithinASecond(c.port, c.path, 3, 8, 8);
    EXPECT_GE(served * 100, tries * 95) << served << " of " << tries;
  }
  EXPECT_EQ(testkit::HttpDo("GET", port, "/version").status, 200);
}

}  // namespace
