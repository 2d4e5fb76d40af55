// The local broker of the real binary in test mode against a client of a 60,000-level
// filter, refused past the level budget: the service goes on answering its REST port and
// its terminals.
#include <gtest/gtest.h>

#include "tests/e2e/rest/rest_service.h"
#include "tests/qellib/net/broker/broker_testkit.h"
#include "tests/support/mqtt_ready.h"

using namespace vdr;
using namespace std::chrono_literals;
using testkit::HttpDo;

namespace {

class LocalBroker : public resttest::RestService {
 protected:
  std::string ExtraConfig() const override {
    return ",\"MQTT\":{\"Server\":{\"Port\":\"" + std::to_string(mqtt) + "\",\"WsAddr\":\"" + std::to_string(ws) + "\"}}";
  }
  int mqtt = testkit::FreePort(), ws = testkit::FreePort();
};

TEST_F(LocalBroker, DeepSubscribeThenAClosedSocketLeavesTheServiceAnswering) {
  auto p = Start();
  ASSERT_TRUE(testkit::WaitMqttReady(mqtt));
  {
    broker::testing::Raw c(mqtt);
    c.Connect("deep");
    c.Send(broker::testing::SubscribePacket("a" + std::string(60000, '/') + "a", 0));
    EXPECT_EQ(c.Read(5, 20s), broker::testing::B({0x90, 0x03, 0x00, 0x01, 0x80}));
  }
  ASSERT_TRUE(p->WaitForOutput("/deep) server/handleConnection: connection closed.", 20s)) << p->Stdout();

  EXPECT_EQ(HttpDo("GET", port, "/version").status, 200);
  auto trips = gw->ProbeBaudrate(0, 1, 1, 20s);  // the start-up frames may still be on the bus
  ASSERT_TRUE(trips.ok()) << trips.ErrorText();
  EXPECT_EQ(trips.value().size(), 1u);
  EXPECT_TRUE(p->Running());
}

}  // namespace
