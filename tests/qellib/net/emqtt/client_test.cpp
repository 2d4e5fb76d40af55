// The cloud client against a real mosquitto that requires a user and password.
#include <gtest/gtest.h>

#include <mqtt/async_client.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "qellib/common/config/config.h"
#include "qellib/net/emqtt/client.h"
#include "tests/support/mosquitto.h"
#include "tests/support/testsupport.h"

namespace vdr::emqtt {
namespace {

// Runs the emqtt client against a mosquitto that each broker test starts for itself, and checks it
// from three sides: the broker's record of subscriptions, the messages the handlers or the cloud
// side received, and the text written to stderr. Tests open the client with OpenClientUseAuth and
// then reach it through Client(), so TearDown has to close it. Deliveries arrive on other threads,
// so tests wait for a count before they compare contents.
constexpr const char kUser[] = "k7shop";
constexpr const char kPassword[] = "s3cret-pw";
// Order matters: tests compare this list with the broker's record by ==. The counts 4 and 8 given
// to WaitSubscribed follow from its size and change with it.
const std::vector<std::string> kFour = {"cashier/S1/aid", "cashier/S1/cacheupdate", "saaslog/7/S1/comm",
                                        "cashier/S1/roomstate"};

// What the handlers saw.
struct Seen {
  // Guards got: Add runs on a client's callback thread while the test thread polls in WaitFor.
  std::mutex mu;
  std::vector<std::string> got;
  void Add(const Message& m) {
    std::lock_guard lk(mu);
    got.push_back(m.Topic + "=" + m.Payload);
  }
  // Up to 20 s: a loaded machine (a parallel test run) can hold a delivery for seconds.
  bool WaitFor(size_t n) {
    for (int k = 0; k < 2000; ++k) {
      {
        // The inner scope releases the lock before the sleep, otherwise Add could hardly get in
        // between polls.
        std::lock_guard lk(mu);
        if (got.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

// The cloud's side: a plain paho client with the same credentials.
struct Cloud {
  mqtt::async_client cli;
  Seen seen;
  explicit Cloud(int port, const std::string& sub = "")
      : cli("tcp://127.0.0.1:" + std::to_string(port), "cloud-side", nullptr) {
    // Set before connecting, so no message can arrive without a handler.
    cli.set_message_callback([this](mqtt::const_message_ptr m) { seen.Add({m->get_topic(), m->to_string()}); });
    auto opts = mqtt::connect_options_builder().user_name(kUser).password(kPassword).finalize();
    // wait() throws when the broker refuses the connection, which fails the test at once.
    cli.connect(opts)->wait();
    if (!sub.empty()) cli.subscribe(sub, 0)->wait();
  }
  ~Cloud() {
    // disconnect() throws if the link is already gone, and an exception leaving a destructor would
    // end the process.
    try {
      cli.disconnect()->wait();
    } catch (...) {
    }
  }
  // QoS 0 and not retained: a subscriber that comes later gets nothing, and the return of wait()
  // does not mean delivery. Receivers therefore subscribe first and are polled afterwards.
  void Send(const std::string& topic, const std::string& payload) { cli.publish(topic, payload, 0, false)->wait(); }
};

class CloudClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns before the capture begins. TearDown still runs, and captured_ being false
    // keeps it from ending a capture that never started.
    if (!testkit::Mosquitto::Available()) GTEST_SKIP() << "mosquitto is not installed";
    vdr::testkit::CaptureStderr();
    captured_ = true;
  }
  void TearDown() override {
    // The topic handlers hold a pointer to this fixture, so the client is closed before seen_ goes
    // away.
    if (auto c = Client()) c->Close();
    if (captured_) (void)Stderr();
  }
  // The first call ends the capture and keeps its text; later calls return the same text. Call it
  // after the last action whose output is checked.
  std::string Stderr() {
    if (!captured_) return err_;
    captured_ = false;
    err_ = vdr::testkit::CapturedStderr();
    return err_;
  }
  std::vector<Topic> Topics() {
    std::vector<Topic> out;
    for (const auto& t : kFour) out.push_back({t, [this](EmqttClient&, const Message& m) { seen_.Add(m); }});
    return out;
  }
  config::MQTTClientSection Cfg(int port, const std::string& pw = kPassword) {
    return {"127.0.0.1", std::to_string(port), kUser, pw};
  }

  testkit::TempWorkDir dir_;
  Seen seen_;
  bool captured_ = false;
  std::string err_;
};

TEST_F(CloudClient, LogsInAndSubscribesTheTopicsInOrder) {
  testkit::Mosquitto broker(dir_.Path().string(), kUser, kPassword);
  ASSERT_TRUE(OpenClientUseAuth("RidEreVerazo_", Cfg(broker.Port()), Topics()));
  // An unretained message sent before its subscription exists would be lost, so all four must be
  // in place before the cloud sends.
  ASSERT_TRUE(broker.WaitSubscribed("RidEreVerazo_", 4));
  EXPECT_EQ(broker.Subscribed("RidEreVerazo_"), kFour);
  auto c = Client();
  ASSERT_TRUE(c);
  // The prefix has 13 characters and the generated part 19, so the whole ID has 32.
  EXPECT_EQ(c->ClientID().size(), std::string("RidEreVerazo_").size() + 19);

  Cloud cloud(broker.Port());
  cloud.Send("cashier/S1/cacheupdate", "10");
  cloud.Send("cashier/S1/roomstate", "{}");
  ASSERT_TRUE(seen_.WaitFor(2));
  EXPECT_EQ(seen_.got[0], "cashier/S1/cacheupdate=10");
  EXPECT_EQ(seen_.got[1], "cashier/S1/roomstate={}");

  auto err = Stderr();
  for (const auto& t : kFour) EXPECT_NE(err.find("订阅EMQTT通道" + t + " 成功"), std::string::npos) << t;
  EXPECT_NE(err.find("连接上了 mqtt:tcp://***:" + std::to_string(broker.Port())), std::string::npos);
  EXPECT_EQ(err.find(kPassword), std::string::npos);
  EXPECT_EQ(err.find(kUser), std::string::npos);
}

TEST_F(CloudClient, PublishesQoS0AndReachesTheCloud) {
  testkit::Mosquitto broker(dir_.Path().string(), kUser, kPassword);
  // Subscribed before the client opens, so its first publication cannot be missed.
  Cloud cloud(broker.Port(), "cashier/S1/telephone");
  ASSERT_TRUE(OpenClientUseAuth("RidEreVerazo_", Cfg(broker.Port()), Topics()));
  // Usable at once: the publications right after a successful open are sent, not dropped.
  ASSERT_TRUE(Client()->MQTT());
  Client()->Publish("cashier/S1/telephone", "13800001111");
  Client()->PublishStrMsg("cashier/S1/telephone", "x");
  ASSERT_TRUE(cloud.seen.WaitFor(2));
  EXPECT_EQ(cloud.seen.got[0], "cashier/S1/telephone=13800001111");
  EXPECT_EQ(Stderr().find("EMQTT 未连接上服务器"), std::string::npos);
}

TEST_F(CloudClient, RenewsTheSubscriptionsAfterTheBrokerRestarts) {
  SetReconnectInterval(std::chrono::seconds(1), std::chrono::seconds(2));
  testkit::Mosquitto broker(dir_.Path().string(), kUser, kPassword);
  ASSERT_TRUE(OpenClientUseAuth("RidEreVerazo_", Cfg(broker.Port()), Topics()));
  ASSERT_TRUE(broker.WaitSubscribed("RidEreVerazo_", 4));
  broker.Stop();
  // While the link is down a publication is written and dropped.
  for (int k = 0; k < 200 && Client()->Connected(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Client()->Publish("cashier/S1/telephone", "lost");
  ASSERT_TRUE(broker.Start());
  // The record carries on across the restart: 4 subscriptions from the first connection and 4
  // renewed make 8, and the tail after the first 4 must repeat kFour in order.
  ASSERT_TRUE(broker.WaitSubscribed("RidEreVerazo_", 8));
  auto subs = broker.Subscribed("RidEreVerazo_");
  EXPECT_EQ(std::vector<std::string>(subs.begin() + 4, subs.end()), kFour);
  EXPECT_NE(Stderr().find("发生消息到通道cashier/S1/telephone错误，Emqtt 未连接"), std::string::npos);
}

TEST_F(CloudClient, ABrokerDownAtStartIsJoinedOnceItComes) {
  SetReconnectInterval(std::chrono::seconds(1), std::chrono::seconds(2));
  testkit::Mosquitto broker(dir_.Path().string(), kUser, kPassword, /*start=*/false);
  // A failed open returns false but leaves a client behind, which joins by itself once the broker
  // listens.
  EXPECT_FALSE(OpenClientUseAuth("RidEreVerazo_", Cfg(broker.Port()), Topics()));
  ASSERT_TRUE(Client());
  Client()->Publish("cashier/S1/telephone", "x");
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(broker.WaitSubscribed("RidEreVerazo_", 4));
  EXPECT_EQ(broker.Subscribed("RidEreVerazo_"), kFour);
  auto err = Stderr();
  EXPECT_NE(err.find("连接 mqtt:tcp://***:" + std::to_string(broker.Port()) + " 发生错误 "), std::string::npos);
  EXPECT_NE(err.find("EMQTT 未连接上服务器"), std::string::npos);
}

TEST_F(CloudClient, AWrongPasswordIsRefused) {
  testkit::Mosquitto broker(dir_.Path().string(), kUser, kPassword);
  EXPECT_FALSE(OpenClientUseAuth("RidEreVerazo_", Cfg(broker.Port(), "wrong"), Topics()));
  EXPECT_EQ(Stderr().find("wrong"), std::string::npos);
}

TEST_F(CloudClient, UnsubscribesEveryTopicThenCloses) {
  testkit::Mosquitto broker(dir_.Path().string(), kUser, kPassword);
  ASSERT_TRUE(OpenClientUseAuth("RidEreVerazo_", Cfg(broker.Port()), Topics()));
  ASSERT_TRUE(broker.WaitSubscribed("RidEreVerazo_", 4));
  // This copy keeps the client at hand for its ID and state after Close.
  auto c = Client();
  // An empty topic stands for all the subscribed ones, as the comparison with kFour below shows.
  c->Unsubscribe("");
  c->Close();
  EXPECT_EQ(broker.Unsubscribed("RidEreVerazo_"), kFour);
  EXPECT_TRUE(broker.WaitLog("Client " + c->ClientID() + " disconnected"));
  EXPECT_FALSE(c->Connected());
  auto err = Stderr();
  for (const auto& t : kFour) EXPECT_NE(err.find("取消订阅EMQTT通道" + t + " 成功"), std::string::npos) << t;
}

TEST_F(CloudClient, NoClientYetOnlyWrites) {
  // Built directly and never opened, so each call must return without a link, even with a null
  // handler.
  EmqttClient c("127.0.0.1", "1", {});
  c.Publish("a", "b");
  c.Subscribe("a", nullptr);
  c.Unsubscribe("");
  EXPECT_NE(Stderr().find("EMQTT 未连接上服务器"), std::string::npos);
}

// A + stands for exactly one level, so "a/+" does not match "a/b/c". A # takes any number of
// levels including none, so "cashier/#" matches "cashier" itself.
TEST(FilterMatches, Table) {
  struct Case {
    const char* filter;
    const char* topic;
    bool match;
  } cases[] = {{"cashier/S1/aid", "cashier/S1/aid", true}, {"cashier/S1/aid", "cashier/S1/aidx", false},
               {"cashier/+/aid", "cashier/S1/aid", true},  {"cashier/#", "cashier/S1/aid", true},
               {"cashier/#", "cashier", true},             {"#", "a/b", true},
               {"a/+", "a/b/c", false},                    {"a/b", "a", false}};
  for (const auto& c : cases) EXPECT_EQ(FilterMatches(c.filter, c.topic), c.match) << c.filter << " " << c.topic;
}

}  // namespace
}  // namespace vdr::emqtt
