// The real binary in test mode on the workflow venue (tools/fakecloud/workflow_venue.h),
// terminals behind a simulated gateway. A test scripts the cloud, then calls Start() with
// its shop parameters (read at start-up), then swipes cards and presses keys and reads what
// the terminals got, decoded as a terminal shows it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/service_config.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "tools/fakecloud/operating.h"
#include "tools/fakecloud/workflow_venue.h"
#include "tools/gatewaysim/gatewaysim.h"
#include "tools/gatewaysim/terminal_view.h"

namespace vdr::e2e {

class WorkflowVenue : public ::testing::Test {
 protected:
  using Clock = fakecloud::workflow::Clock;
  using Bill = fakecloud::workflow::Bill;

  void SetUp() override {
    ASSERT_TRUE(fakecloud::workflow::LoadWorkflowVenue(cloud, Venues()).ok());
    ASSERT_TRUE(cloud.Start().ok());
  }

  static std::string Venues() { return testkit::SourceDir() + "/tools/fakecloud/venues"; }

  // Starts the service with these shop parameters (a JSON object over the venue's) and
  // connects the gateway; the cloud's request record starts empty afterwards.
  void Start(const std::string& shopParameters = "{}") {
    ASSERT_TRUE(fakecloud::workflow::SetShopParameters(cloud, Venues(), shopParameters).ok());
    StartService();
  }
  // Starts the service on the cloud as it is and connects the gateway (Start without the
  // shop parameters, for fixtures on another venue).
  void StartService() {
    can1 = testkit::FreePort();
    can2 = testkit::FreePort();
    const std::string base = cloud.BaseURL();
    dir.WriteFile("config.json",
                  testkit::DemoServiceConfig(base, testkit::FreePort(), can1, can2,
                                             ",\"Sync\":{\"AutoSyn\":\"no\"}" + testkit::FreeBrokerPorts() + extraConfig));
    std::filesystem::create_directories(dir.Path() / "tmp");
    service = std::make_unique<testkit::Process>(
        std::vector<std::string>{testkit::BuiltProgram("vodaderav/vodaderav"), "-debug"}, dir.Path().string(),
        std::vector<std::string>{"TMPDIR=" + (dir.Path() / "tmp").string()});
    ASSERT_TRUE(service->WaitForOutput("管理服务启动成功", std::chrono::seconds(20))) << service->Stdout();
    auto gw = gatewaysim::Gateway::Connect("127.0.0.1", can1, can2);
    ASSERT_TRUE(gw.ok()) << gw.ErrorText();
    gateway = std::move(gw.value());
    // After the terminal preparation (probes, board information).
    ASSERT_TRUE(service->WaitForOutput("房间设备总数：", std::chrono::seconds(30))) << service->Stdout();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    cloud.ClearRequests();
  }

  size_t Mark() const { return gateway->Messages().size(); }
  Status Card(uint8_t address, const fakecloud::workflow::Staff& who) { return gateway->SendCard(0, address, who.card); }
  Status Key(uint8_t address, uint8_t key) { return gateway->SendKey(0, address, key); }

  // Messages to `address` since `from`, whose first byte is one of `commands` (all when
  // empty), as the terminal reads them (gatewaysim::Describe).
  std::vector<std::string> To(size_t from, uint8_t address, std::vector<uint8_t> commands = {}) const {
    std::vector<std::string> out;
    auto all = gateway->Messages();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].address == address && !all[i].data.empty() &&
          (commands.empty() || std::find(commands.begin(), commands.end(), all[i].data[0]) != commands.end()))
        out.push_back(gatewaysim::Describe(all[i].data));
    return out;
  }
  // Waits until `n` such messages arrived (or 5 s), then a little longer for stragglers.
  std::vector<std::string> Await(size_t from, uint8_t address, std::vector<uint8_t> commands, size_t n) {
    for (int k = 0; k < 500 && To(from, address, commands).size() < n; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return To(from, address, commands);
  }
  // The first box to `address` since `from` (waits for it).
  std::optional<gatewaysim::Box> AwaitBox(size_t from, uint8_t address) {
    for (int k = 0; k < 500; ++k) {
      auto all = gateway->Messages();
      for (size_t i = from; i < all.size(); ++i)
        if (all[i].address == address)
          if (auto box = gatewaysim::DecodeBox(all[i].data)) return box;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  // The first steps of opening a bill at room V01: the shop opens bills at room terminals,
  // wristband 12 has none, the cloud will open bill B9 (OpenedBill()) and read it back;
  // the wristband is swiped there. Gives the box with the question (nullopt on failure).
  std::optional<gatewaysim::Box> AskToOpenABill() {
    Start(R"({"enableHandBrandActivate":false,"isThermaeRoomOpenReceive":true,"isAllowBillWithoutClear":true})");
    if (HasFatalFailure()) return std::nullopt;
    fakecloud::AnswerOperation(cloud, 0, 200, 200, "B9");
    fakecloud::workflow::AnswerBills(cloud, {{"B9", {OpenedBill()}}});
    const size_t from = Mark();
    if (!gateway->SendCard(0, fakecloud::workflow::kRoomV01, fakecloud::workflow::kBand12.card).ok()) return std::nullopt;
    return AwaitBox(from, fakecloud::workflow::kRoomV01);
  }
  static Bill OpenedBill() {
    Bill b;
    b.ID = "B9";
    b.HandbrandID = "H12";
    b.HandbrandShowID = "12";
    return b;
  }
  std::vector<fakecloud::RecordedOperation> Operations(int code) const {
    return fakecloud::RecordedOperations(cloud, code);
  }

  fakecloud::FakeCloud cloud;
  testkit::TempWorkDir dir;
  std::string extraConfig;  // more members of the service's configuration (",\"TCP\":{…}")
  int can1 = 0, can2 = 0;
  std::unique_ptr<testkit::Process> service;
  std::unique_ptr<gatewaysim::Gateway> gateway;
};

}  // namespace vdr::e2e
