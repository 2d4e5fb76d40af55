// The console page in a real browser: headless Chromium opens the page of the real binary
// on the demo venue and the test reads the page's DOM through the DevTools protocol. The
// page must show the service's version, the terminal rows, an operator line once a card
// is swiped through the gateway simulator, and firmware progress as a bar.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/service_config.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "tools/gatewaysim/gatewaysim.h"

using namespace vdr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

// VDR_CHROMIUM, else chromium or chromium-browser on PATH; "" when none is found.
std::string FindChromium() {
  if (const char* own = std::getenv("VDR_CHROMIUM"); own && *own) return own;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    for (const char* name : {"chromium", "chromium-browser"})
      if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return (fs::path(dir) / name).string();
  return "";
}

// One DevTools connection to a page target: evaluates expressions in the page.
class PageSession {
 public:
  // Connects to ws://127.0.0.1:port<path>.
  bool Open(int port, const std::string& path) {
    beast::error_code ec;
    tcp::resolver r(ioc_);
    net::connect(ws_.next_layer(), r.resolve("127.0.0.1", std::to_string(port)), ec);
    if (ec) return false;
    timeval tv{10, 0};
    ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws_.handshake("127.0.0.1:" + std::to_string(port), path, ec);
    return !ec;
  }

  // The value of `expression` as text ("" when it fails or gives no value).
  std::string Eval(const std::string& expression) {
    const int id = ++next_id_;
    json call = {{"id", id},
                 {"method", "Runtime.evaluate"},
                 {"params", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}}};
    beast::error_code ec;
    ws_.write(net::buffer(call.dump()), ec);
    if (ec) return "";
    for (;;) {
      beast::flat_buffer buf;
      ws_.read(buf, ec);
      if (ec) return "";
      json reply = json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      if (!reply.is_object() || reply.value("id", 0) != id) continue;  // an event, or an older reply
      const json& value = reply["result"]["result"]["value"];
      return value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
    }
  }

  // Evaluates `expression` every 100 ms until `want` holds (up to 20 s); the last value.
  std::string WaitFor(const std::string& expression, const std::function<bool(const std::string&)>& want) {
    std::string got;
    for (int k = 0; k < 200; ++k) {
      got = Eval(expression);
      if (want(got)) break;
      std::this_thread::sleep_for(100ms);
    }
    return got;
  }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  int next_id_ = 0;
};

// One QoS 0 PUBLISH to the local broker over plain TCP: CONNECT, PUBLISH, DISCONNECT.
bool PublishToBroker(int port, const std::string& topic, const std::string& payload) {
  net::io_context ioc;
  tcp::socket s(ioc);
  beast::error_code ec;
  tcp::resolver r(ioc);
  net::connect(s, r.resolve("127.0.0.1", std::to_string(port)), ec);
  if (ec) return false;
  const std::string connect("\x10\x10\x00\x04MQTT\x04\x02\x00\x3C\x00\x04test", 18);
  net::write(s, net::buffer(connect), ec);
  char ack[4];
  net::read(s, net::buffer(ack), ec);
  if (ec || ack[0] != 0x20 || ack[3] != 0) return false;
  std::string body = std::string(1, static_cast<char>(topic.size() >> 8)) + static_cast<char>(topic.size() & 0xff) +
                     topic + payload;
  std::string packet(1, '\x30');
  for (size_t n = body.size();;) {  // remaining length, seven bits a byte
    char digit = static_cast<char>(n % 128);
    n /= 128;
    if (n > 0) digit = static_cast<char>(digit | 0x80);
    packet += digit;
    if (n == 0) break;
  }
  packet += body;
  net::write(s, net::buffer(packet + std::string("\xE0\x00", 2)), ec);
  return !ec;
}

