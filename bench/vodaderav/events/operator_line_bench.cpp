// One operator line as the CAN decoding pays it per message: the Info log line to the
// day's file and the QoS 0 publication on "usbcan/service/msg" into the local broker,
// with no subscriber and with the web console subscribed over the websocket bridge.
// The websocket case also reports how many lines per second reached the subscriber
// ("delivered/s", the publishing loop and the wait for the last delivery together).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pkg/ltcp/socket.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/emqtt/emqtt.h"
#include "tools/consolesim/consolesim.h"
#include "vodaderav/events/events.h"
#include "tests/support/testsupport.h"

namespace {

using namespace vdr;

const std::string kLine = "[设备5]异常重启";

// A port named before anything listens on it (mosquitto's, nginx's, the broker's): one no
// test or bench process on this machine is handed meanwhile.
using testkit::FreePort;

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

void BM_OperatorLineNoSubscriber(benchmark::State& state) {
  TheVenue();
  for (auto _ : state) events::PublishAndPrintLog(0, kLine);
}
BENCHMARK(BM_OperatorLineNoSubscriber);

void BM_OperatorLineWebsocketSubscriber(benchmark::State& state) {
  consolesim::Console console(TheVenue().ws, "usbcan/service/msg");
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
