// The real binary in test mode with the demo venue behind two gateway channels (terminals
// 1–4 on channel 0, terminal 5 on channel 1) and its REST port, for the REST route tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/demo_service.h"
#include "tests/support/http_client.h"
#include "tests/support/service_config.h"

namespace vdr::resttest {

using namespace std::chrono_literals;

inline std::string Refused(const std::string& text) { return "{\"code\":500,\"data\":\"" + text + "\",\"msg\":\"fail\"}"; }
inline std::string Failed(const std::string& text) { return "{\"code\":500,\"data\":\"" + text + "\",\"msg\":\"ok\"}"; }
inline std::string Declined(const std::string& text) { return "{\"code\":200,\"data\":\"" + text + "\",\"msg\":\"fail\"}"; }
inline std::string Ok(const std::string& data_json) { return "{\"code\":200,\"data\":" + data_json + ",\"msg\":\"ok\"}"; }

class RestService : public e2etest::DemoService {
 protected:
  void SetUp() override {
    SetUpDemo();
    if (HasFatalFailure()) return;
    port = testkit::FreePort();
    WriteConfig(ExtraConfig());
  }
  // config.json with these more top-level keys (",\"Key\":value…").
  void WriteConfig(const std::string& extra) {
    dir.WriteFile("config.json", testkit::DemoServiceConfig(cloud.BaseURL(), browser, can1, can2,
                                                            ",\"Port\":" + std::to_string(port) +
                                                                ",\"ConfigServer\":\"http://127.0.0.1:1/acm\"" + extra));
  }
  // More top-level keys of config.json (",\"Key\":value…").
  virtual std::string ExtraConfig() const { return ""; }

  // Starts the service with the gateway connected and waits until the REST port answers
  // and the start-up preparation is over.
  std::unique_ptr<testkit::Process> Start(std::vector<std::string> args = {"-debug"}) {
    auto p = Launch(std::move(args), env, program);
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
  // AllRecords() once the bus has been quiet for 300 ms, 1 s in a sanitizer build (up to
  // 10 s): the start-up queries may still be on their way after the REST port answers,
  // more so on a slow build.
  std::size_t QuietRecords() const {
    using Clock = std::chrono::steady_clock;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr auto kQuiet = 1s;
#else
    constexpr auto kQuiet = 300ms;
#endif
    const auto deadline = Clock::now() + 10s;
    std::size_t n = AllRecords();
    auto quietSince = Clock::now();
    while (Clock::now() < deadline && Clock::now() - quietSince < kQuiet) {
      std::this_thread::sleep_for(50ms);
      if (const std::size_t m = AllRecords(); m != n) n = m, quietSince = Clock::now();
    }
    return n;
  }

  int port = 0;
  std::string program;           // "": the built binary
  std::vector<std::string> env;  // more environment of the service
};

}  // namespace vdr::resttest
