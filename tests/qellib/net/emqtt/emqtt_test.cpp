// The local broker's start-up and its websocket bridge, over loopback.
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <thread>

#include "qellib/platform/socket.h"
#include "qellib/net/emqtt/emqtt.h"
#include "tests/support/testsupport.h"

namespace vdr::emqtt {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using Bytes = std::vector<uint8_t>;

Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

const Bytes kConnect = B({0x10, 0x0C, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C, 0x00, 0x00});

struct Started {
  int port = testkit::FreePort();
  int ws = testkit::FreePort();
  Started() {
    config::MQTTServerSection cfg{std::to_string(port), std::to_string(ws), ""};
    std::thread([cfg] { StartServer(cfg); }).detach();
    for (int k = 0; k < 400; ++k) {
      auto a = platform::Dial("127.0.0.1:" + std::to_string(port));
      auto b = platform::Dial("127.0.0.1:" + std::to_string(ws));
      if (a.ok() && b.ok()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "broker did not start";
  }
};

struct WsClient {
  net::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
  std::string protocol;

  beast::error_code Open(int port, bool origin, const std::string& offer = "mqtt") {
    tcp::resolver r(ioc);
    beast::error_code ec;
    net::connect(ws.next_layer(), r.resolve("127.0.0.1", std::to_string(port)), ec);
    if (ec) return ec;
    ws.set_option(websocket::stream_base::decorator([origin, offer](websocket::request_type& req) {
      if (origin) req.set(beast::http::field::origin, "http://127.0.0.1");
      if (!offer.empty()) req.set(beast::http::field::sec_websocket_protocol, offer);
    }));
    websocket::response_type res;
    ws.handshake(res, "127.0.0.1", "/mqtt", ec);
    protocol = std::string(res[beast::http::field::sec_websocket_protocol]);
    ws.binary(true);
    return ec;
  }
  void Send(const Bytes& b) { ws.write(net::buffer(b)); }
  // Reads until n bytes came (message boundaries need not match packets).
  Bytes Read(size_t n) {
    Bytes out;
    while (out.size() < n) {
      beast::flat_buffer buf;
      beast::error_code ec;
      ws.read(buf, ec);
      if (ec) break;
      auto d = buf.data();
      auto* p = static_cast<const uint8_t*>(d.data());
      out.insert(out.end(), p, p + d.size());
    }
    return out;
  }
};

TEST(Emqtt, NoBrokerYet) {
  EXPECT_EQ(Server().GetClients().ErrorText(), "broker is close");
  EXPECT_TRUE(Server().Publish("a", "b").ok());
}

TEST(Emqtt, WebsocketNeedsAnOrigin) {
  testkit::LogCapture logs;
  Started s;
  WsClient c;
  EXPECT_TRUE(c.Open(s.ws, false));  // refused
}

TEST(Emqtt, WebsocketAndTcpClientsExchange) {
  Started s;
  WsClient c;
  ASSERT_FALSE(c.Open(s.ws, true, "mqtt")) << "handshake";
  EXPECT_EQ(c.protocol, "mqtt");
  c.Send(kConnect);
  EXPECT_EQ(c.Read(4), B({0x20, 0x02, 0x00, 0x00}));
  c.Send(B({0x82, 0x06, 0x00, 0x01, 0x00, 0x01, 'w', 0x00}));
  EXPECT_EQ(c.Read(5), B({0x90, 0x03, 0x00, 0x01, 0x00}));

  auto t = platform::Dial("127.0.0.1:" + std::to_string(s.port)).value();
  ASSERT_TRUE(t->WriteAll(kConnect.data(), kConnect.size()).ok());
  Bytes ack(4);
  ASSERT_TRUE(t->ReadFull(ack.data(), 4).ok());
  Bytes pub = B({0x30, 0x05, 0x00, 0x01, 'w', 'h', 'i'});
  ASSERT_TRUE(t->WriteAll(pub.data(), pub.size()).ok());
  EXPECT_EQ(c.Read(7), pub);

  // The in-process publisher reaches the websocket client too.
  ASSERT_TRUE(Server().Publish("w", "svc").ok());
  EXPECT_EQ(c.Read(8), B({0x30, 0x06, 0x00, 0x01, 'w', 's', 'v', 'c'}));
  // Registration follows the CONNACK: wait for both.
  for (int k = 0; k < 300 && Server().GetClients().value().size() < 2; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Server().GetClients().value().size(), 2u);

  // An empty message ends its bridge.
  c.ws.write(net::buffer(std::string()));
  beast::flat_buffer buf;
  beast::error_code ec;
  c.ws.read(buf, ec);
  EXPECT_TRUE(ec);
}

TEST(Emqtt, BridgeOnAnyRouteTableServer) {
  Started s;
  // The console's port serves the same route table: the bridge is there as well.
  httpd::Server console(httpd::DefaultMux());
  ASSERT_TRUE(console.Listen("127.0.0.1", 0).ok());
  console.Start();
  WsClient c;
  ASSERT_FALSE(c.Open(console.Port(), true, "mqttv3.1, mqtt"));
  EXPECT_EQ(c.protocol, "mqtt");
  c.Send(kConnect);
  EXPECT_EQ(c.Read(4), B({0x20, 0x02, 0x00, 0x00}));
  console.Stop();
}

}  // namespace
}  // namespace vdr::emqtt
