// The real binary, started in a temporary working directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "pkg/db/sqlite.h"
#include "qellib/common/jsonx/jsonx.h"
#include "tests/e2e/demo_service.h"
#include "tests/support/service_config.h"
#include "tests/support/http_client.h"
#include "tests/support/mqtt_ready.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "tools/gatewaysim/gatewaysim.h"

using namespace vdr;
using testkit::Process;

namespace {

std::string Exe() { return testkit::BuiltProgram("vodaderav/vodaderav"); }

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WaitForFile(const std::filesystem::path& p, const std::string& content) {
  for (int k = 0; k < 500; ++k) {
    if (ReadFile(p) == content) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool ConsoleAnswers(int port) {
  for (int k = 0; k < 300; ++k) {
    if (testkit::HttpGet(port, "/").status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string BannerOf(const std::string& text) {
  return "- - - - - - - - - - " + text + "- - - - - - - - - -";
}

class ServiceStart : public e2etest::DemoService {
 protected:
  // Waits until the tray holds the main thread for the `starts`-th time.
  bool WaitForTray(int starts = 1) const { return WaitForLog("新K7服务已运行", starts); }
  void SetUp() override {
    SetUpDemo();
    if (HasFatalFailure()) return;
    WriteConfig("");
  }
  void WriteConfig(const std::string& extra) {
    std::string base = cloud.BaseURL();
    dir.WriteFile("config.json",
                  testkit::DemoServiceConfig(base, browser, can1, can2, ",\"ConfigServer\":\"http://127.0.0.1:1/acm\"" + extra));
  }
  std::unique_ptr<Process> Start(std::vector<std::string> args) {
    args.insert(args.begin(), Exe());
    return std::make_unique<Process>(args, dir.Path().string(), std::vector<std::string>{"TMPDIR=" + tmp.string()});
  }
};


TEST_F(ServiceStart, TestModeBannersAndConsole) {
  auto p = Start({"-debug"});
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功 配置管理  http://127.0.0.1:" + std::to_string(browser) + "/"));
  std::string out = p->Stdout();
  EXPECT_NE(out.find("\tK7管理服务 【测试模式】 Version:3.6.2.92\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("同步acm"), std::string::npos);  // no offline configuration in test mode
  EXPECT_FALSE(std::filesystem::exists(tmp / "app.pid"));
  // The steps in their order, the mode banner first.
  std::size_t at = 0;
  for (const std::string& step :
       {std::string("K7管理服务 【测试模式】"), BannerOf("初始化本地参数"), BannerOf("下载基础信息"),
        BannerOf("初始化CAN通讯"), std::string("管理服务启动成功 配置管理  http://127.0.0.1:")}) {
    auto pos = out.find(step, at);
    ASSERT_NE(pos, std::string::npos) << step << " after offset " << at << " in\n" << out;
    at = pos + step.size();
  }

  testkit::HttpReply vars;
  for (int k = 0; k < 200 && vars.status != 200; ++k) {
    vars = testkit::HttpGet(browser, "/debug/vars");
    if (vars.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(vars.status, 200);
  auto j = jsonx::Json::parse(vars.body);
  for (const char* key : {"TotalConn", "TotalHandle", "TotalTime", "QPS", "cmdline", "memstats"})
    EXPECT_TRUE(j.contains(key)) << key << " in " << vars.body;
  EXPECT_EQ(testkit::HttpGet(browser, "/").status, 200);
}

// The time of the first log line holding `needle`, as the text "HH:MM:SS.mmm" → seconds.
double LineTime(const std::string& out, const std::string& needle) {
  auto pos = out.find(needle);
  if (pos == std::string::npos) return -1;
  auto start = out.rfind('\n', pos);
  start = start == std::string::npos ? 0 : start + 1;
  // 2026-12-15T21:24:07.536+0800
  std::string t = out.substr(start + 11, 12);
  return std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(3, 2)) * 60 + std::stod(t.substr(6));
}

TEST_F(ServiceStart, GatewayChannelsBindAfterThePause) {
  WriteConfig(",\"ShowLog\":true");
  auto p = Start({"-debug"});
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功"));
  std::string out = p->Stdout();
  double ready = LineTime(out, "初始化设备");
  double next = LineTime(out, "管理服务启动成功");
  ASSERT_GT(ready, 0);
  EXPECT_GE(next - ready, 1.99) << out;

  auto link = gatewaysim::Gateway::Connect("127.0.0.1", can1, can2);
  ASSERT_TRUE(link.ok()) << link.ErrorText();
  for (int k = 0; k < 200 && p->Stdout().find("receiveLoop【1721】") == std::string::npos; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(link.value()->SendCard(0, 1, "0012345678").ok());
  EXPECT_TRUE(p->WaitForOutput("设备: 1  接收命令: [刷卡命令] value: [0012345678]"));
}

TEST_F(ServiceStart, MissingAdapterLibrarySkipsTheChannels) {
  cloud.SetJSON("GET", "/api/k7/can/get",
                R"({"code":200,"msg":"","data":[{"autoID":1,"canAddress":"31F00001","type":4,"channel":0,"shopID":"1001"}]})");
  auto p = Start({"-debug"});
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功"));
  std::string out = p->Stdout();
  EXPECT_NE(out.find("加载CAN驱动错误:"), std::string::npos) << out;
  EXPECT_EQ(out.find("初始化CAN连接"), std::string::npos);
  EXPECT_EQ(out.find("初始化设备"), std::string::npos);
}

TEST_F(ServiceStart, UnknownOptionExitsWithUsage) {
  auto p = Start({"-verbose"});
  EXPECT_EQ(p->Wait(), 2);
  EXPECT_NE(p->Stderr().find("-debug"), std::string::npos);
}

TEST_F(ServiceStart, MissingConfigurationIsFatal) {
  std::filesystem::remove(dir.Path() / "config.json");
  auto p = Start({"-debug"});
  EXPECT_EQ(p->Wait(), 1);
  EXPECT_NE(p->Stdout().find("打开配置文件报错："), std::string::npos);
}

TEST_F(ServiceStart, NormalModeEndsTheOlderInstance) {
  dir.WriteFile("icon.ico", "icon");
  auto first = Start({});
  ASSERT_TRUE(WaitForFile(tmp / "app.pid", std::to_string(first->Pid())));
  ASSERT_TRUE(WaitForTray(1));
  auto second = Start({});
  EXPECT_EQ(first->Wait(), 128 + SIGKILL);
  ASSERT_TRUE(WaitForFile(tmp / "app.pid", std::to_string(second->Pid())));
  ASSERT_TRUE(WaitForTray(2));
  // The same console port: the older instance was gone before the newer one listened.
  EXPECT_TRUE(ConsoleAnswers(browser));
  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(), 0);
  const std::string logs = Logs();
  EXPECT_NE(logs.find("[ERROR] K7服务已启动 线程ID:" + std::to_string(first->Pid()) + "  强制退出重启启动当前程序"),
            std::string::npos);
  EXPECT_NE(logs.find("K7管理服务 【正常模式】 Version:3.6.2.92"), std::string::npos);
  EXPECT_NE(logs.find("同步acm 参数失败："), std::string::npos);  // the offline configuration is asked for
}

TEST_F(ServiceStart, TraySignalsBeforeTheTrayWaitForIt) {
  dir.WriteFile("icon.ico", "icon");
  auto p = Start({});
  // The pid file is written after the signals are held back, long before the tray shows.
  ASSERT_TRUE(WaitForFile(tmp / "app.pid", std::to_string(p->Pid())));
  p->Signal(SIGUSR1);  // would end the process by default
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(std::chrono::seconds(20)), 0);
  const std::string logs = Logs();
  EXPECT_NE(logs.find("基础数据已同步成功"), std::string::npos);
}

TEST_F(ServiceStart, ForeignOrBrokenPidFileEndsNothing) {
  dir.WriteFile("icon.ico", "icon");
  // A live process of another program, and a file that is not a number.
  Process sleeper({"/bin/sleep", "30"}, dir.Path().string());
  int starts = 0;
  for (const std::string& content : {std::to_string(sleeper.Pid()), std::string("abc")}) {
    std::ofstream(tmp / "app.pid") << content;
    auto p = Start({});
    ASSERT_TRUE(WaitForFile(tmp / "app.pid", std::to_string(p->Pid())));
    EXPECT_TRUE(sleeper.Running());
    ASSERT_TRUE(WaitForTray(++starts));
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(), 0);
  }
}

TEST_F(ServiceStart, MissingIconIsFatalInNormalMode) {
  auto p = Start({});
  EXPECT_EQ(p->Wait(), 1);
  EXPECT_NE(p->Stderr().find("\tfatal\t"), std::string::npos) << p->Stderr();
  EXPECT_NE(p->Stderr().find("icon.ico"), std::string::npos) << p->Stderr();
}

// The line that ends the process reaches standard error too, in both modes, as it stands in
// the log: whoever started the service sees why it is gone.
TEST_F(ServiceStart, FatalLinesReachStandardErrorInBothModes) {
  struct Case {
    const char* what;
    std::string config;
    std::string text;
  } cases[] = {
      {"broken config.json", "{\"Port\": ", "打开配置文件报错："},
      {"unreachable cloud",
       testkit::DemoServiceConfig("http://127.0.0.1:1", browser, can1, can2, ",\"ConfigServer\":\"http://127.0.0.1:1/acm\""),
       "更新基础数据 sysParameters 出现异常："},
  };
  dir.WriteFile("icon.ico", "icon");
  for (const auto& c : cases) {
    for (const bool debug : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (debug ? " test mode" : " normal mode"));
      std::filesystem::remove_all(dir.Path() / "logs");
      dir.WriteFile("config.json", c.config);
      auto p = Start(debug ? std::vector<std::string>{"-debug"} : std::vector<std::string>{});
      ASSERT_EQ(p->Wait(std::chrono::seconds(30)), 1);
      const std::string err = p->Stderr();
      const auto at = err.find("\tfatal\t");
      ASSERT_NE(at, std::string::npos) << err;
      const auto begin = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
      const std::string line = err.substr(begin, err.find('\n', at) - begin);
      EXPECT_NE(line.find(c.text), std::string::npos) << line;
      const std::string logged = debug ? p->Stdout() : Logs();
      EXPECT_NE(logged.find(line + "\n"), std::string::npos) << logged;
    }
  }
}

// A usbcan.db that is no database, or a checkpointed one cut in half: set aside, named with the new file in an Error line on standard error and in the log, and the
// service serves on a new store that took the cloud's copy of the configuration records.
TEST_F(ServiceStart, ADamagedStoreIsSetAsideAndTheServiceServes) {
  dir.WriteFile("icon.ico", "icon");
  const int rest = testkit::FreePort();
  dir.WriteFile("config.json", testkit::DemoServiceConfig(cloud.BaseURL(), browser, can1, can2,
                                                          ",\"Port\":" + std::to_string(rest) +
                                                              ",\"ConfigServer\":\"http://127.0.0.1:1/acm\""));
  // The cloud's copy of the adapter settings differs from the defaults.
  cloud.SetJSON("GET", "/api/k7/composite-config",
                R"({"code":200,"msg":"","data":{"resultCode":"200","resultData":{"usbCan":{"accCode":"00000000",)"
                R"("accMask":"FFFFFFFF","filter":0,"baudrate":125,"mode":0,"frameType":0,"frameFormat":0,"frameDelay":5}}}})");
  const auto db = dir.Path() / "usbcan.db";
  const std::string random = [] {
    std::string b(16 * 1024, 0);
    std::srand(71);
    for (auto& c : b) c = static_cast<char>(std::rand());
    return b;
  }();
  const std::string cut = [&] {
    const auto made = dir.Path() / "whole.db";
    auto d = db::Database::Open(made.string());
    if (!d.ok()) return std::string();
    (void)d.value()->Exec("CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT)");
    for (int k = 0; k < 200; ++k)
      (void)d.value()->Exec("INSERT INTO t VALUES (?, ?)", {std::to_string(k), std::string(1000, 'v')});
    d.value().reset();  // the last connection checkpoints the WAL into the file
    std::ifstream in(made, std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), {});
    return whole.substr(0, whole.size() / 2);
  }();
  ASSERT_GT(cut.size(), 50u * 1024);
  for (const auto& [what, bytes] : {std::pair{"random bytes", random}, {"a checkpointed file cut in half", cut}}) {
    SCOPED_TRACE(what);
    std::filesystem::remove_all(dir.Path() / "logs");
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      if (e.path().filename().string().starts_with("usbcan.db")) std::filesystem::remove(e.path());
    dir.WriteFile("usbcan.db", bytes);
    auto p = Launch({});
    ASSERT_TRUE(WaitForTray()) << Logs() << p->Stderr();
    std::string aside;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      if (e.path().filename().string().starts_with("usbcan.db.damaged-") && !e.path().string().ends_with("-wal"))
        aside = e.path().filename().string();
    ASSERT_EQ(aside.size(), std::string("usbcan.db.damaged-20261218-003000").size()) << aside;
    EXPECT_EQ(ReadFile(dir.Path() / aside), bytes);
    const std::string line = "本地数据库 usbcan.db 已损坏（";
    const std::string named = "），已改名为 " + aside + " 保留，改用新建的空库";
    const std::string logs = Logs();
    const auto at = logs.find(line);
    ASSERT_NE(at, std::string::npos) << logs;
    EXPECT_NE(logs.find(named, at), std::string::npos) << logs;
    EXPECT_NE(logs.rfind("\terror\t", at), std::string::npos);
    EXPECT_NE(p->Stderr().find(named), std::string::npos) << p->Stderr();
    // The new store holds the cloud's copy.
    testkit::HttpReply can;
    for (int k = 0; k < 500 && can.status != 200; ++k) {
      can = testkit::HttpGet(rest, "/can-config/get");
      if (can.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(can.body.find("\"baudrate\":125"), std::string::npos) << can.body;
    EXPECT_TRUE(ConsoleAnswers(browser));
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(), 0);
  }
}

// A working folder where the log folder cannot be made: the line names the folder and what
// needs it, then the system's words.
TEST_F(ServiceStart, AnUnwritableLogFolderIsNamed) {
  dir.WriteFile("logs", "a file where the log folder belongs");
  auto p = Start({});
  EXPECT_EQ(p->Wait(), 1);
  EXPECT_NE(p->Stderr().find("无法创建日志目录 " + (dir.Path() / "logs/").string() +
                             "（服务在工作目录中写日志，工作目录须可写）: "),
            std::string::npos)
      << p->Stderr();
}

TEST_F(ServiceStart, TraySyncEntryDownloadsTheBaseDataAgain) {
  dir.WriteFile("icon.ico", "icon");
  auto p = Start({});
  ASSERT_TRUE(WaitForTray());
  int calls = cloud.Count("GET", "/api/k7/call/get");
  int channels = cloud.Count("GET", "/api/k7/can/get");
  ASSERT_GT(calls, 0);
  p->Signal(SIGUSR1);
  ASSERT_TRUE(WaitForLog("更新基础数据: 基础数据已同步成功"));
  EXPECT_GT(cloud.Count("GET", "/api/k7/call/get"), calls);
  EXPECT_EQ(cloud.Count("GET", "/api/k7/can/get"), channels);  // the channel list is not fetched again
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
}

TEST_F(ServiceStart, TestModeServesTheLocalBrokerAndEndsOnInterrupt) {
  int mqtt = testkit::FreePort(), ws = testkit::FreePort();
  WriteConfig(",\"MQTT\":{\"Server\":{\"Port\":\"" + std::to_string(mqtt) + "\",\"WsAddr\":\"" + std::to_string(ws) + "\"}}");
  auto p = Start({"-debug"});
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功"));
  std::string out = p->Stdout();
  auto mode = out.find("K7管理服务 【测试模式】");
  auto banner = out.find(BannerOf("初始化-本地EMQTT服务器"));
  auto local = out.find(BannerOf("初始化本地参数"));
  ASSERT_NE(banner, std::string::npos) << out;
  EXPECT_LT(mode, banner);
  EXPECT_LT(banner, local);
  ASSERT_TRUE(testkit::WaitMqttReady(mqtt));
  EXPECT_NE(p->Stderr().find("开启MQTT服务成功: " + std::to_string(mqtt)), std::string::npos) << p->Stderr();
  EXPECT_NE(p->Stderr().find("开启MQTT WS 访问端口: " + std::to_string(ws)), std::string::npos);
  EXPECT_TRUE(p->WaitForOutput("server/handleConnection: Connection established."));
  p->Signal(SIGINT);
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_NE(p->Stdout().find("Existing due to trapped signal; interrupt"), std::string::npos);
}

TEST_F(ServiceStart, NormalModeEndsThroughTheTrayWithTheBrokerRunning) {
  dir.WriteFile("icon.ico", "icon");
  int mqtt = testkit::FreePort(), ws = testkit::FreePort();
  WriteConfig(",\"MQTT\":{\"Server\":{\"Port\":\"" + std::to_string(mqtt) + "\",\"WsAddr\":\"" + std::to_string(ws) + "\"}}");
  auto p = Start({});
  ASSERT_TRUE(WaitForTray());
  ASSERT_TRUE(testkit::WaitMqttReady(mqtt));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_EQ(p->Stderr().find("Existing due to trapped signal"), std::string::npos);
}

// Start-up names the deployment settings it is not given, once, and never a value.
TEST_F(ServiceStart, MissingSettingsAreNamedAtStartUp) {
  auto count = [](const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
    return n;
  };
  const std::string deskey_line = "部署设置 DesKey 未提供（deployment.json \"DesKey\" 或 VDR_DESKEY），硬件配置服务的令牌将为空";
  const std::string console = "管理服务启动成功 配置管理  http://127.0.0.1:" + std::to_string(browser) + "/";
  {
    auto p = std::make_unique<Process>(std::vector<std::string>{Exe(), "-debug"}, dir.Path().string(),
                                       std::vector<std::string>{"TMPDIR=" + tmp.string(), "VDR_MQTTPASSWORD=mq-secret-31"});
    ASSERT_TRUE(p->WaitForOutput(console));
    std::string out = p->Stdout() + p->Stderr();
    EXPECT_NE(out.find("\twarn\t"), std::string::npos);
    EXPECT_EQ(count(out, deskey_line), 1) << out;
    EXPECT_EQ(count(out, "自升级已停用：部署设置 ReleaseKeyFile 未提供"), 1) << out;
    // config.json gives no REST port: the server listens on one the system picks.
    EXPECT_EQ(count(out, "配置 Port 未设置（config.json \"Port\"），REST 服务监听系统分配的端口"), 1) << out;
    EXPECT_EQ(out.find("配置 BrowserPort 未设置"), std::string::npos);
    EXPECT_EQ(out.find("CloudBase 未提供"), std::string::npos);  // config.json names the cloud
    EXPECT_EQ(out.find("mq-secret-31"), std::string::npos);
  }
  {
    auto p = std::make_unique<Process>(std::vector<std::string>{Exe(), "-debug"}, dir.Path().string(),
                                       std::vector<std::string>{"TMPDIR=" + tmp.string(), "VDR_DESKEY=desk-secret-77"});
    ASSERT_TRUE(p->WaitForOutput(console));
    std::string out = p->Stdout() + p->Stderr();
    EXPECT_EQ(out.find("DesKey 未提供"), std::string::npos) << out;
    EXPECT_EQ(out.find("desk-secret-77"), std::string::npos);
  }
  {
    dir.WriteFile("deployment.json", "{\"DesKey\": \"file-secret-5");
    auto p = Start({"-debug"});
    ASSERT_TRUE(p->WaitForOutput(console));
    std::string out = p->Stdout() + p->Stderr();
    EXPECT_NE(out.find("\terror\t"), std::string::npos);
    EXPECT_EQ(count(out, "部署设置文件 ./deployment.json 无法使用（deployment.json: syntax error at line 1, column 26），"
                                  "改用环境变量和内置值"), 1) << out;
    // The key may be in the file that could not be read: the line says so.
    EXPECT_EQ(count(out, "部署设置 DesKey 无法得到（./deployment.json 无法读取，VDR_DESKEY 也未给），硬件配置服务的令牌将为空"), 1)
        << out;
    EXPECT_EQ(out.find("DesKey 未提供"), std::string::npos) << out;
    EXPECT_EQ(out.find("file-secret-5"), std::string::npos);
    EXPECT_TRUE(ConsoleAnswers(browser));
  }
}

// In normal mode (whose log goes to logs/) what an installation left out is named on
// standard error as well as in the log, once, before anything it causes: the shop's
// identity, a release key file that cannot be used, the DES key, a store that opens for
// reading only (by its path).
TEST_F(ServiceStart, NormalModeNamesWhatIsMissingOnStandardError) {
  dir.WriteFile("icon.ico", "icon");
  auto config = nlohmann::json::parse(ReadFile(dir.Path() / "config.json"));
  for (const char* key : {"TenantID", "ShopID", "ShopCode", "ShopName"}) config.erase(key);
  dir.WriteFile("config.json", config.dump());
  const std::string key_file = (dir.Path() / "no-such-release.pub").string();
  auto p = std::make_unique<Process>(std::vector<std::string>{Exe()}, dir.Path().string(),
                                     std::vector<std::string>{"TMPDIR=" + tmp.string(), "VDR_RELEASEKEYFILE=" + key_file});
  ASSERT_TRUE(WaitForTray(1)) << p->Stderr();
  const std::string err = p->Stderr(), logs = Logs();
  for (const char* key : {"TenantID", "ShopID", "ShopCode", "ShopName"}) {
    SCOPED_TRACE(key);
    const std::string line = std::string("配置 ") + key + " 未设置（config.json \"" + key + "\"），门店身份不全，云端无法识别本门店";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line));
    EXPECT_NE(logs.find(line), std::string::npos);
  }
  const std::string key_line = "自升级已停用：部署设置 ReleaseKeyFile 指向的文件 " + key_file + " 无法读取";
  EXPECT_NE(err.find(key_line), std::string::npos) << err;
  EXPECT_NE(logs.find("\twarn\t"), std::string::npos);
  EXPECT_NE(logs.find(key_line), std::string::npos);
  const auto deskey = err.find("部署设置 DesKey 未提供（deployment.json \"DesKey\" 或 VDR_DESKEY），硬件配置服务的令牌将为空");
  ASSERT_NE(deskey, std::string::npos) << err;
  if (const auto des = err.find("EntryptDesECB newCipher error"); des != std::string::npos) {
    EXPECT_LT(deskey, des);
  }
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_EQ(err.find("只能读取"), std::string::npos);

  // The store made by that start, now immutable: it opens for reading only.
  const auto db = dir.Path() / "usbcan.db";
  if (std::system(("chattr +i '" + db.string() + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no chattr here";
  struct Mutable {
    std::string path;
    ~Mutable() { (void)std::system(("chattr -i '" + path + "' 2>/dev/null").c_str()); }
  } undo{db.string()};
  auto q = std::make_unique<Process>(std::vector<std::string>{Exe()}, dir.Path().string(),
                                     std::vector<std::string>{"TMPDIR=" + tmp.string()});
  ASSERT_TRUE(WaitForTray(2)) << q->Stderr();
  const std::string line = "本地数据库 " + db.string() + " 只能读取（文件或其所在文件夹不可写），保存本地数据将失败";
  EXPECT_NE(q->Stderr().find(line), std::string::npos) << q->Stderr();
  EXPECT_NE(Logs().find(line), std::string::npos);
  q->Signal(SIGTERM);
  EXPECT_EQ(q->Wait(), 0);
}

// The config.json of README's installation section: its first indented block that holds a
// JSON object.
nlohmann::json ReadmeConfig() {
  std::ifstream in(testkit::SourceDir() + "/README.md");
  std::string line, block;
  bool section = false, inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) section = line == "## Installing at a venue";
    if (!section) continue;
    if (!inside && line == "    {") inside = true;
    if (inside) block += line + "\n";
    if (inside && line == "    }") break;
  }
  return nlohmann::json::parse(block, nullptr, false);
}

// README's installation road with the demo venue: an installation that names only the cloud
// base, README's config.json, and the venue's offline configuration, which names Server and
// HardwareServer; the services under the base are reached at the base plus their paths, and
// the service runs in normal mode.
TEST_F(ServiceStart, ReadmesInstallationRoadRunsWithTheDemoVenue) {
  nlohmann::json config = ReadmeConfig();
  ASSERT_TRUE(config.is_object()) << "README.md shows no config.json in its installation section";
  // README's ports are the usual ones; these tests run side by side.
  config["Port"] = testkit::FreePort();
  config["BrowserPort"] = browser;
  config["NetCan"] = {{"Can1Port", std::to_string(can1)}, {"Can2Port", std::to_string(can2)}};
  config["MQTT"] = {{"Server", {{"Port", std::to_string(testkit::FreePort())}, {"WsAddr", std::to_string(testkit::FreePort())}}}};
  dir.WriteFile("config.json", config.dump());
  dir.WriteFile("deployment.json", "{\"CloudBase\": \"" + cloud.BaseURL() + "/\", \"DesKey\": \"k7demo01\"}");
  dir.WriteFile("icon.ico", "icon");
  const std::string acm = "/saas-acm-service/api/v1/correspond-data";

  auto p = Launch({});
  ASSERT_TRUE(WaitForTray()) << Logs();
  EXPECT_TRUE(ConsoleAnswers(browser));
  testkit::HttpReply version;
  for (int k = 0; k < 300 && version.status != 200; ++k) {
    version = testkit::HttpGet(config["Port"].get<int>(), "/version");
    if (version.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(version.status, 200);
  const std::string logs = Logs();
  EXPECT_NE(logs.find("----------同步acm配置成功----------"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("未设置（config.json \"Server\""), std::string::npos) << logs;
  EXPECT_EQ(logs.find("配置 HardwareServer 未设置"), std::string::npos) << logs;
  EXPECT_EQ(logs.find("CloudBase 未提供"), std::string::npos);
  EXPECT_NE(logs.find("房间设备总数：5"), std::string::npos) << logs;
  EXPECT_EQ(cloud.Count("GET", acm), 1);
  // The staff-number rules under the auxiliary service's path of the base.
  bool rules = false;
  for (const auto& r : cloud.Requests()) rules = rules || r.path == "/saas-auxiliary-service/api/v1/worker-id-rules";
  EXPECT_TRUE(rules);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(), 0);

  // With the offline configuration out of reach at boot, the line that ends the start names
  // it and the empty Server, on standard error and in the log; no download is tried.
  cloud.Fail("GET", acm, fakecloud::Reply{503, "busy"});
  cloud.ClearRequests();
  std::filesystem::remove_all(dir.Path() / "logs");
  auto down = Start({});
  EXPECT_EQ(down->Wait(std::chrono::seconds(30)), 1);
  const std::string fatal =
      "\tfatal\tstartup/startup.cpp:";
  const std::string text = "更新基础数据 sysParameters 出现异常：配置 Server 未设置（config.json \"Server\" 或离线配置的 "
                           "SaasServer），离线配置获取失败：";
  const std::string err = down->Stderr();
  const auto at = err.find(text);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_NE(err.rfind(fatal, at), std::string::npos) << err;
  EXPECT_NE(Logs().find(text), std::string::npos) << Logs();
  EXPECT_EQ(err.find("127.0.0.1 port 80"), std::string::npos) << err;
  EXPECT_EQ(cloud.Count("GET", "/api/k7/system/parameter/get"), 0);
}

// A port outside 0 to 65535 is never taken as another port: its listener fails at start
// with its own failure text. The REST, console and gateway listeners end the process; the
// local broker's are logged and the start goes on.
TEST_F(ServiceStart, PortsOutOfRangeFailTheirListener) {
  const std::string invalid = "listen tcp: address ";
  struct Case {
    const char* what;
    int browser_port, can1_port, can2_port;
    std::string extra, text;
  } cases[] = {
      {"REST -1", browser, can1, can2, ",\"Port\":-1", "开启rest服务失败！检查是否重复运行 err:" + invalid + "-1: invalid port"},
      {"REST 70000", browser, can1, can2, ",\"Port\":70000",
       "开启rest服务失败！检查是否重复运行 err:" + invalid + "70000: invalid port"},
      {"console -1", -1, can1, can2, "", "开启管理服务失败！检查是否重复运行 err:" + invalid + "-1: invalid port"},
      {"console 70000", 70000, can1, can2, "", "开启管理服务失败！检查是否重复运行 err:" + invalid + "70000: invalid port"},
      {"CAN1 -1", browser, -1, can2, "", "监听 CAN1 端口 error " + invalid + "-1: invalid port"},
      {"CAN2 70000", browser, can1, 70000, "", "监听 CAN2 端口 error " + invalid + "70000: invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.WriteFile("config.json", testkit::DemoServiceConfig(cloud.BaseURL(), c.browser_port, c.can1_port, c.can2_port,
                                                            ",\"ConfigServer\":\"http://127.0.0.1:1/acm\"" + c.extra));
    auto p = Start({"-debug"});
    EXPECT_EQ(p->Wait(std::chrono::seconds(30)), 1);
    EXPECT_NE(p->Stdout().find(c.text), std::string::npos) << p->Stdout();
  }
  // The REST line still names the configured port.
  {
    WriteConfig(",\"Port\":70000");
    auto p = Start({"-debug"});
    EXPECT_EQ(p->Wait(std::chrono::seconds(30)), 1);
    EXPECT_NE(p->Stdout().find("HTTP服务启动成功 访问地址   http://127.0.0.1:70000/"), std::string::npos);
  }
  // The local broker's TCP and websocket ports.
  WriteConfig(",\"MQTT\":{\"Server\":{\"Port\":\"70000\",\"WsAddr\":\"-1\"}}");
  auto p = Start({"-debug"});
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", std::chrono::seconds(20)));
  EXPECT_TRUE(ConsoleAnswers(browser));
  for (int k = 0; k < 500 && p->Stderr().find("开启MQTT服务失败") == std::string::npos; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(p->Stderr().find("开启MQTT服务失败: " + invalid + "70000: invalid port"), std::string::npos) << p->Stderr();
  // The port is checked before the broker says it started.
  EXPECT_EQ(p->Stderr().find("开启MQTT服务成功"), std::string::npos) << p->Stderr();
  // In the log too, where the console's operator reads it.
  const std::string out = p->Stdout();
  const auto at = out.find("\t开启MQTT服务失败: " + invalid + "70000: invalid port");
  ASSERT_NE(at, std::string::npos) << out;
  const auto line = out.rfind('\n', at) + 1;
  EXPECT_NE(out.substr(line, at - line).find("\terror\t"), std::string::npos) << out.substr(line, at - line);
  EXPECT_NE(p->Stdout().find("开启MQTT WS 访问端口失败: -1 " + invalid + "-1: invalid port"), std::string::npos) << p->Stdout();
}

}  // namespace
