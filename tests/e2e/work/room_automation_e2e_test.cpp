// The real binary in test mode on the demo venue: a room terminal's state screen brings the
// room's scene and fog glass as the cloud's room state asks, once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "tools/gatewaysim/gatewaysim.h"

using namespace vdr;
using namespace std::chrono_literals;
using testkit::Process;

namespace {

std::string Hardware(const std::string& record) {
  return fakecloud::EnvelopeText(200, R"({"resultCode":"200","resultData":)" + record + "}");
}

class RoomAutomation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo").ok());
    cloud.Handle("GET", "/api/k7/room/state/info/v2", [](const fakecloud::RecordedRequest& req) {
      const std::string state = req.Query("id") == "R001" ? "待结账" : "空闲";
      return fakecloud::Reply{200, fakecloud::EnvelopeText(200, R"({"state":")" + state +
                                                                     R"(","statePlus":"","callAmount":0})")};
    });
    cloud.SetJSON("GET", "/api/k7/room-composite-config",
                  Hardware(R"({"center":{"isRoomLampWithCenterConsole":true,"centerConsoleUsingPlanIndex":2}})"));
    cloud.SetJSON("GET", "/api/k7/fog-glass-config",
                  Hardware(R"([{"switchIndex":3,"address":1,"roomId":"R001","freeState":0,"useState":1}])"));
    ASSERT_TRUE(cloud.Start().ok());
    can1 = testkit::FreePort();
    can2 = testkit::FreePort();
    const std::string base = cloud.BaseURL();
    dir.WriteFile("config.json",
                  "{\"BrowserPort\":" + std::to_string(testkit::FreePort()) +
                      ",\"TenantID\":12,\"ShopID\":\"1001\",\"ShopCode\":\"S1\",\"Server\":\"" + base +
                      "\",\"HardwareServer\":\"" + base + "\",\"AuxiliaryServer\":\"" + base + "\",\"FennServer\":\"" +
                      base + "\",\"Sync\":{\"AutoSyn\":\"no\"},\"NetCan\":{\"Can1Port\":\"" + std::to_string(can1) +
                      "\",\"Can2Port\":\"" + std::to_string(can2) + "\"},\"MQTT\":{\"Server\":{\"Port\":\"" +
                      std::to_string(testkit::FreePort()) + "\",\"WsAddr\":\"" + std::to_string(testkit::FreePort()) +
                      "\"}}}");
    std::filesystem::create_directories(dir.Path() / "tmp");
    service = std::make_unique<Process>(std::vector<std::string>{testkit::BuiltProgram("vodaderav/vodaderav"), "-debug"},
                                        dir.Path().string(),
                                        std::vector<std::string>{"TMPDIR=" + (dir.Path() / "tmp").string()});
    ASSERT_TRUE(service->WaitForOutput("管理服务启动成功", 20s)) << service->Stdout();
    auto gw = gatewaysim::Gateway::Connect("127.0.0.1", can1, can2);
    ASSERT_TRUE(gw.ok()) << gw.ErrorText();
    gateway = std::move(gw.value());
    ASSERT_TRUE(service->WaitForOutput("房间设备总数：", 30s)) << service->Stdout();
    std::this_thread::sleep_for(1500ms);
  }

  // Messages to `address` after `from` whose first byte is one of `commands`.
  std::vector<std::string> To(size_t from, uint8_t address, std::initializer_list<uint8_t> commands) const {
    std::vector<std::string> out;
    auto all = gateway->Messages();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].address == address && !all[i].data.empty() &&
          std::find(commands.begin(), commands.end(), all[i].data[0]) != commands.end())
        out.push_back(gatewaysim::Hex(all[i].data));
    return out;
  }
  std::vector<std::string> Await(size_t from, uint8_t address, std::initializer_list<uint8_t> commands, size_t n) {
    for (int k = 0; k < 500 && To(from, address, commands).size() < n; ++k) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);
    return To(from, address, commands);
  }
  size_t Mark() const { return gateway->Messages().size(); }

  fakecloud::FakeCloud cloud;
  testkit::TempWorkDir dir;
  int can1 = 0, can2 = 0;
  std::unique_ptr<Process> service;
  std::unique_ptr<gatewaysim::Gateway> gateway;
};

constexpr std::initializer_list<uint8_t> kControl = {0x58, 0x80, 0x7F, 0x7E, 0x7D};

TEST_F(RoomAutomation, StateScreenBringsSceneAndFogGlassOnce) {
  size_t from = Mark();
  ASSERT_TRUE(gateway->Send(0, 1, {0x44, 0x03, 0x0A}).ok());
  EXPECT_EQ(Await(from, 1, kControl, 5),
            (std::vector<std::string>{"58 04 0A FE 00 00 00 00", "80 04 02 FE 00 00 00 00", "7F 04 FE FF 00 00 00 00",
                                      "7E 04 03 01 00 00 00 00", "7D 04 FE FF 00 00 00 00"}));
  from = Mark();
  ASSERT_TRUE(gateway->Send(0, 1, {0x44, 0x03, 0x0A}).ok());
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(To(from, 1, {0x80, 0x7F, 0x7E, 0x7D}).empty());
}

}  // namespace
