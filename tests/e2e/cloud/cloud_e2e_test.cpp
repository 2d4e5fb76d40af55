// The real binary with mosquitto as the cloud broker (a user and password required), the
// demo venue on the fake cloud and the web console's websocket.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/cloud/cloud_link.h"
#include "tools/consolesim/consolesim.h"
#include "tools/gatewaysim/gatewaysim.h"

using namespace vdr;
using namespace vdr::cloude2e;
using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kFour = {"cashier/S1/aid", "cashier/S1/cacheupdate", "saaslog/12/S1/comm",
                                        "cashier/S1/roomstate"};

// Normal mode logs to logs/.
bool WaitForLog(const std::filesystem::path& dir, const std::string& text) {
  for (int k = 0; k < 1500; ++k) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir / "logs", ec))
      if (ReadFile(e.path()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The service's log files and the broker's log, for a failure message.
std::string LogsOf(const std::filesystem::path& dir, const testkit::Mosquitto& broker) {
  std::string out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir / "logs", ec))
    out += "--- " + e.path().filename().string() + "\n" + ReadFile(e.path());
  out += "--- broker\n";
  for (const auto& l : broker.Log()) out += l + "\n";
  return out;
}

}  // namespace

TEST_F(CloudLink, LogsInAndSubscribesTheShopsTopicsAfterTheAssistantStep) {
  auto p = Start({"-debug"});
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", 40s)) << p->Stdout();
  const std::string out = p->Stdout();
  auto can = out.find(BannerOf("初始化CAN通讯"));
  auto open = out.find(BannerOf("连接服务端-EMQTT"));
  auto done = out.find(BannerOf("服务端-EMQTT【连接成功】"));
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(done, std::string::npos);
  EXPECT_LT(can, open);
  EXPECT_LT(open, done);
  ASSERT_TRUE(broker->WaitSubscribed("RidEreVerazo_", 4));
  EXPECT_EQ(broker->Subscribed("RidEreVerazo_"), kFour);

  Publish("cashier/S1/cacheupdate", "10");
  EXPECT_TRUE(p->WaitForOutput("收到EMQTT通道[cashier/S1/cacheupdate] 更新信息:10"));
  const std::string err = p->Stderr();
  for (const auto& t : kFour) EXPECT_NE(err.find("订阅EMQTT通道" + t + " 成功"), std::string::npos) << err;
  for (const std::string& text : {p->Stdout(), err}) {
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find(kUser), std::string::npos);
  }
}

TEST_F(CloudLink, TheReleaseUnsubscribesThenDisconnects) {
  dir.WriteFile("icon.ico", "icon");
  auto p = Start({});
  ASSERT_TRUE(WaitForLog(dir.Path(), "新K7服务已运行")) << LogsOf(dir.Path(), *broker);
  ASSERT_TRUE(broker->WaitSubscribed("RidEreVerazo_", 4)) << LogsOf(dir.Path(), *broker);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(20s), 0);
  EXPECT_EQ(broker->Unsubscribed("RidEreVerazo_"), kFour);
  EXPECT_TRUE(broker->WaitLog(" disconnected."));
}

// The console's websocket: an operator line of the CAN decoding reaches it.
TEST_F(CloudLink, AnAbnormalRestartReachesTheConsolesWebsocket) {
  auto p = Start({"-debug"});
  std::unique_ptr<gatewaysim::Gateway> gw;
  for (int k = 0; k < 1000 && !gw; ++k) {
    auto g = gatewaysim::Gateway::Connect("127.0.0.1", can1, can2);
    if (g.ok()) gw = std::move(g.value());
    else std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(gw);
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", 40s));

  const std::string topic = "usbcan/service/msg";
  // The console's websocket is bridged to the service's own broker, which starts beside the
  // rest of start-up.
  ASSERT_TRUE(testkit::WaitMqttReady(local));
  consolesim::Console console(browser, topic);
  ASSERT_TRUE(console.Connected());
  ASSERT_TRUE(console.WaitFor(consolesim::Console::kConnack)) << console.Received();
  ASSERT_TRUE(console.WaitFor(consolesim::Console::kSuback)) << console.Received();
  ASSERT_TRUE(gw->Send(1, 5, {0x98, 0x02}).ok());
  const std::string want = R"({"type":0,"content":"[设备5]异常重启"})";
  ASSERT_TRUE(console.WaitFor(want)) << console.Received();
  // One PUBLISH: fixed header, topic, then the payload.
  std::string packet = std::string(1, '\x30') + static_cast<char>(2 + topic.size() + want.size()) +
                       std::string("\x00", 1) + static_cast<char>(topic.size()) + topic + want;
  EXPECT_NE(console.Received().find(packet), std::string::npos);
}
