// The real binary with mosquitto as the cloud broker (a user and password required), the
// demo venue on the fake cloud and the web console's websocket.
#include <utility>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/cloud/cloud_link.h"
#include "tools/gatewaysim/gatewaysim.h"

using namespace vdr;
using namespace vdr::cloude2e;
using namespace std::chrono_literals;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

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
  ASSERT_TRUE(WaitForLog(dir.Path(), "新K7服务已运行"));
  ASSERT_TRUE(broker->WaitSubscribed("RidEreVerazo_", 4));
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

  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  tcp::resolver r(ioc);
  net::connect(ws.next_layer(), r.resolve("127.0.0.1", std::to_string(browser)));
  timeval tv{10, 0};
  ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(beast::http::field::origin, "http://127.0.0.1");
    req.set(beast::http::field::sec_websocket_protocol, "mqtt");
  }));
  ws.handshake("127.0.0.1", "/mqtt");
  ws.binary(true);
  const std::string topic = "usbcan/service/msg";
  std::vector<uint8_t> connect = {0x10, 0x10, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C,
                                  0x00, 0x04, 'w', 'e', 'b', '1'};
  std::vector<uint8_t> sub = {0x82, static_cast<uint8_t>(5 + topic.size()), 0x00, 0x01, 0x00,
                              static_cast<uint8_t>(topic.size())};
  sub.insert(sub.end(), topic.begin(), topic.end());
  sub.push_back(0x00);
  std::string got;
  auto read_until = [&](const std::string& needle) {
    for (int k = 0; k < 200 && got.find(needle) == std::string::npos; ++k) {
      beast::flat_buffer buf;
      beast::error_code ec;
      ws.read(buf, ec);
      if (ec) break;
      got += beast::buffers_to_string(buf.data());
    }
    return got.find(needle) != std::string::npos;
  };
  ws.write(net::buffer(connect));
  ASSERT_TRUE(read_until(std::string("\x20\x02\x00\x00", 4)));
  ws.write(net::buffer(sub));
  ASSERT_TRUE(read_until(std::string("\x90\x03\x00\x01\x00", 5)));
  ASSERT_TRUE(gw->Send(1, 5, {0x98, 0x02}).ok());
  const std::string want = R"({"type":0,"content":"[设备5]异常重启"})";
  ASSERT_TRUE(read_until(want)) << got;
  // One PUBLISH: fixed header, topic, then the payload.
  std::string packet = std::string(1, '\x30') + static_cast<char>(2 + topic.size() + want.size()) +
                       std::string("\x00", 1) + static_cast<char>(topic.size()) + topic + want;
  EXPECT_NE(got.find(packet), std::string::npos);
}
