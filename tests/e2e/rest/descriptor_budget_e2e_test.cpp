// The process's descriptor budget over the real binary under a file limit of 1,024: filled
// from one address across the broker, websocket, REST and console ports, each port refuses
// past its share, and a gateway connection is still taken and bound and a new REST client
// still answered.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <sstream>

#include "qellib/platform/socket.h"
#include "tests/e2e/rest/rest_service.h"
#include "tests/qellib/net/httpd/raw_client.h"
#include "tests/support/mqtt_ready.h"

using namespace vdr;
using namespace vdr::resttest;
using testkit::Dial;
using testkit::SendAll;

namespace {

constexpr int kFileLimit = 1024;
// A new gateway's channel starts as soon as the service has taken the connection, a second
// or two on an idle machine. The test waits on that log line; the bound is only where it
// gives up, and leaves room for a loaded machine and a sanitizer build with the budget's
// sockets all held (ten seconds has been too short under ASan at a load of 20), within the
// program's ctest time-out.
constexpr auto kChannelStarts = std::chrono::seconds(60);

// Reads until `done` holds for what came or `wait` passes without a byte; false when the
// connection closed first.
bool ReadFor(int fd, std::string& got, const std::function<bool(const std::string&)>& done,
             std::chrono::milliseconds wait = 3s) {
  char buf[4096];
  while (!done(got)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// An MQTT 3.1.1 CONNECT with a client id of its own, clean session.
std::string Connect(int k) {
  const std::string id = "fill" + std::to_string(k);
  std::string vh("\x00\x04MQTT\x04\x02\x00\x3C", 10);
  std::string body = vh + std::string(1, '\0') + static_cast<char>(id.size()) + id;
  return std::string(1, '\x10') + static_cast<char>(body.size()) + body;
}
const std::string kConnack("\x20\x02\x00\x00", 4);

// A socket that holds a broker client (CONNACK read), or -1.
int BrokerClient(int port, int k) {
  int fd = Dial(port);
  if (fd < 0) return -1;
  std::string got;
  if (!SendAll(fd, Connect(k)) || !ReadFor(fd, got, [](const std::string& s) { return s.size() >= 4; }) ||
      got.substr(0, 4) != kConnack) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A socket that holds a websocket bridged to the broker, with an MQTT client connected
// through it, or -1.
int Websocket(int port, int k) {
  int fd = Dial(port);
  if (fd < 0) return -1;
  const std::string upgrade =
      "GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: mqtt\r\nOrigin: http://127.0.0.1\r\n\r\n";
  std::string got;
  bool ok = SendAll(fd, upgrade) && ReadFor(fd, got, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }) &&
            got.rfind("HTTP/1.1 101", 0) == 0;
  if (ok) {
    // One masked binary message (a zero mask leaves the bytes as they are) with the CONNECT.
    const std::string packet = Connect(100000 + k);
    std::string frame = std::string("\x82", 1) + static_cast<char>(0x80 | packet.size()) + std::string(4, '\0') + packet;
    got.clear();
    ok = SendAll(fd, frame) && ReadFor(fd, got, [](const std::string& s) { return s.size() >= 6; }) &&
         got.substr(0, 6) == std::string("\x82\x04", 2) + kConnack;
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A kept-alive HTTP connection that has been answered once (200 or 404), or -1 when the
// server answered otherwise (503) or closed.
int KeptAlive(int port, const std::string& path) {
  int fd = Dial(port);
  if (fd < 0) return -1;
  std::string got;
  auto whole = [](const std::string& s) {
    auto end = s.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    auto cl = s.find("Content-Length: ");
    std::size_t len = cl == std::string::npos || cl > end ? 0 : std::stoul(s.substr(cl + 16));
    return s.size() >= end + 4 + len;
  };
  bool ok = SendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") && ReadFor(fd, got, whole) &&
            (got.rfind("HTTP/1.1 200", 0) == 0 || got.rfind("HTTP/1.1 404", 0) == 0);
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The service's lines about the gateway ports and the descriptor budget, for a failure.
std::string GatewayLines(const std::string& out) {
  std::istringstream in(out);
  std::string line, lines;
  for (int n = 0; std::getline(in, line) && n < 60;) {
    if (line.find("NET CAN") != std::string::npos || line.find("CAN2") != std::string::npos ||
        line.find("描述符") != std::string::npos || line.find("接受连接") != std::string::npos ||
        line.find("网关") != std::string::npos || line.find("ltcp/") != std::string::npos ||
        line.find("can/") != std::string::npos) {
      lines += line.substr(0, 300) + "\n";
      ++n;
    }
  }
  return lines;
}

// Whether the server has closed `fd` (an idle connection evicted for a newer one).
bool Closed(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

class DescriptorBudget : public RestService {
 protected:
  std::string ExtraConfig() const override {
    return ",\"MQTT\":{\"Server\":{\"Port\":\"" + std::to_string(mqtt) + "\",\"WsAddr\":\"" + std::to_string(ws) + "\"}}";
  }
  void TearDown() override {
    for (auto& port : held)
      for (int fd : port) ::close(fd);
  }
  int mqtt = testkit::FreePort(), ws = testkit::FreePort();
  std::array<std::vector<int>, 4> held;  // broker, websocket, console, REST
};

TEST_F(DescriptorBudget, FilledFromOneAddressAcrossThePortsItStillTakesAGatewayAndANewRestClient) {
  platform::RaiseOpenFileLimit();  // this process holds the clients' ends
  ASSERT_GT(platform::OpenFileLimit(), 4 * kFileLimit);
  firstChannelOnly = true;  // terminal 5's gateway connects once the budget is spent
  program = "/usr/bin/prlimit";  // the service under a file limit of its own
  auto p = Start({"--nofile=" + std::to_string(kFileLimit), testkit::BuiltProgram("vodaderav/vodaderav"), "-debug"});
  ASSERT_TRUE(gw);
  ASSERT_TRUE(testkit::WaitMqttReady(mqtt));

  // Round after round, one client more on each port until each refuses: the broker and the
  // bridge close the connection; the console and the REST port take a new client in the
  // place of their longest-idle one.
  const std::array<std::function<int(int)>, 4> open = {
      [&](int k) { return BrokerClient(mqtt, k); }, [&](int k) { return Websocket(ws, k); },
      [&](int) { return KeptAlive(browser, "/no-such-file"); }, [&](int) { return KeptAlive(port, "/version"); }};
  std::array<bool, 4> full{};
  for (int k = 0; k < 2 * kFileLimit && !(full[0] && full[1] && full[2] && full[3]); ++k) {
    for (std::size_t use = 0; use < open.size(); ++use) {
      if (full[use]) continue;
      int fd = open[use](k);
      if (fd < 0) {
        full[use] = true;
        continue;
      }
      held[use].push_back(fd);
      if (use >= 2 && Closed(held[use].front())) full[use] = true;
    }
  }
  ASSERT_TRUE(full[0] && full[1] && full[2] && full[3]);
  long total = 0;
  for (const auto& port : held) total += static_cast<long>(port.size());
  // The bridges hold three of the service's sockets each; the reserves stay untaken.
  EXPECT_GT(total + 2 * static_cast<long>(held[1].size()), kFileLimit / 2);
  EXPECT_LT(total + 2 * static_cast<long>(held[1].size()), kFileLimit - 64);

  // The gateway of terminal 5 connects, is bound to its channel and the channel's loops start.
  auto count = [&](const std::string& text) {
    const std::string out = p->Stdout();
    int n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  const int started = count("消息发送线程【doTransmit:");
  auto second = gatewaysim::Gateway::Connect("127.0.0.1", 0, can2);
  ASSERT_TRUE(second.ok()) << second.ErrorText();
  EXPECT_TRUE(testkit::Eventually([&] { return count("消息发送线程【doTransmit:") > started; }, kChannelStarts))
      << GatewayLines(p->Stdout());
  // A new REST client is answered; the broker's refusals were logged.
  auto r = testkit::HttpDo("GET", port, "/version");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(count("Too many open files"), 0);
  EXPECT_GE(count("MQTT服务 打开的描述符已达上限"), 1);
}

}  // namespace
