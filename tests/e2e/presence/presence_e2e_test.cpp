// The real binary in test mode with the demo venue: the terminal preparation at start-up as
// two gateway channels see it, and the gathering 5 s later.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "tests/e2e/demo_service.h"
#include "tests/support/service_config.h"

using namespace vdr;
using namespace std::chrono_literals;
using testkit::Process;

namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Preparation : public e2etest::DemoService {
 protected:
  void SetUp() override {
    SetUpDemo();
    if (HasFatalFailure()) return;
    WriteConfig("");
  }
  // config.json for the demo venue; `extra` adds members (",\"Sync\":{...}").
  void WriteConfig(const std::string& extra) {
    const std::string base = cloud.BaseURL();
    dir.WriteFile("config.json", testkit::DemoServiceConfig(base, browser, can1, can2, ",\"ConfigServer\":\"http://127.0.0.1:1/acm\"" + extra));
  }

  // Starts the service and connects the gateway while it waits for gateways.
  std::unique_ptr<Process> StartWithGateway(std::vector<std::string> args = {"-debug"}) { return Launch(std::move(args)); }

  // The hexadecimal messages a channel received, in order.
  std::vector<std::string> Channel(int ch) const {
    std::vector<std::string> out;
    for (const auto& m : gw->Messages())
      if (m.channel == ch) out.push_back(gatewaysim::Hex(m.data));
    return out;
  }
  static int Find(const std::vector<std::string>& list, const std::string& prefix, int from = 0) {
    for (int i = from; i < static_cast<int>(list.size()); ++i)
      if (list[i].rfind(prefix, 0) == 0) return i;
    return -1;
  }
  int Count(int ch, const std::string& prefix) const {
    int n = 0;
    for (const auto& m : Channel(ch)) n += m.rfind(prefix, 0) == 0;
    return n;
  }
  bool WaitCount(int ch, const std::string& prefix, int n, std::chrono::seconds timeout = 15s) const {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
      if (Count(ch, prefix) >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
};


TEST_F(Preparation, StartUpPushesProbesAndGathers) {
  auto p = StartWithGateway();
  ASSERT_TRUE(gw);
  ASSERT_TRUE(p->WaitForOutput("- - - - - - - - - -房间设备总数：5- - - - - - - - - -", 20s)) << p->Stdout();
  const bool gathered = WaitCount(0, "93 04 AA 55", 4) && WaitCount(1, "93 04 AA 55", 1);
  if (!gathered) {
    std::string all;
    for (int ch : {0, 1})
      for (const auto& m : Channel(ch)) all += std::to_string(ch) + ": " + m + "\n";
    FAIL() << all << p->Stdout().substr(p->Stdout().size() > 6000 ? p->Stdout().size() - 6000 : 0);
  }
  const auto first = Channel(0);
  const auto second = Channel(1);

  // The broadcasts reach both channels alike, up to the tea marks.
  const int tea0 = Find(first, "54 06 0A 03 02 01");
  const int tea1 = Find(second, "54 06 0A 03 02 01");
  ASSERT_GT(tea0, 0);
  ASSERT_EQ(tea0, tea1);
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + tea0),
            std::vector<std::string>(second.begin(), second.begin() + tea1));
  for (const char* block : {"05 00", "54 03 00", "54 03 02", "54 03 04", "54 03 06", "04 00"})
    EXPECT_GE(Find(first, block), 0) << block;
  EXPECT_GT(Find(first, "21 08", tea0), tea0);

  // Probes after the clock: four terminals on the first channel, terminal 5 on the second.
  const int clock0 = Find(first, "21 08", tea0);
  for (const char* probe : {"20 04 00 01", "20 04 00 02", "20 04 00 FF", "20 04 00 04"})
    EXPECT_GT(Find(first, probe, clock0), clock0) << probe;
  EXPECT_GT(Find(second, "20 04 00 03"), tea1);
  const int board2 = Find(first, "23 03 02", clock0);
  EXPECT_GT(board2, Find(first, "20 04 00 04", clock0));
  EXPECT_GT(Find(first, "23 03 01", board2), board2);

  // 5 s later every terminal is asked for its configuration, one second apart.
  const std::string out = p->Stdout();
  const auto count_at = out.find("房间设备总数");
  EXPECT_NE(out.find("开始收集设备:", count_at), std::string::npos);

  // The data-version file holds the checksums; a restart pushes no base data.
  const std::string file = ReadFile(dir.Path() / "tempdata/RecListVersion.json");
  EXPECT_NE(file.find("\"roomHash\":2037"), std::string::npos) << file;
  p->Kill();
  p->Wait();
  gw.reset();
  auto again = StartWithGateway();
  ASSERT_TRUE(gw);
  ASSERT_TRUE(again->WaitForOutput("房间设备总数：5", 20s));
  ASSERT_TRUE(WaitCount(0, "20 04 00 04", 1));
  const auto restarted = Channel(0);
  EXPECT_EQ(Find(restarted, "54 03 00"), -1);
  EXPECT_EQ(Find(restarted, "54 06 0A 03 02 01"), 0);
}