class ConsolePage : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium = FindChromium();
    if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(cloud.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo").ok());
    ASSERT_TRUE(cloud.Start().ok());
    browser = testkit::FreePort();
    rest = testkit::FreePort();
    broker = testkit::FreePort();
    const int can1 = testkit::FreePort(), can2 = testkit::FreePort();
    fs::create_directories(dir.Path() / "tmp");
    dir.WriteFile("config.json",
                  testkit::DemoServiceConfig(cloud.BaseURL(), browser, can1, can2,
                                             ",\"ShowLog\":true,\"Sync\":{\"AutoSyn\":\"no\"},\"Port\":" + std::to_string(rest) +
                                                 ",\"MQTT\":{\"Server\":{\"Port\":\"" + std::to_string(broker) +
                                                 "\",\"WsAddr\":\"" + std::to_string(testkit::FreePort()) + "\"}}"));
    service = std::make_unique<testkit::Process>(
        std::vector<std::string>{testkit::BuiltProgram("vodaderav/vodaderav"), "-debug"}, dir.Path().string(),
        std::vector<std::string>{"TMPDIR=" + (dir.Path() / "tmp").string()});
    for (int k = 0; k < 1000 && !gw; ++k) {
      auto g = gatewaysim::Gateway::Connect("127.0.0.1", can1, can2);
      if (g.ok()) gw = std::move(g.value());
      else std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(gw);
    ASSERT_TRUE(service->WaitForOutput("管理服务启动成功", 40s)) << service->Stdout();
  }

  // Starts Chromium on the console page and opens a DevTools session to it; false with
  // the reason in `why` when the browser cannot start here.
  bool OpenPage(PageSession& page, std::string& why) {
    const fs::path profile = dir.Path() / "chromium";
    fs::create_directories(profile);
    const std::string url = "http://127.0.0.1:" + std::to_string(browser) + "/?api=127.0.0.1:" + std::to_string(rest);
    browserProcess = std::make_unique<testkit::Process>(
        std::vector<std::string>{chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                 "--no-first-run", "--remote-debugging-port=0",
                                 "--user-data-dir=" + profile.string(), url},
        profile.string());
    int port = 0;
    for (int k = 0; k < 300 && port == 0 && browserProcess->Running(); ++k) {
      std::ifstream f(profile / "DevToolsActivePort");
      if (!(f >> port)) port = 0;
      if (port == 0) std::this_thread::sleep_for(100ms);
    }
    if (port == 0) {
      why = "Chromium did not start: " + browserProcess->Stderr();
      return false;
    }
    for (int k = 0; k < 100; ++k) {
      json targets = json::parse(testkit::HttpGet(port, "/json/list").body, nullptr, false);
      if (targets.is_array())
        for (const auto& t : targets)
          if (t.value("type", "") == "page" && t.value("url", "").rfind(url.substr(0, url.find('?')), 0) == 0) {
            std::string ws = t.value("webSocketDebuggerUrl", "");
            auto slash = ws.find("/devtools/");
            if (slash != std::string::npos && page.Open(port, ws.substr(slash))) return true;
          }
      std::this_thread::sleep_for(100ms);
    }
    why = "no DevTools page target for " + url;
    return false;
  }

  std::string chromium;
  testkit::TempWorkDir dir;
  fakecloud::FakeCloud cloud;
  int browser = 0, rest = 0, broker = 0;
  std::unique_ptr<testkit::Process> service;
  std::unique_ptr<gatewaysim::Gateway> gw;
  std::unique_ptr<testkit::Process> browserProcess;
};

const char* kRows =
    "[...document.querySelectorAll('#terminals tr')].map(r => [...r.cells].slice(0, 3).map(c => "
    "c.textContent).join('|')).join('\\n')";
const char* kNewestLine = "(document.querySelector('#lines li') || {}).textContent || ''";

