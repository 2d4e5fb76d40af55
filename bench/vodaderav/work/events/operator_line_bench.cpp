// One operator line as the CAN decoding pays it per message: the Info log line to the
// day's file and the QoS 0 publication on "usbcan/service/msg" into the local broker,
// with no subscriber and with the web console subscribed over the websocket bridge.
// The websocket case also reports how many lines per second reached the subscriber
// ("delivered/s", the publishing loop and the wait for the last delivery together).
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pkg/ltcp/socket.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/emqtt/emqtt.h"
#include "vodaderav/work/events/events.h"

namespace {

using namespace vdr;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

const std::string kLine = "[设备5]异常重启";

int FreePort() {
  auto ln = ltcp::Listen("127.0.0.1:0").value();
  auto a = ln->Addr();
  ln->Close();
  return std::stoi(a.substr(a.rfind(':') + 1));
}

// The local broker (TCP and websocket ports) and the log in a temporary directory, made
// once for the program.
struct Venue {
  int port = FreePort();
  int ws = FreePort();
  Venue() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vdrbench-XXXXXX").string();
    if (mkdtemp(tmpl.data())) std::filesystem::current_path(tmpl);
    qellog::InitLogger(false);
    config::MQTTServerSection cfg{std::to_string(port), std::to_string(ws), ""};
    std::thread([cfg] { emqtt::StartServer(cfg); }).detach();
    for (int k = 0; k < 500 && !ltcp::Dial("127.0.0.1:" + std::to_string(port)).ok(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int k = 0; k < 500 && !ltcp::Dial("127.0.0.1:" + std::to_string(ws)).ok(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};
Venue& TheVenue() {
  static Venue* v = new Venue();
  return *v;
}

// The web console: MQTT over the websocket bridge, subscribed to the console topic,
// counting the PUBLISH packets it receives.
class Console {
 public:
  explicit Console(int wsPort) : ws_(ioc_) {
    tcp::resolver r(ioc_);
    net::connect(ws_.next_layer(), r.resolve("127.0.0.1", std::to_string(wsPort)));
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::origin, "http://127.0.0.1");
      req.set(beast::http::field::sec_websocket_protocol, "mqtt");
    }));
    ws_.handshake("127.0.0.1", "/mqtt");
    ws_.binary(true);
    const std::string topic = "usbcan/service/msg";
    std::vector<uint8_t> connect = {0x10, 0x10, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C,
                                    0x00, 0x04, 'w', 'e', 'b', '1'};
    std::vector<uint8_t> sub = {0x82, static_cast<uint8_t>(5 + topic.size()), 0x00, 0x01, 0x00,
                                static_cast<uint8_t>(topic.size())};
    sub.insert(sub.end(), topic.begin(), topic.end());
    sub.push_back(0x00);
    ws_.write(net::buffer(connect));
    ws_.write(net::buffer(sub));
    Read(2);  // CONNACK, SUBACK
    reader_ = std::thread([this] { Read(-1); });
  }
  ~Console() {
    beast::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
    reader_.join();
  }
  int64_t Publishes() const { return publishes_.load(); }

 private:
  // Reads packets until `n` were seen (-1: until the connection ends).
  void Read(int n) {
    int seen = 0;
    while (n < 0 || seen < n) {
      beast::flat_buffer buf;
      beast::error_code ec;
      ws_.read(buf, ec);
      if (ec) return;
      const std::string chunk = beast::buffers_to_string(buf.data());
      pending_.insert(pending_.end(), chunk.begin(), chunk.end());
      size_t pos = 0;
      while (pending_.size() - pos >= 2) {
        size_t len = 0, k = 1, mult = 1;
        while (k < pending_.size() - pos && k <= 4) {
          const auto b = static_cast<uint8_t>(pending_[pos + k]);
          len += (b & 0x7F) * mult;
          mult *= 128;
          ++k;
          if (!(b & 0x80)) break;
        }
        if (pending_.size() - pos < k + len) break;
        if ((static_cast<uint8_t>(pending_[pos]) & 0xF0) == 0x30) publishes_.fetch_add(1);
        pos += k + len;
        ++seen;
      }
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    }
  }

  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  std::vector<char> pending_;
  std::atomic<int64_t> publishes_{0};
  std::thread reader_;
};

void BM_OperatorLineNoSubscriber(benchmark::State& state) {
  TheVenue();
  for (auto _ : state) events::PublishAndPrintLog(0, kLine);
}
BENCHMARK(BM_OperatorLineNoSubscriber);

void BM_OperatorLineWebsocketSubscriber(benchmark::State& state) {
  Console console(TheVenue().ws);
  const auto start = std::chrono::steady_clock::now();
  int64_t sent = 0;
  for (auto _ : state) {
    events::PublishAndPrintLog(0, kLine);
    ++sent;
  }
  // QoS 0 may drop under overload: wait for the stream to settle, not for every line.
  int64_t last = -1;
  for (int k = 0; k < 500 && console.Publishes() < sent; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (console.Publishes() == last) break;
    last = console.Publishes();
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["delivered"] = static_cast<double>(console.Publishes());
  state.counters["delivered/s"] = static_cast<double>(console.Publishes()) / secs;
}
BENCHMARK(BM_OperatorLineWebsocketSubscriber)->UseRealTime();

}  // namespace