TEST_F(Preparation, TraySyncGathersFiveSecondsLaterOnce) {
  dir.WriteFile("icon.ico", "icon");
  auto p = StartWithGateway({});
  ASSERT_TRUE(gw);
  ASSERT_TRUE(WaitCount(1, "93 04 AA 55", 1, 20s));  // the start-up gathering has run
  ASSERT_TRUE(WaitCount(0, "93 04 AA 55", 4, 20s));
  p->Signal(SIGUSR1);
  std::this_thread::sleep_for(1500ms);
  p->Signal(SIGUSR1);
  ASSERT_TRUE(WaitCount(1, "93 04 AA 55", 2, 20s));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(Count(1, "93 04 AA 55"), 2);
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path() / "logs")) log += ReadFile(e.path());
  EXPECT_TRUE(log.find("此任务SendGatherAllSmartData不能重复加入") != std::string::npos ||
              log.find("该slots中已存在key为SendGatherAllSmartData的任务") != std::string::npos)
      << log;
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
}

// After start-up: terminal 1 powers on with its room opened, applies a configuration and asks
// for all its data; each answer reaches terminal 1 over the first gateway channel.
TEST_F(Preparation, TerminalOnePowersOnAppliesAndAsks) {
  cloud.Handle("GET", "/api/k7/room/state/info/v2", [](const fakecloud::RecordedRequest& r) {
    const char* state = r.Query("id") == "R001" ? "已开房" : "空闲";
    return fakecloud::Reply{200, fakecloud::EnvelopeText(
                                     200, std::string("{\"state\":\"") + state + "\",\"statePlus\":\"\",\"callAmount\":0}")};
  });
  auto p = StartWithGateway();
  ASSERT_TRUE(gw);
  ASSERT_TRUE(WaitCount(1, "93 04 AA 55", 1, 25s)) << p->Stdout();  // the start-up gathering has run
  ASSERT_TRUE(WaitCount(0, "93 04 AA 55", 4, 10s));
  auto ofOne = [&] {
    std::vector<std::string> out;
    for (const auto& m : gw->Messages())
      if (m.channel == 0 && m.address == 1) out.push_back(gatewaysim::Hex(m.data));
    return out;
  };
  auto waitOne = [&](const std::string& prefix, int n, std::chrono::seconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
      int k = 0;
      for (const auto& m : ofOne()) k += m.rfind(prefix, 0) == 0;
      if (k >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };

  // Power-on, twice within 5 s: every answer twice, one configuration request.
  const size_t before = ofOne().size();
  ASSERT_TRUE(gw->SendPowerOn(0, 1).ok());
  ASSERT_TRUE(waitOne("54 06 0A 03 02 01", 1, 10s));
  std::this_thread::sleep_for(1200ms);  // the second request falls into a later second of the wheel
  ASSERT_TRUE(gw->SendPowerOn(0, 1).ok());
  ASSERT_TRUE(waitOne("93 04 AA 55", 2, 10s)) << p->Stdout();
  std::this_thread::sleep_for(6s);
  auto after = ofOne();
  std::vector<std::string> powerOn(after.begin() + static_cast<long>(before), after.end());
  int i = Find(powerOn, "25 ");
  ASSERT_EQ(i, 0) << powerOn.size();
  for (const char* next : {"21 08", "23 03 02", "23 03 01", "20 04 02 01", "54 06 0A 03 02 01"}) {
    const int j = Find(powerOn, next, i + 1);
    EXPECT_GT(j, i) << next;
    if (j > i) i = j;
  }
  int requests = 0;
  for (const auto& m : powerOn) requests += m.rfind("93 04 AA 55", 0) == 0;
  EXPECT_EQ(requests, 1);
  EXPECT_GT(Find(powerOn, "93 04 AA 55"), Find(powerOn, "54 06 0A 03 02 01"));
  EXPECT_NE(p->Stdout().find("此任务SendGetConfigData_1不能重复加入"), std::string::npos);
  EXPECT_NE(p->Stdout().find("检测在线 设备:1  房间:V01 index=1 状态: 已开房"), std::string::npos);

  // Configuration applied: its line and the soft reset.
  ASSERT_TRUE(gw->Send(0, 1, gatewaysim::ConfigAppliedMessage()).ok());
  ASSERT_TRUE(waitOne("86 05 11 22 33", 1, 10s));
  EXPECT_TRUE(p->WaitForOutput("设备: [1] 配置信息已更新成功 即将重启设备", 5s));

  // All data: the pushes end with the reminder box.
  ASSERT_TRUE(gw->Send(0, 1, gatewaysim::DataRequestMessage(1)).ok());
  ASSERT_TRUE(waitOne("31 26 02 0A CA FD BE DD", 1, 30s)) << p->Stdout();
  const auto all = ofOne();
  EXPECT_EQ(all.back().rfind("31 26 02 0A CA FD BE DD", 0), 0u) << all.back();
  EXPECT_TRUE(p->WaitForOutput("发送主体数据到地址:[1]", 1s));
  p->Signal(SIGTERM);
  p->Wait();
}

// After the start-up gathering: terminal 1 (firmware 2.044) differs only in the switch
// panel, terminal 2 in the external devices (it reports a console), terminal 4 matches.
// With Sync.AutoSyn "all" every report is followed by the module-state request.
TEST_F(Preparation, ReportsBringDifferingTerminalsLevel) {
  WriteConfig(",\"Sync\":{\"AutoSyn\":\"all\"}");
  auto p = StartWithGateway();
  ASSERT_TRUE(gw);
  gatewaysim::TerminalConfig matching;
  gatewaysim::TerminalConfig panel = matching;
  panel.SwitchPanelEnable = true;
  gatewaysim::TerminalConfig console = matching;
  console.IsCenterConsole = true;
  console.ModelIndex = 9;
  gatewaysim::ModuleStates states;
  states.RoomLamp = 1;
  gw->AnswerAs(1, panel, states);
  gw->AnswerAs(2, console, states);
  gw->AnswerAs(4, matching, states);
  ASSERT_TRUE(p->WaitForOutput("房间设备总数：5", 20s)) << p->Stdout();
  ASSERT_TRUE(gw->Send(0, 1, gatewaysim::VersionMessage("V2.044")).ok());

  ASSERT_TRUE(p->WaitForOutput("发送数据到设备:2", 30s)) << p->Stdout();
  ASSERT_TRUE(gw->SendCard(0, 2, "0012345678").ok());  // dropped while terminal 2 is held
  ASSERT_TRUE(p->WaitForOutput("设备:2 数据发送完成 耗时 ", 10s));
  const auto jobEnd = std::chrono::steady_clock::now();
  auto ofTerminal = [&](uint8_t address) {
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> out;
    for (const auto& m : gw->Messages())
      if (m.channel == 0 && m.address == address) out.emplace_back(gatewaysim::Hex(m.data), m.arrivals.back());
    return out;
  };
  auto has = [&](uint8_t address, const std::string& prefix) {
    for (const auto& [hex, at] : ofTerminal(address))
      if (hex.rfind(prefix, 0) == 0) return true;
    return false;
  };
  for (auto end = jobEnd + 6s; std::chrono::steady_clock::now() < end && !has(2, "86 05 11 22 33");)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(1s);
  const std::string out = p->Stdout();

  // Terminal 2: the external-device push, then the reset about 3 s after its job.
  EXPECT_TRUE(has(2, "88 "));
  std::optional<std::chrono::steady_clock::time_point> reset;
  for (const auto& [hex, at] : ofTerminal(2))
    if (hex.rfind("86 05 11 22 33", 0) == 0) reset = at;
  ASSERT_TRUE(reset) << out;
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(*reset - jobEnd);
  EXPECT_GE(after.count(), 1500);
  EXPECT_LE(after.count(), 4500);
  EXPECT_NE(out.find("设备: 2  CAN通讯终止当前设备处理发送独占状态，通讯终止 "), std::string::npos);

  // Terminal 1: the switch-panel commands, no reset.
  EXPECT_NE(out.find("发送数据到设备:1"), std::string::npos);
  EXPECT_TRUE(has(1, "A2 "));
  EXPECT_FALSE(has(1, "86 05 11 22 33"));
  // Terminal 4 matches: no job.
  EXPECT_EQ(out.find("发送数据到设备:4"), std::string::npos);
  EXPECT_EQ(out.find("发送数据到设备:3"), std::string::npos);
  EXPECT_EQ(out.find("20571346"), std::string::npos);  // the reported panel password is never logged

  // The uploads: module states of the terminals with rooms, the console's scene of 2.
  std::string uploaded;
  for (const auto& r : cloud.Requests("POST", "/api/k7/smart-module/save")) uploaded += r.Query("address") + " ";
  EXPECT_GE(cloud.Count("POST", "/api/k7/smart-module/save"), 3) << uploaded << out;
  const auto scenes = cloud.Requests("POST", "/api/k7/smart-center-console/save");
  ASSERT_FALSE(scenes.empty());
  EXPECT_EQ(scenes[0].Query("address"), "2");
  EXPECT_EQ(scenes[0].Query("type"), "1");
  EXPECT_NE(scenes[0].body.find("\"modeIndex\":9"), std::string::npos) << scenes[0].body;
  p->Signal(SIGTERM);
  p->Wait();
}

}  // namespace
