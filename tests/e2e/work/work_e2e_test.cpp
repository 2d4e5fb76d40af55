// The real binary in test mode on the demo venue, with terminals behind a simulated gateway:
// terminal events reach the dispatch and its answers reach the sending terminal only.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/service_config.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "tools/gatewaysim/gatewaysim.h"

using namespace vdr;
using testkit::Process;

namespace {

// Each search resumes one character after the last hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// SetUp scripts the cloud, writes a configuration naming its address and ports, starts the binary
// and connects the gateway; a test then sends one event, waits for the log line that proves it was
// handled, and inspects the gateway's messages. Members are destroyed in reverse order, so the
// gateway goes first, then the process, and the work directory and the cloud outlive both.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo").ok());
    // The demo terminals plus one of kind 11, which has no rule.
    cloud.SetJSON("GET", "/api/k7/smart/get", fakecloud::EnvelopeText(200, R"([
      {"address":"1","roomID":"R001","type":4,"canListID":1,"roomTypeID":"RT01"},
      {"address":"2","roomID":"R002","type":4,"canListID":1,"roomTypeID":"RT01"},
      {"address":"5","roomID":"R003","type":4,"canListID":2,"roomTypeID":"RT02"},
      {"address":"6","roomID":"","type":11,"canListID":1}])"));
    // Runs after the venue and the terminal list are in place, so an override adds to them, and
    // before the service can ask for anything.
    Script();
    ASSERT_TRUE(cloud.Start().ok());
    // The ports are picked before the configuration is written because the service and the gateway
    // connection below must use the same two.
    can1 = testkit::FreePort();
    can2 = testkit::FreePort();
    dir.WriteFile("config.json", testkit::DemoServiceConfig(cloud.BaseURL(), testkit::FreePort(), can1, can2));
    // TMPDIR points here, so the directory has to exist before the process starts.
    std::filesystem::create_directories(dir.Path() / "tmp");
    service = std::make_unique<Process>(std::vector<std::string>{testkit::BuiltProgram("vodaderav/vodaderav"), "-debug"},
                                        dir.Path().string(),
                                        std::vector<std::string>{"TMPDIR=" + (dir.Path() / "tmp").string()});
    ASSERT_TRUE(service->WaitForOutput("管理服务启动成功", std::chrono::seconds(20))) << service->Stdout();
    auto gw = gatewaysim::Gateway::Connect("127.0.0.1", can1, can2);
    ASSERT_TRUE(gw.ok()) << gw.ErrorText();
    gateway = std::move(gw.value());
    // Both gateway channels are bound once both transmitters run.
    for (int k = 0; k < 500 && Count(service->Stdout(), "消息发送线程【doTransmit:17") < 2; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Both transmitters print the same text, so occurrences are counted. The wait gives up after
    // 500 rounds of 10 ms, about 5 s, and this assertion then reports the output.
    ASSERT_EQ(Count(service->Stdout(), "消息发送线程【doTransmit:17"), 2) << service->Stdout();
  }

  // Further fixtures of a test's own, before the cloud starts.
  virtual void Script() {}

  // Messages of `address` whose command byte is in `commands`, received after `from`.
  std::vector<gatewaysim::Received> Answers(size_t from, uint8_t address) {
    // Only first bytes 0x38 and 0x31 count, so other traffic to the address does not disturb the
    // expected number. The channel is not filtered; callers check it themselves.
    std::vector<gatewaysim::Received> out;
    auto all = gateway->Messages();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].address == address && !all[i].data.empty() && (all[i].data[0] == 0x38 || all[i].data[0] == 0x31))
        out.push_back(all[i]);
    return out;
  }

  fakecloud::FakeCloud cloud;
  testkit::TempWorkDir dir;
  int can1 = 0, can2 = 0;
  std::unique_ptr<Process> service;
  std::unique_ptr<gatewaysim::Gateway> gateway;
};

