// A handled assistant job acknowledged to the cloud: the cloud client opened by the
// service binds the job table's acknowledgement to its Publish, against a real mosquitto.
#include <gtest/gtest.h>

#include <mqtt/async_client.h>

#include <mutex>
#include <thread>

#include "pkg/common/common.h"
#include "pkg/db/db.h"
#include "pkg/db/qel_service.h"
#include "pkg/setup/setup.h"
#include "qellib/net/emqtt/client.h"
#include "tests/support/mosquitto.h"
#include "tests/support/testsupport.h"
#include "vodaderav/work/cloud/cloud_topics.h"

namespace vdr::work {
namespace {

// Follows one acknowledgement from the job table, through the service's cloud client and a
// password-protected broker, to a plain paho client standing in for the cloud. The shop code and
// broker settings are in place before OpenEmqttClient, and the connection is awaited before a job
// is updated, because Update is what triggers the publish. The paho callback gathers messages
// under a mutex, and the test polls that list before it checks the stored row.
constexpr const char kUser[] = "k7shop";
constexpr const char kPassword[] = "ack-pw-93";

TEST(JobAcknowledgement, AHandledJobPublishesItsPrintIdOnItsTopic) {
  if (!testkit::Mosquitto::Available()) GTEST_SKIP() << "mosquitto is not installed";
  testkit::TempWorkDir dir;
  std::filesystem::create_directories(dir.Path() / "broker");
  testkit::Mosquitto broker((dir.Path() / "broker").string(), kUser, kPassword);

  // The cloud's side, listening on every topic.
  mqtt::async_client cloud("tcp://127.0.0.1:" + std::to_string(broker.Port()), "cloud-side", nullptr);
  std::mutex mu;
  std::vector<std::string> got;
  // Runs on a paho thread, so got is touched under mu while the test thread polls it.
  cloud.set_message_callback([&](mqtt::const_message_ptr m) {
    std::lock_guard lk(mu);
    got.push_back(m->get_topic() + " " + m->to_string());
  });
  cloud.connect(mqtt::connect_options_builder().user_name(kUser).password(kPassword).finalize())->wait();
  cloud.subscribe("cashier/S1/ack/#", 0)->wait();

  ASSERT_TRUE(db::Setup(false, (dir.Path() / "usbcan.db").string()).ok());
  common::SetCurShopCode("S1");
  setup::Config.MQTT.Client = {"127.0.0.1", std::to_string(broker.Port()), kUser, kPassword};
  ASSERT_TRUE(OpenEmqttClient());
  // Gives the connection up to 20 s (2000 rounds of 10 ms).
  for (int k = 0; k < 2000 && !emqtt::Client()->Connected(); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  db::QelServiceTable jobs;
  db::QelServiceModel a;
  a.ID = "A1";
  a.TopicName = "cashier/S1/ack/print";
  a.PrintID = "P9";
  db::QelServiceModel b;  // names no topic: handled silently
  b.ID = "B1";
  b.PrintID = "P8";
  ASSERT_TRUE(jobs.Save(a.ID, a).ok());
  ASSERT_TRUE(jobs.Save(b.ID, b).ok());
  // B1 is updated before A1, so a message sent for it on the watched topics would stand ahead of
  // A1's in the list.
  ASSERT_TRUE(jobs.Update("B1", "desk2").ok());
  ASSERT_TRUE(jobs.Update("A1", "desk1").ok());
  EXPECT_FALSE(jobs.Update("NOPE", "desk1").ok());  // unknown: nothing published

  std::vector<std::string> seen;
  for (int k = 0; k < 2000; ++k) {
    {
      std::lock_guard lk(mu);
      seen = got;
    }
    if (!seen.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The whole list is compared, so a second message would fail it too.
  EXPECT_EQ(seen, std::vector<std::string>{"cashier/S1/ack/print P9"});
  auto row = jobs.GetCheck("A1");
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row.value().State, 1);
  EXPECT_EQ(row.value().ClientName, "desk1");

  Unsubscribe();
  cloud.disconnect()->wait();
  db::SetDb(nullptr);
}

}  // namespace
}  // namespace vdr::work
