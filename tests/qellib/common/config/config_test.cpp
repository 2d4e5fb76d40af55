/*
 * Checks which settings get a default and how the JSON sections are decoded. The first test runs
 * Check() on an untouched JsonConfig and then on one with values already set, which together show
 * what counts as missing. The second decodes text into a fresh object through jsonx::DecodeText
 * and looks at the result without running Check() on it.
 */
#include "qellib/common/config/config.h"

#include <gtest/gtest.h>

using namespace vdr;

namespace {

TEST(JsonConfigCheck, FillsOnlyEmptyOrZeroValues) {
  config::JsonConfig c;
  c.Check();
  EXPECT_EQ(c.TCP.Host, "127.0.0.1");
  EXPECT_EQ(c.TCP.Port, "5201");
  // Not every empty field has a default: the type stays empty.
  EXPECT_EQ(c.TCP.Type, "");
  EXPECT_EQ(c.MQTT.Server.Port, "1883");
  EXPECT_EQ(c.MQTT.Server.WsAddr, "18080");
  EXPECT_EQ(c.MQTT.Server.WssAddr, "18081");
  EXPECT_EQ(c.MQTT.Server.MaxConnections, 10000);
  EXPECT_EQ(c.MQTT.Server.MaxConnecting, 1024);
  EXPECT_EQ(c.MQTT.Server.MaxQueuedMessages, 1000);
  EXPECT_EQ(c.MQTT.Server.MaxQueuedBytes, 8 << 20);
  EXPECT_EQ(c.MQTT.Server.MaxClientIdBytes, 256);
  EXPECT_EQ(c.MQTT.Server.MaxTopicLevels, 64);
  EXPECT_EQ(c.MQTT.Server.MaxSubscriptions, 1000);
  EXPECT_EQ(c.MQTT.Server.MaxSubscriptionBytes, 1 << 20);
  EXPECT_EQ(c.MQTT.Server.MaxHeldBytes, 512 << 20);
  EXPECT_EQ(c.MQTT.Server.MaxInflightMessages, 20);
  EXPECT_EQ(c.MQTT.Server.MaxPersistentSessions, 1000);
  EXPECT_EQ(c.MQTT.Server.MaxRetainedMessages, 10000);
  EXPECT_EQ(c.MQTT.Server.MaxRetainedBytes, 16 << 20);
  EXPECT_EQ(c.MQTT.Client.Port, "");  // the service's own default, not the library's
  EXPECT_EQ(c.Caller.LineCount, 1);
  EXPECT_EQ(c.HTTPConfig.Timeout, 30000);

  config::JsonConfig given;
  given.TCP.Host = "10.1.1.1";
  given.MQTT.Server.WsAddr = "1";
  // The -3 and the 0 are replaced by defaults while 1 and 7 stay, so in this section a negative
  // number counts as missing too.
  given.ATT = {-3, 0, 1, 7};
  // Here a negative number is a given value and stays; only the 0 of the untouched object above
  // became 1.
  given.Caller.LineCount = -1;
  given.Check();
  EXPECT_EQ(given.TCP.Host, "10.1.1.1");
  EXPECT_EQ(given.MQTT.Server.WsAddr, "1");
  EXPECT_EQ(given.ATT.Delay, 5);
  EXPECT_EQ(given.ATT.ErrorDelay, 10);
  EXPECT_EQ(given.ATT.TimeZone, 1);
  EXPECT_EQ(given.ATT.Realtime, 7);
  EXPECT_EQ(given.Caller.LineCount, -1);
}

TEST(JsonConfigDecode, LibrarySectionsAreKeptAsGiven) {
  config::JsonConfig c;
  ASSERT_TRUE(jsonx::DecodeText(R"({"httpconfig":{"Timeout":60000,"MaxRequests":3},"Kafka":["a"],
                                    "REDISCONFIG":{"Addr":"x"},"tcp":{"TYPE":"probe"}})", c).ok());
  EXPECT_EQ(c.HTTPConfig.Timeout, 60000);
  // A key with no field of its own, next to the typed Timeout, lands in Extra.
  EXPECT_EQ(c.HTTPConfig.Extra.at("MaxRequests"), 3);
  EXPECT_EQ(c.Kafka, jsonx::Json::parse(R"(["a"])"));
  EXPECT_EQ(c.RedisConfig.at("Addr"), "x");
  EXPECT_EQ(c.TCP.Type, "probe");
  config::JsonConfig bad;
  EXPECT_EQ(jsonx::DecodeText(R"({"HTTPConfig":{"Timeout":"slow"}})", bad).ErrorText(),
            "json: cannot unmarshal string into Go struct field HTTPConfig.HTTPConfig.Timeout of type int");
}

}  // namespace
