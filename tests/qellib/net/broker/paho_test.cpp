// The paho C++ client against the broker: connect, subscribe, publish at every QoS.
#include <gtest/gtest.h>

#include <mqtt/client.h>

#include "tests/qellib/net/broker/broker_testkit.h"

namespace vdr::broker::testing {
namespace {

TEST(BrokerPaho, PublishesAndReceivesAtEveryQos) {
  // Paho's one network thread can take a second or two to send a second client's CONNECT.
  BrokerFixture f(10);
  std::string uri = "tcp://127.0.0.1:" + std::to_string(f.port);
  mqtt::client sub(uri, "paho_sub", mqtt::create_options(MQTTVERSION_3_1_1));
  mqtt::client pub(uri, "paho_pub", mqtt::create_options(MQTTVERSION_3_1_1));
  auto opts = mqtt::connect_options_builder().clean_session(true).keep_alive_interval(std::chrono::seconds(20)).finalize();
  ASSERT_NO_THROW(sub.connect(opts));
  ASSERT_NO_THROW(pub.connect(opts));
  sub.subscribe("p/#", 2);
  for (int qos = 0; qos <= 2; ++qos) {
    pub.publish(mqtt::make_message("p/x", "m" + std::to_string(qos), qos, false));
    mqtt::const_message_ptr got;
    ASSERT_TRUE(sub.try_consume_message_for(&got, std::chrono::seconds(20))) << qos;
    EXPECT_EQ(got->get_payload_str(), "m" + std::to_string(qos));
    EXPECT_EQ(got->get_qos(), qos);
  }
  EXPECT_EQ(f.server.GetClients().size(), 2u);
  sub.unsubscribe("p/#");
  pub.publish(mqtt::make_message("p/x", "after", 1, false));
  mqtt::const_message_ptr none;
  EXPECT_FALSE(sub.try_consume_message_for(&none, std::chrono::milliseconds(300)));
  pub.disconnect();
  sub.disconnect();
  EXPECT_TRUE(Eventually([&] { return f.server.GetClients().empty(); }));
}

}  // namespace
}  // namespace vdr::broker::testing
