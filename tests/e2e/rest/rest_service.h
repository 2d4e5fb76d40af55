// The real binary in test mode with the demo venue behind two gateway channels (terminals
// 1–4 on channel 0, terminal 5 on channel 1) and its REST port, for the REST route tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/service_config.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "tools/gatewaysim/gatewaysim.h"

namespace vdr::resttest {

using namespace std::chrono_literals;

inline std::string Refused(const std::string& text) { return "{\"code\":500,\"data\":\"" + text + "\",\"msg\":\"fail\"}"; }
inline std::string Failed(const std::string& text) { return "{\"code\":500,\"data\":\"" + text + "\",\"msg\":\"ok\"}"; }
inline std::string Declined(const std::string& text) { return "{\"code\":200,\"data\":\"" + text + "\",\"msg\":\"fail\"}"; }
inline std::string Ok(const std::string& data_json) { return "{\"code\":200,\"data\":" + data_json + ",\"msg\":\"ok\"}"; }

class RestService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo").ok());
    ASSERT_TRUE(cloud.Start().ok());
    can1 = testkit::FreePort();
    can2 = testkit::FreePort();
    browser = testkit::FreePort();
    port = testkit::FreePort();
    tmp = dir.Path() / "tmp";
    std::filesystem::create_directories(tmp);
    dir.WriteFile("config.json", testkit::DemoServiceConfig(cloud.BaseURL(), browser, can1, can2,
                                                            ",\"Port\":" + std::to_string(port) +
                                                                ",\"ConfigServer\":\"http://127.0.0.1:1/acm\"" +
                                                                ExtraConfig()));
  }
  // More top-level keys of config.json (",\"Key\":value…").
  virtual std::string ExtraConfig() const { return ""; }

  // Starts the service with the gateway connected and waits until the REST port answers
  // and the start-up preparation is over.
  std::unique_ptr<testkit::Process> Start(std::vector<std::string> args = {"-debug"}) {
    args.insert(args.begin(), program.empty() ? testkit::BuiltProgram("vodaderav/vodaderav") : program);
    std::vector<std::string> environment = env;
    environment.push_back("TMPDIR=" + tmp.string());
    auto p = std::make_unique<testkit::Process>(args, dir.Path().string(), environment);
    for (int k = 0; k < 500 && !gw; ++k) {
      auto g = gatewaysim::Gateway::Connect("127.0.0.1", can1, can2);
      if (g.ok()) gw = std::move(g.value());
      else std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(p->WaitForOutput("房间设备总数：5", 20s)) << p->Stdout();
    for (int k = 0; k < 200 && testkit::HttpDo("GET", port, "/version").status == 0; ++k)
      std::this_thread::sleep_for(20ms);
    return p;
  }

  // Messages on a channel whose bytes start with `prefix` (hex, "92 05 02").
  int Count(int ch, const std::string& prefix) const {
    int n = 0;
    for (const auto& m : gw->Messages())
      if (m.channel == ch) n += gatewaysim::Hex(m.data).rfind(prefix, 0) == 0;
    return n;
  }
  // Waits (up to 10 s) until Count(ch, prefix) reaches n; gives the last count.
  int WaitCount(int ch, const std::string& prefix, int n) const {
    int c = Count(ch, prefix);
    for (int k = 0; k < 1000 && c < n; ++k) {
      std::this_thread::sleep_for(10ms);
      c = Count(ch, prefix);
    }
    return c;
  }
  std::size_t AllRecords() const { return gw->Records(0).size() + gw->Records(1).size(); }

  fakecloud::FakeCloud cloud;
  testkit::TempWorkDir dir;
  std::filesystem::path tmp;
  int can1 = 0, can2 = 0, browser = 0, port = 0;
  std::unique_ptr<gatewaysim::Gateway> gw;
  std::string program;           // "": the built binary
  std::vector<std::string> env;  // more environment of the service
};

}  // namespace vdr::resttest