TEST_F(Dispatch, KeyWithoutContextGetsTheExpiredBoxOnItsChannelOnly) {
  // Taken before the key is sent, so that start-up traffic is skipped and no quick answer is
  // missed.
  const size_t before = gateway->Messages().size();
  ASSERT_TRUE(gateway->SendKey(0, 1, 5).ok());
  ASSERT_TRUE(service->WaitForOutput("设备地址 1  流程异常：操作信息已过期!")) << service->Stdout();
  std::vector<gatewaysim::Received> got;
  // The log line does not prove that both messages have reached the gateway, so they are polled
  // for up to 3 s.
  for (int k = 0; k < 300 && got.size() < 2; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = Answers(before, 1);
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(gatewaysim::Hex(got[0].data), "38 03 00 00 00 00 00 00");
  // 23 characters are the first eight bytes in hex: 16 digits and 7 spaces.
  EXPECT_EQ(gatewaysim::Hex(got[1].data).substr(0, 23), "31 2C 02 0A B2 D9 D7 F7");
  EXPECT_EQ(got[1].data.size(), 48u);  // 44 bytes in six frames
  // A copy sent on the other channel would fail here or in the count above.
  for (const auto& m : got) EXPECT_EQ(m.channel, 0);
}

TEST_F(Dispatch, UnregisteredCardIsLoggedAndAnsweredWithNothing) {
  const size_t before = gateway->Messages().size();
  ASSERT_TRUE(gateway->SendCard(0, 200, "0012345678").ok());
  ASSERT_TRUE(service->WaitForOutput("地址: 200  未在系统中注册")) << service->Stdout();
  // Silence cannot be waited for, so a wrong answer gets 300 ms after the log line to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto all = gateway->Messages();
  // Checks the raw messages and not Answers(), so that a message with another command byte fails
  // too.
  for (size_t i = before; i < all.size(); ++i) EXPECT_NE(all[i].address, 200) << gatewaysim::Hex(all[i].data);
}

TEST_F(Dispatch, TerminalOfAKindWithoutRuleIsLogged) {
  const size_t before = gateway->Messages().size();
  ASSERT_TRUE(gateway->SendCard(0, 6, "0012345678").ok());
  ASSERT_TRUE(service->WaitForOutput("设备类型: 11 设置错误")) << service->Stdout();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Address 6 is the terminal of type 11 from SetUp; only the two commands of Answers() are ruled
  // out here.
  EXPECT_TRUE(Answers(before, 6).empty());
}

// A door reader's card: the floor manager's ten-character card opens with mode 5.
class DoorReader : public Dispatch {
 protected:
  // SetUp calls this before the cloud starts, so the worker list holds this card from the
  // service's first request.
  void Script() override {
    cloud.SetJSON("GET", "/api/k7/worker/get", fakecloud::EnvelopeText(200, R"([
      {"archivesId":"A9001","id":"9001","name":"部长","cardId":"2222000100","cardType":1,"shopId":"S1"}])"));
  }
};

TEST_F(DoorReader, FloorManagersCardOpensShortThenClose) {
  const size_t before = gateway->Messages().size();
  ASSERT_TRUE(gateway->Send(0, 1, gatewaysim::DoorCardMessage("2222000100")).ok());
  ASSERT_TRUE(service->WaitForOutput("门锁刷卡: 房间[V01]  领班卡/小项卡：9001 [短开后关]")) << service->Stdout();
  std::vector<gatewaysim::Received> door;
  for (int k = 0; k < 300 && door.size() < 2; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Each round rescans from the mark, so the list is emptied first; otherwise a message seen in
    // two rounds would count twice.
    door.clear();
    auto all = gateway->Messages();
    // Answers() does not let 0x94 through, hence the separate filter.
    for (size_t i = before; i < all.size(); ++i)
      if (all[i].address == 1 && !all[i].data.empty() && all[i].data[0] == 0x94) door.push_back(all[i]);
  }
  ASSERT_EQ(door.size(), 2u);
  // The order matters: the opening message has to come before the closing one.
  EXPECT_EQ(gatewaysim::Hex(door[0].data), "94 04 04 05 00 00 00 00");
  EXPECT_EQ(gatewaysim::Hex(door[1].data), "94 04 01 0A 01 00 00 00");
  EXPECT_EQ(door[0].channel, 0);
}

}  // namespace