TEST_F(ConsolePage, ShowsVersionTerminalsLiveLinesAndFirmwareProgress) {
  PageSession page;
  std::string why;
  if (!OpenPage(page, why)) GTEST_SKIP() << why;

  json version = json::parse(testkit::HttpGet(rest, "/version").body, nullptr, false);
  ASSERT_TRUE(version.is_object());
  const std::string want = version["data"].get<std::string>();
  EXPECT_EQ(page.WaitFor("document.getElementById('version').textContent", [&](auto& v) { return v == want; }), want);

  // The demo venue's five terminals: address, room, kind.
  const std::string rows = "1|V01|房间\n2|V02|房间\n3||钟房\n4|W01|卫生间\n5|V03|房间";
  EXPECT_EQ(page.WaitFor(kRows, [&](auto& v) { return v == rows; }), rows);

  ASSERT_EQ(page.WaitFor("document.getElementById('link').dataset.state", [](auto& v) { return v == "live"; }),
            "live");
  ASSERT_TRUE(gw->SendCard(0, 3, "0011110001").ok());
  const std::string line = "设备: 3  接收命令: [刷卡命令] value: [0011110001]";
  EXPECT_NE(page.WaitFor(kNewestLine, [&](auto& v) { return v.find(line) != std::string::npos; }).find(line),
            std::string::npos);

  // Newest first: a second line goes on top.
  ASSERT_TRUE(gw->SendCard(0, 4, "0033330001").ok());
  const std::string second = "设备: 4  接收命令: [刷卡命令] value: [0033330001]";
  EXPECT_NE(page.WaitFor(kNewestLine, [&](auto& v) { return v.find(second) != std::string::npos; }).find(second),
            std::string::npos);
  const std::string all = page.Eval("document.getElementById('lines').textContent");
  ASSERT_NE(all.find(line), std::string::npos);
  EXPECT_LT(all.find(second), all.find(line));

  // Firmware progress arrives as a message of type 1 and becomes the bar.
  ASSERT_TRUE(PublishToBroker(broker, "usbcan/service/msg",
                              R"({"type":1,"content":"{\"index\":0,\"curPos\":512,\"totalSize\":2048}"})"));
  EXPECT_EQ(page.WaitFor("document.getElementById('firmware-text').textContent",
                         [](auto& v) { return !v.empty(); }),
            "25% (512/2048)");
  EXPECT_EQ(page.Eval("String(document.getElementById('firmware-bar').value) + '/' + "
                      "document.getElementById('firmware-bar').max + ' ' + document.getElementById('firmware').hidden"),
            "512/2048 false");
  EXPECT_EQ(page.Eval("document.getElementById('firmware-name').textContent"), "终端主程序");
  // Progress is no log line.
  EXPECT_NE(page.Eval(kNewestLine).find(second), std::string::npos);
}

const char* kStates = "[...document.querySelectorAll('#terminals tr')].map(r => r.cells[3].textContent).join(',')";

// What the page knows of the terminals and of the service: the refresh asks for a probe
// pass, a channel that is down shows on its terminals, and the title's dot and the list
// follow the service's going away.
TEST_F(ConsolePage, FollowsTheRefreshTheChannelsAndTheService) {
  PageSession page;
  std::string why;
  if (!OpenPage(page, why)) GTEST_SKIP() << why;
  const char* dot = "document.getElementById('dot').dataset.state";
  EXPECT_EQ(page.WaitFor(dot, [](auto& v) { return v == "live"; }), "live");
  // The terminals did not answer the start-up probes; now they are powered.
  const std::string offline = "离线,离线,离线,离线,离线";
  EXPECT_EQ(page.WaitFor(kStates, [&](auto& v) { return v == offline; }), offline);
  gw->AnswerPresence(true);
  page.Eval("document.getElementById('refresh').click()");
  EXPECT_TRUE(service->WaitForOutput("刷新设备在线状态 总数：5", 20s)) << service->Stdout();
  const std::string online = "在线,在线,在线,在线,在线";
  EXPECT_EQ(page.WaitFor(kStates, [&](auto& v) { return v == online; }), online);

  // The gateway leaves: the service keeps its terminals online until the next probe, the
  // page shows their channels down.
  gw.reset();
  const std::string down = "通道断开,通道断开,通道断开,通道断开,通道断开";
  EXPECT_EQ(page.WaitFor(kStates, [&](auto& v) { return v == down; }), down);

  service->Signal(SIGTERM);
  EXPECT_EQ(service->Wait(), 0);
  EXPECT_EQ(page.WaitFor(dot, [](auto& v) { return v == "closed"; }), "closed");
  const std::string unknown = "未知,未知,未知,未知,未知";
  EXPECT_EQ(page.WaitFor(kStates, [&](auto& v) { return v == unknown; }), unknown);
}

}  // namespace
