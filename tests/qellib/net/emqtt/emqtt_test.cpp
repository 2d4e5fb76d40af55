// The local broker's start-up and its websocket bridge, over loopback.
#include <utility>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "qellib/net/broker/server.h"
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
  // The holder is process-wide: a broker an earlier test started is put aside meanwhile.
  const auto earlier = Server().MQTT();
  Server().SetMQTT(nullptr);
  EXPECT_EQ(Server().GetClients().ErrorText(), "broker is close");
  EXPECT_TRUE(Server().Publish("a", "b").ok());
  Server().SetMQTT(earlier);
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

// The console's path to a full retained store (10,000 messages of 1,200 bytes, many times
// a client's ring): its SUBACK first, then every retained message.
TEST(Emqtt, WebsocketSubscriberGetsTheWholeRetainedStore) {
  Started s;
  auto t = platform::Dial("127.0.0.1:" + std::to_string(s.port)).value();
  ASSERT_TRUE(t->WriteAll(kConnect.data(), kConnect.size()).ok());
  Bytes ack(4);
  ASSERT_TRUE(t->ReadFull(ack.data(), 4).ok());
  Bytes fill;
  for (int k = 0; k < 10000; ++k) {
    const std::string topic = "r/" + std::to_string(k);
    const size_t rem = 2 + topic.size() + 1200;
    fill.insert(fill.end(), {0x31, static_cast<uint8_t>(0x80 | (rem & 0x7F)), static_cast<uint8_t>(rem >> 7), 0,
                             static_cast<uint8_t>(topic.size())});
    fill.insert(fill.end(), topic.begin(), topic.end());
    fill.insert(fill.end(), 1200, 'r');
  }
  fill.insert(fill.end(), {0xC0, 0x00});  // answered once every one is stored
  ASSERT_TRUE(t->WriteAll(fill.data(), fill.size()).ok());
  ASSERT_TRUE(t->ReadFull(ack.data(), 2).ok());

  WsClient c;
  ASSERT_FALSE(c.Open(s.ws, true)) << "handshake";
  c.Send(kConnect);
  EXPECT_EQ(c.Read(4), B({0x20, 0x02, 0x00, 0x00}));
  c.Send(B({0x82, 0x06, 0x00, 0x01, 0x00, 0x01, '#', 0x00}));
  timeval limit{10, 0};  // a missing message ends the reads
  ::setsockopt(c.ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Bytes stream;
  size_t pos = 0;
  // The next whole packet's first byte and length, reading messages as they come.
  auto next = [&]() -> std::pair<int, size_t> {
    for (;;) {
      size_t len = 0, k = pos + 1;
      for (int shift = 0; k < stream.size(); shift += 7) {
        len |= static_cast<size_t>(stream[k] & 0x7F) << shift;
        if (!(stream[k++] & 0x80)) break;
      }
      if (k <= stream.size() && k > pos + 1 && !(stream[k - 1] & 0x80) && stream.size() >= k + len) {
        const int head = stream[pos];
        pos = k + len;
        return {head, len};
      }
      auto more = c.Read(1);
      if (more.empty()) return {-1, 0};
      stream.insert(stream.end(), more.begin(), more.end());
    }
  };
  EXPECT_EQ(next(), std::make_pair(0x90, size_t{3}));
  int retained = 0;
  while (retained < 10000 && next().first == 0x31) ++retained;
  EXPECT_EQ(retained, 10000);
}

// A websocket client that writes frames byte by byte as it likes (lengths it announces but
// does not send, fragments, text), over a plain socket.
// A TCP connection to the broker's port from `local` (another loopback address, a host of
// its own), or nullptr.
std::shared_ptr<platform::Socket> DialFrom(const std::string& local, int port) {
  const int fd = testkit::DialFrom(local, port);
  return fd < 0 ? nullptr : std::make_shared<platform::Socket>(fd);
}

struct RawWs {
  std::shared_ptr<platform::Socket> sock;

  // The handshake's status code (101 when upgraded), 0 when the connection failed; from
  // `local` when given (a host of its own), else from 127.0.0.1.
  int Open(int port, const std::string& local = "") {
    if (local.empty()) {
      auto s = platform::Dial("127.0.0.1:" + std::to_string(port));
      if (!s.ok()) return 0;
      sock = s.value();
    } else if (!(sock = DialFrom(local, port))) {
      return 0;
    }
    sock->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    std::string req =
        "GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Protocol: mqtt\r\nOrigin: http://127.0.0.1\r\n\r\n";
    if (!sock->WriteAll(reinterpret_cast<const uint8_t*>(req.data()), req.size()).ok()) return 0;
    std::string head;
    uint8_t c;
    while (head.find("\r\n\r\n") == std::string::npos && sock->ReadFull(&c, 1).ok()) head.push_back(static_cast<char>(c));
    return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
  }
  // A masked frame (key 0) announcing `announced` bytes, of which `payload` is sent.
  void Frame(uint8_t first, uint64_t announced, const Bytes& payload = {}) {
    Bytes f = {first};
    if (announced < 126) {
      f.push_back(static_cast<uint8_t>(0x80 | announced));
    } else if (announced < 65536) {
      f.insert(f.end(), {0xFE, static_cast<uint8_t>(announced >> 8), static_cast<uint8_t>(announced)});
    } else {
      f.push_back(0xFF);
      for (int k = 7; k >= 0; --k) f.push_back(static_cast<uint8_t>(announced >> (8 * k)));
    }
    f.insert(f.end(), {0, 0, 0, 0});
    f.insert(f.end(), payload.begin(), payload.end());
    (void)sock->WriteAll(f.data(), f.size());  // a server that has closed may refuse the rest
  }
  void Binary(const Bytes& payload) { Frame(0x82, payload.size(), payload); }
  // The next frame from the server: its opcode and payload; opcode -1 when none came.
  std::pair<int, Bytes> Next() {
    uint8_t h[2];
    if (!sock->ReadFull(h, 2).ok()) return {-1, {}};
    uint64_t len = h[1] & 0x7F;
    int ext = len == 126 ? 2 : len == 127 ? 8 : 0;
    if (ext) {
      uint8_t e[8];
      if (!sock->ReadFull(e, static_cast<size_t>(ext)).ok()) return {-1, {}};
      len = 0;
      for (int k = 0; k < ext; ++k) len = len << 8 | e[k];
    }
    Bytes payload(len);
    if (len && !sock->ReadFull(payload.data(), len).ok()) return {-1, {}};
    return {h[0] & 0x0F, payload};
  }
  // The close code the server sent, skipping the binary messages before it; -1 when the
  // connection ended without a close frame.
  int CloseCode() {
    for (;;) {
      auto [op, payload] = Next();
      if (op == -1) return -1;
      if (op == 8) return payload.size() >= 2 ? payload[0] << 8 | payload[1] : 1005;
    }
  }
};

// A PUBLISH on "w" of exactly `total` bytes (remaining length in three bytes).
Bytes PublishOfSize(size_t total) {
  const size_t remaining = total - 4;
  Bytes p = {0x30, static_cast<uint8_t>(0x80 | (remaining & 0x7F)), static_cast<uint8_t>(0x80 | (remaining >> 7 & 0x7F)),
             static_cast<uint8_t>(remaining >> 14), 0x00, 0x01, 'w'};
  p.resize(total, 'x');
  return p;
}

TEST(WebsocketBridge, MessagesPastThePacketLimitAreClosed1009AtTheirHeader) {
  Started s;
  const size_t kLimit = 262144;
  const Bytes big = PublishOfSize(262000);
  struct Case {
    const char* name;
    std::function<void(RawWs&)> send;
  };
  const Case cases[] = {
      // Announces 15 MiB; the close comes before the first 262,144 bytes are through.
      {"15 MiB frame", [&](RawWs& c) { c.Frame(0x82, 15 << 20, Bytes(kLimit, 'x')); }},
      {"one byte over", [&](RawWs& c) { c.Frame(0x82, kLimit + 1); }},
      // Fragments are counted as one message: the first passes on, the second is refused.
      {"fragments", [&](RawWs& c) {
         c.Frame(0x02, 200000, Bytes(big.begin(), big.begin() + 200000));
         c.Frame(0x80, kLimit + 1 - 200000);
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawWs c;
    ASSERT_EQ(c.Open(s.ws), 101);
    c.Binary(kConnect);
    auto [op, ack] = c.Next();
    EXPECT_EQ(ack, B({0x20, 0x02, 0x00, 0x00}));
    tc.send(c);
    EXPECT_EQ(c.CloseCode(), 1009);
  }

  // A message of exactly the limit passes: a 262,000-byte PUBLISH and 72 PINGREQs.
  auto sub = platform::Dial("127.0.0.1:" + std::to_string(s.port)).value();
  ASSERT_TRUE(sub->WriteAll(kConnect.data(), kConnect.size()).ok());
  Bytes subscribe = B({0x82, 0x06, 0x00, 0x01, 0x00, 0x01, 'w', 0x00});
  ASSERT_TRUE(sub->WriteAll(subscribe.data(), subscribe.size()).ok());
  Bytes acks(4 + 5);
  ASSERT_TRUE(sub->ReadFull(acks.data(), acks.size()).ok());
  RawWs c;
  ASSERT_EQ(c.Open(s.ws), 101);
  c.Binary(kConnect);
  (void)c.Next();
  Bytes message = big;
  while (message.size() < kLimit) message.insert(message.end(), {0xC0, 0x00});
  ASSERT_EQ(message.size(), kLimit);
  c.Binary(message);
  Bytes got(big.size());
  sub->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(sub->ReadFull(got.data(), got.size()).ok());
  EXPECT_EQ(got, big);
}

TEST(WebsocketBridge, TextMessageIsClosed1003AndNotPassedOn) {
  Started s;
  RawWs c;
  ASSERT_EQ(c.Open(s.ws), 101);
  c.Frame(0x81, kConnect.size(), kConnect);
  auto [op, payload] = c.Next();  // no CONNACK first
  EXPECT_EQ(op, 8);
  ASSERT_GE(payload.size(), 2u);
  EXPECT_EQ(payload[0] << 8 | payload[1], 1003);
}

// A bridge target that takes connections and holds them, reading nothing.
struct Holder {
  std::shared_ptr<platform::Listener> ln = platform::Listen("127.0.0.1:0").value();
  std::mutex mu;
  std::vector<std::shared_ptr<platform::Socket>> held;
  std::thread t{[this] {
    for (;;) {
      auto a = ln->Accept();
      if (!a.socket) return;
      std::lock_guard lk(mu);
      held.push_back(a.socket);
    }
  }};
  ~Holder() {
    ln->Close();
    t.join();
  }
  std::string Addr() const { return "tcp://" + ln->Addr(); }
  size_t Count() {
    std::lock_guard lk(mu);
    return held.size();
  }
  bool WaitFor(size_t n) {
    for (int k = 0; k < 1000 && Count() < n; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Count() >= n;
  }
  // Held sockets whose bridge has closed its end.
  size_t PeersClosed() {
    std::lock_guard lk(mu);
    size_t n = 0;
    for (auto& s : held) {
      char c;
      if (::recv(s->Fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) ++n;
    }
    return n;
  }
};

struct BridgeServer {
  httpd::Mux mux;
  httpd::Server server{mux};
  BridgeServer(const std::string& target, int cap) {
    EXPECT_TRUE(AddWebsocketHandler(mux, "/mqtt", target, cap).ok());
    EXPECT_TRUE(server.Listen("127.0.0.1", 0).ok());
    server.Start();
  }
  ~BridgeServer() { server.Stop(); }
};

size_t Entries(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(WebsocketBridge, OpenBridgesHoldNoThreadAndTheirOwnDescriptorsOnly) {
  Holder target;
  BridgeServer b(target.Addr(), 100);
  {  // the loop and the server's worker are there before counting
    RawWs warm;
    ASSERT_EQ(warm.Open(b.server.Port()), 101);
    ASSERT_TRUE(target.WaitFor(1));
  }
  const size_t threads = Entries("/proc/self/task"), fds = Entries("/proc/self/fd");
  const size_t n = 40;
  std::vector<RawWs> clients(n);
  for (auto& c : clients) ASSERT_EQ(c.Open(b.server.Port()), 101);
  ASSERT_TRUE(target.WaitFor(n + 1));
  // The server hands each socket over on a thread that ends at once; the worker that ran
  // the handshakes ends after a second idle. Neither grows with the bridges.
  size_t now = 0;
  for (int k = 0; k < 300 && (now = Entries("/proc/self/task")) > threads + 2; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(now, threads + 2);
  // Per bridge: the client's socket and the target's (this test's own), the bridge's two.
  EXPECT_LE(Entries("/proc/self/fd"), fds + 4 * n + 2);
}

TEST(WebsocketBridge, CapRefusesHandshakesOncePerEpisode) {
  testkit::LogCapture logs;
  Holder target;
  BridgeServer b(target.Addr(), 4);
  // From one LAN host (loopback keeps a reserve of its own beyond the cap).
  const std::string host = "127.0.3.7";
  std::vector<RawWs> open(4);
  for (auto& c : open) ASSERT_EQ(c.Open(b.server.Port(), host), 101);
  for (int k = 0; k < 3; ++k) {
    RawWs refused;
    EXPECT_EQ(refused.Open(b.server.Port(), host), 503);
  }
  EXPECT_EQ(logs.Count("MQTT WS 连接数已满(4个) 拒绝新连接"), 1);

  // Back at half the cap, the next handshake is taken and ends the episode.
  open[0].sock->Close();
  open[1].sock->Close();
  // Their bridges give their places back as they close their sockets to the target.
  for (int k = 0; k < 400 && target.PeersClosed() < 2; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int refused = 3, status = 0;
  for (int k = 0; k < 200 && (status = RawWs().Open(b.server.Port(), host)) != 101; ++k) {
    ++refused;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, 101);
  EXPECT_EQ(logs.Count("MQTT WS 连接数已满(4个) 拒绝新连接"), 1);
  EXPECT_TRUE(logs.Contains("MQTT WS 连接数恢复 共拒绝" + std::to_string(refused) + "个连接"));
}

// A websocket opened from `local` (another loopback address, a host of its own).
bool OpenFrom(WsClient& c, const std::string& local, int port) {
  beast::error_code ec;
  auto& sock = c.ws.next_layer();
  sock.open(tcp::v4(), ec);
  if (!ec) sock.bind({net::ip::make_address(local), 0}, ec);
  if (!ec) sock.connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return false;
  c.ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(beast::http::field::origin, "http://127.0.0.1"); }));
  c.ws.handshake("127.0.0.1", "/mqtt", ec);
  c.ws.binary(true);
  return !ec;
}

bool PeerClosed(int fd) {
  char c;
  auto n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Sockets from one host that never send CONNECT, reopened as the broker closes them.
class SilentHost {
 public:
  SilentHost(std::string local, int port, int count, bool websocket)
      : thread_([=, this] {
          std::vector<std::unique_ptr<WsClient>> ws(count);
          std::vector<std::shared_ptr<platform::Socket>> tcp(count);
          while (!stop_.load()) {
            // A nudge opens one socket more, once.
            const int slots = nudged_.load() ? count + 1 : count;
            if (static_cast<int>(ws.size()) < slots) ws.resize(slots);
            if (static_cast<int>(tcp.size()) < slots) tcp.resize(slots);
            for (int k = 0; k < slots && !stop_.load(); ++k) {
              bool again = false;
              if (websocket) {
                if (ws[k] && !PeerClosed(ws[k]->ws.next_layer().native_handle())) continue;
                again = ws[k] != nullptr;
                ws[k] = std::make_unique<WsClient>();
                if (!OpenFrom(*ws[k], local, port)) ws[k].reset();
              } else {
                if (tcp[k] && !PeerClosed(tcp[k]->Fd())) continue;
                again = tcp[k] != nullptr;
                tcp[k] = DialFrom(local, port);
              }
              ++opened_;
              if (again) ++reopened_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~SilentHost() {
    stop_.store(true);
    thread_.join();
  }
  int Opened() const { return opened_.load(); }
  // Sockets opened again after the broker closed them.
  int Reopened() const { return reopened_.load(); }
  void Nudge() { nudged_.store(true); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0}, reopened_{0};
  std::atomic<bool> nudged_{false};
  std::thread thread_;
};

// Four hosts hold silent TCP sockets and one host silent websockets, each up to its share
// of the places before CONNECT and together past all of them, renewed as the broker closes
// them: a client still completes its CONNECT over TCP and over the websocket bridge, and
// the bridged one is counted and listed as its own host.
TEST(WebsocketBridge, ClientsConnectThroughSilentHoldersOverTcpAndWebsocket) {
  broker::service::Server srv;
  srv.MaxConnections = 256;  // 64 per address
  srv.MaxConnecting = 64;    // 16 per address
  srv.ConnectTimeout = 20;   // the silent sockets would stay
  std::thread serving([&] { (void)srv.ListenAndServe("tcp://127.0.0.1:0"); });
  for (int k = 0; k < 2000 && srv.Addr().empty(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int port = std::stoi(srv.Addr().substr(srv.Addr().rfind(':') + 1));
  {
    BridgeServer bridge("tcp://127.0.0.1:" + std::to_string(port), 200);
    const int ws_port = bridge.server.Port();
    std::vector<std::unique_ptr<SilentHost>> holders;
    for (int h = 1; h <= 4; ++h) holders.push_back(std::make_unique<SilentHost>("127.0.4." + std::to_string(h), port, 40, false));
    holders.push_back(std::make_unique<SilentHost>("127.0.4.9", ws_port, 40, true));
    auto all_open = [&] {
      for (auto& h : holders)
        if (h->Opened() < 40) return false;
      return true;
    };
    for (int k = 0; k < 4000 && !all_open(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(all_open());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // silent for long enough
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(round);
      auto tcp = platform::Dial("127.0.0.1:" + std::to_string(port));
      ASSERT_TRUE(tcp.ok());
      ASSERT_TRUE(tcp.value()->WriteAll(kConnect.data(), kConnect.size()).ok());
      Bytes ack(4);
      tcp.value()->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
      EXPECT_TRUE(tcp.value()->ReadFull(ack.data(), ack.size()).ok());
      EXPECT_EQ(ack, B({0x20, 0x02, 0x00, 0x00}));

      WsClient ws;
      ASSERT_TRUE(OpenFrom(ws, "127.0.4.20", ws_port));
      ws.Send(kConnect);
      EXPECT_EQ(ws.Read(4), B({0x20, 0x02, 0x00, 0x00}));
      auto listed = [&] {
        for (const auto& c : srv.GetClients())
          if (c.IP == "127.0.4.20") return true;
        return false;
      };
      for (int k = 0; k < 1000 && !listed(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(listed());
    }
    // One socket more from each host, past its share, has the broker close one of that
    // host's own silent sockets (which holder the newcomers above made room from is a race).
    for (auto& h : holders) h->Nudge();
    auto all_reopened = [&] {
      for (auto& h : holders)
        if (h->Reopened() == 0) return false;
      return true;
    };
    for (int k = 0; k < 2000 && !all_reopened(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto& h : holders) EXPECT_GT(h->Reopened(), 0);
    holders.clear();
  }
  srv.Close();
  serving.join();
}

// A client that connects, subscribes "probe" and is to receive what is published there,
// over TCP or over the websocket bridge.
class Prober {
 public:
  static std::unique_ptr<Prober> Tcp(const std::string& local, int port) {
    auto p = std::make_unique<Prober>();
    p->tcp_ = DialFrom(local, port);
    EXPECT_TRUE(p->tcp_) << local;
    return p;
  }
  static std::unique_ptr<Prober> Ws(const std::string& local, int port) {
    auto p = std::make_unique<Prober>();
    p->ws_ = std::make_unique<WsClient>();
    EXPECT_TRUE(OpenFrom(*p->ws_, local, port)) << local;
    return p;
  }
  void Send(const Bytes& b) {
    if (tcp_) (void)tcp_->WriteAll(b.data(), b.size());
    else if (ws_->ws.is_open()) {
      beast::error_code ec;
      ws_->ws.write(net::buffer(b), ec);
    }
  }
  Bytes Read(size_t n) {
    if (ws_) return ws_->ws.is_open() ? ws_->Read(n) : Bytes{};
    Bytes out(n);
    tcp_->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (!tcp_->ReadFull(out.data(), n).ok()) out.clear();
    return out;
  }
  // CONNACK 0 and SUBACK 0 for "probe".
  bool Subscribed() {
    Send(kConnect);
    if (Read(4) != B({0x20, 0x02, 0x00, 0x00})) return false;
    Send(B({0x82, 0x0A, 0x00, 0x01, 0x00, 0x05, 'p', 'r', 'o', 'b', 'e', 0x00}));
    return Read(5) == B({0x90, 0x03, 0x00, 0x01, 0x00});
  }

 private:
  std::shared_ptr<platform::Socket> tcp_;
  std::unique_ptr<WsClient> ws_;
};

// Hosts take their turns filling the broker's connections and the bridge's websockets past
// their caps, each holding what it got: the fifth, eighth and fiftieth host's clients, over
// TCP and websocket, still connect, subscribe and receive, and so do a console-style
// websocket and a TCP client on loopback.
TEST(WebsocketBridge, LateHostsTheConsoleAndLoopbackGetInWhileOthersHoldTheirShares) {
  broker::service::Server srv;
  srv.MaxConnections = 100;
  srv.MaxHeldBytes = 16 << 20;
  std::thread serving([&] { (void)srv.ListenAndServe("tcp://127.0.0.1:0"); });
  for (int k = 0; k < 2000 && srv.Addr().empty(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int port = std::stoi(srv.Addr().substr(srv.Addr().rfind(':') + 1));
  {
    BridgeServer bridge("tcp://127.0.0.1:" + std::to_string(port), 50);
    const int ws_port = bridge.server.Port();
    const Bytes probe = B({0x30, 0x09, 0x00, 0x05, 'p', 'r', 'o', 'b', 'e', 'h', 'i'});
    auto publisher = Prober::Tcp("127.0.0.1", port);
    ASSERT_TRUE(publisher->Subscribed());
    auto receive = [&](std::vector<std::unique_ptr<Prober>>& probers) {
      publisher->Send(probe);
      ASSERT_EQ(publisher->Read(probe.size()), probe);
      for (auto& p : probers) EXPECT_EQ(p->Read(probe.size()), probe);
    };
    std::vector<std::unique_ptr<Prober>> held;
    for (int h = 1; h <= 50; ++h) {
      const std::string host = "127.0.9." + std::to_string(h);
      if (h == 5 || h == 8 || h == 50) {
        SCOPED_TRACE(host);
        std::vector<std::unique_ptr<Prober>> late;
        late.push_back(Prober::Tcp(host, port));
        late.push_back(Prober::Ws(host, ws_port));
        for (auto& p : late) ASSERT_TRUE(p->Subscribed());
        receive(late);
      }
      // The host fills: 30 clients over TCP and 15 over websockets, keeping those let in.
      for (int k = 0; k < 45; ++k) {
        held.push_back(k < 30 ? Prober::Tcp(host, port) : Prober::Ws(host, ws_port));
        held.back()->Send(kConnect);
      }
    }
    std::vector<std::unique_ptr<Prober>> local;
    local.push_back(Prober::Ws("127.0.0.1", ws_port));  // the console's page on this PC
    local.push_back(Prober::Tcp("127.0.0.1", port));   // an assistant program on this PC
    for (auto& p : local) ASSERT_TRUE(p->Subscribed());
    receive(local);
  }
  srv.Close();
  serving.join();
}

}  // namespace
}  // namespace vdr::emqtt
