// The real binary with mosquitto as the cloud broker (a user and password required) and
// the demo venue on the fake cloud: the fixture of the cloud e2e tests.
#pragma once

#include <gtest/gtest.h>
#include <mqtt/async_client.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/mosquitto.h"
#include "tests/support/mqtt_ready.h"
#include "tests/support/process.h"
#include "tests/support/http_client.h"
#include "tests/support/service_config.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"

namespace vdr::cloude2e {

using namespace std::chrono_literals;

inline constexpr const char kUser[] = "k7shop";
inline constexpr const char kPassword[] = "cloud-pw-4471";

inline std::string BannerOf(const std::string& text) {
  return "- - - - - - - - - - " + text + "- - - - - - - - - -";
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A paho subscriber (of the cloud broker or of the service's own broker).
class Watcher {
 public:
  Watcher(int port, const std::string& id, const std::string& filter, const std::string& user = "",
          const std::string& password = "")
      : cli_("tcp://127.0.0.1:" + std::to_string(port), id, nullptr) {
    // The service's own broker starts beside the rest of start-up: wait until it answers.
    EXPECT_TRUE(testkit::WaitMqttReady(port, user, password)) << "no broker on " << port;
    cli_.set_message_callback([this](mqtt::const_message_ptr m) {
      std::lock_guard lk(mu_);
      got_.emplace_back(m->get_topic(), m->to_string());
    });
    auto b = mqtt::connect_options_builder().connect_timeout(std::chrono::seconds(10));
    if (!user.empty()) b.user_name(user).password(password);
    cli_.connect(b.finalize())->wait();
    cli_.subscribe(filter, 0)->wait();
  }
  ~Watcher() {
    try {
      if (cli_.is_connected()) cli_.disconnect()->wait();
    } catch (...) {
    }
  }
  // The messages once n arrived (up to 20 s: a loaded run can hold a delivery).
  std::vector<std::pair<std::string, std::string>> WaitFor(size_t n) {
    for (int k = 0; k < 2000; ++k) {
      {
        std::lock_guard lk(mu_);
        if (got_.size() >= n) return got_;
      }
      std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lk(mu_);
    return got_;
  }

 private:
  mqtt::async_client cli_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> got_;
};

class CloudLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::Mosquitto::Available()) GTEST_SKIP() << "mosquitto is not installed";
    ASSERT_TRUE(cloud.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo").ok());
    ASSERT_TRUE(cloud.Start().ok());
    std::filesystem::create_directories(dir.Path() / "broker");
    std::filesystem::create_directories(dir.Path() / "tmp");
    broker = std::make_unique<testkit::Mosquitto>((dir.Path() / "broker").string(), kUser, kPassword);
    browser = testkit::FreePort();
    can1 = testkit::FreePort();
    can2 = testkit::FreePort();
    local = testkit::FreePort();
    rest = testkit::FreePort();
    WriteConfig(true, 0);
  }
  // config.json of the demo venue; with assistantPort the assistant link dials it; `extra`
  // holds more top-level members (",\"Key\":value…").
  void WriteConfig(bool newTCP, int assistantPort, const std::string& extra = "") {
    const std::string base = cloud.BaseURL();
    const std::string tcp = assistantPort == 0 ? std::string()
                                               : ",\"TCP\":{\"Host\":\"127.0.0.1\",\"Port\":\"" +
                                                     std::to_string(assistantPort) + "\"}";
    dir.WriteFile("config.json",
                  testkit::DemoServiceConfig(
                      base, browser, can1, can2,
                      ",\"Port\":" + std::to_string(rest) +
                          std::string(",\"ConfigServer\":\"http://127.0.0.1:1/acm\",\"NewTCP\":") + (newTCP ? "true" : "false") +
                          tcp + ",\"MQTT\":{\"Server\":{\"Port\":\"" + std::to_string(local) + "\",\"WsAddr\":\"" +
                          std::to_string(testkit::FreePort()) + "\"},\"Client\":{\"Server\":\"127.0.0.1\",\"Port\":\"" +
                          std::to_string(broker->Port()) + "\"}}" + extra));
  }
  // `env` adds to the process's environment.
  std::unique_ptr<testkit::Process> Start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), testkit::BuiltProgram("vodaderav/vodaderav"));
    env.push_back("TMPDIR=" + (dir.Path() / "tmp").string());
    env.push_back(std::string("VDR_MQTTUSERNAME=") + kUser);
    env.push_back(std::string("VDR_MQTTPASSWORD=") + kPassword);
    return std::make_unique<testkit::Process>(args, dir.Path().string(), std::move(env));
  }
  // Test mode, up to the management service and the four cloud subscriptions.
  std::unique_ptr<testkit::Process> StartReady(std::vector<std::string> env = {}) {
    auto p = Start({"-debug"}, std::move(env));
    EXPECT_TRUE(p->WaitForOutput("管理服务启动成功", 40s)) << p->Stdout();
    EXPECT_TRUE(broker->WaitSubscribed("RidEreVerazo_", 4));
    // The REST API starts listening a little after the console's line.
    for (int k = 0; k < 500 && testkit::HttpDo("GET", rest, "/version").status == 0; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return p;
  }
  void Publish(const std::string& topic, const std::string& payload) {
    mqtt::async_client c("tcp://127.0.0.1:" + std::to_string(broker->Port()), "cloud-side", nullptr);
    c.connect(mqtt::connect_options_builder().user_name(kUser).password(kPassword).finalize())->wait();
    c.publish(topic, payload, 0, false)->wait();
    c.disconnect()->wait();
  }

  fakecloud::FakeCloud cloud;
  testkit::TempWorkDir dir;
  std::unique_ptr<testkit::Mosquitto> broker;
  int browser = 0, can1 = 0, can2 = 0, local = 0, rest = 0;
};

}  // namespace vdr::cloude2e
