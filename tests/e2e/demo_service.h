// The real binary against the demo venue: the fake cloud serving tools/fakecloud/venues/demo,
// two gateway channels, the console port and a TMPDIR of its own, all in a temporary
// working directory. End-to-end fixtures derive from it and write their config.json.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "tools/gatewaysim/gatewaysim.h"

namespace vdr::e2etest {

class DemoService : public ::testing::Test {
 protected:
  // Loads the demo venue into the fake cloud and starts it, picks the ports, makes TMPDIR.
  void SetUpDemo() {
    ASSERT_TRUE(cloud.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo").ok());
    ASSERT_TRUE(cloud.Start().ok());
    can1 = testkit::FreePort();
    can2 = testkit::FreePort();
    browser = testkit::FreePort();
    tmp = dir.Path() / "tmp";
    std::filesystem::create_directories(tmp);
  }

  // Starts the program (the built binary when `program` is "") with `args`, TMPDIR and
  // `environment`, and connects the gateway while the service waits for gateways (unless
  // `gatewayLater`).
  std::unique_ptr<testkit::Process> Launch(std::vector<std::string> args, std::vector<std::string> environment = {},
                                           const std::string& program = "") {
    args.insert(args.begin(), program.empty() ? testkit::BuiltProgram("vodaderav/vodaderav") : program);
    environment.push_back("TMPDIR=" + tmp.string());
    auto p = std::make_unique<testkit::Process>(args, dir.Path().string(), environment);
    if (!gatewayLater) ConnectGateway();
    return p;
  }
  // Connects the gateway (both channels unless `firstChannelOnly`), trying for up to 5 s.
  void ConnectGateway() {
    for (int k = 0; k < 500 && !gw; ++k) {
      auto g = gatewaysim::Gateway::Connect("127.0.0.1", can1, firstChannelOnly ? 0 : can2);
      if (g.ok()) gw = std::move(g.value());
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Normal mode logs to logs/ of the working directory: everything logged there so far.
  std::string Logs() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path() / "logs", ec)) {
      std::ifstream in(e.path(), std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }
  // Waits until `text` has been logged to logs/ `times` times. Up to 20 s: a sanitizer
  // build under load needs several seconds to get through a start.
  bool WaitForLog(const std::string& text, int times = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string log = Logs();
      int count = 0;
      for (auto pos = log.find(text); pos != std::string::npos; pos = log.find(text, pos + 1)) ++count;
      if (count >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fakecloud::FakeCloud cloud;
  testkit::TempWorkDir dir;
  std::filesystem::path tmp;
  int can1 = 0, can2 = 0, browser = 0;
  bool firstChannelOnly = false;  // Launch leaves the gateway's second channel unconnected
  bool gatewayLater = false;      // Launch connects no gateway: the test calls ConnectGateway
  std::unique_ptr<gatewaysim::Gateway> gw;
};

}  // namespace vdr::e2etest
