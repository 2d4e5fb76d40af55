// Inbound CAN road: frames → reassembly → decoding, on one core; and the whole service side
// of two gateways streaming at the 1 Mbit/s bus limit.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <thread>

#include "pkg/ltcp/socket.h"
#include "pkg/setup/setup.h"
#include "tools/gatewaysim/gatewaysim.h"
#include "vodaderav/can/can.h"
#include "vodaderav/can/conn.h"
#include "vodaderav/can/decode.h"
#include "vodaderav/can/frame.h"
#include "vodaderav/can/net_server.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/events/events.h"

namespace {

using namespace vdr;

// A sink that only counts; the terminal rules are not part of this road.
struct CountingSink : events::Sink {
  std::atomic<int64_t> n{0};
  void ReceiveCardID(uint8_t, const std::string&) override { ++n; }
  void ReceiveCmd(const events::InboundCommand&) override { ++n; }
  void UpdateSerialNumber(uint8_t, uint32_t, uint32_t, const std::string&) override { ++n; }
};

vci::VCI_CAN_OBJ Frame(uint8_t id, std::initializer_list<uint8_t> bytes) {
  vci::VCI_CAN_OBJ f{};
  f.ID = id;
  f.DataLen = 8;
  size_t i = 0;
  for (uint8_t b : bytes) f.Data[i++] = b;
  return f;
}

// A mix of what terminals send: card swipes (1 frame), tea orders (2 frames), serial
// reports (2 frames), from 60 terminals interleaved.
std::vector<vci::VCI_CAN_OBJ> Traffic() {
  std::vector<vci::VCI_CAN_OBJ> out;
  for (int round = 0; round < 10; ++round)
    for (uint8_t a = 1; a <= 60; ++a) {
      switch ((a + round) % 3) {
        case 0: out.push_back(Frame(a, {0x43, 7, 0, 0x12, 0x34, 0xAB, a})); break;
        case 1:
          out.push_back(Frame(a, {0x10, 0, 9, 1, 2, 3, 4, 5}));
          out.push_back(Frame(a, {6, 0, 0, 0, 0, 0, 0, 0}));
          break;
        default:
          out.push_back(Frame(a, {0x4B, 16, 1, 2, 3, 4, 5, 6}));
          out.push_back(Frame(a, {7, 8, 9, 10, 11, 12, 13, 14}));
      }
    }
  return out;
}

void BM_ReassembleAndDecode(benchmark::State& state) {
  auto sink = std::make_shared<CountingSink>();
  events::SetSink(sink);
  can::SetLookups({[](uint8_t) { return std::optional<service::Call>(); },
                   [](uint8_t, uint8_t, uint8_t) { return std::string("g"); },
                   [](uint8_t, uint8_t) { return std::make_pair(std::string(), std::string()); }});
  setup::Config.ShowLog = false;
  const auto traffic = Traffic();
  can::Reassembler r(0, 0);
  const auto now = clock::Now();
  int64_t frames = 0;
  for (auto _ : state) {
    for (const auto& f : traffic)
      if (auto m = r.Feed(f, now)) can::receiveCmd(*m);
    frames += static_cast<int64_t>(traffic.size());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  events::SetSink(nullptr);
}
BENCHMARK(BM_ReassembleAndDecode);

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Two ports free now: the ones the system gives two loopback listeners, held together so
// that they differ, then closed (the gateway listeners are named by port in the
// configuration, so they cannot take port 0 themselves).
std::pair<int, int> FreePorts() {
  auto a = ltcp::Listen("127.0.0.1:0"), b = ltcp::Listen("127.0.0.1:0");
  if (!a.ok() || !b.ok()) return {0, 0};
  auto port = [](const std::string& addr) { return std::stoi(addr.substr(addr.rfind(':') + 1)); };
  std::pair<int, int> ports{port(a.value()->Addr()), port(b.value()->Addr())};
  a.value()->Close();
  b.value()->Close();
  return ports;
}

// Two gateways, each streaming ~7,400 frames/s (the 1 Mbit/s limit for 8-byte frames) of
// card swipes into the service for the measured time. Reports the process CPU time per
// frame; the simulator's own sending runs in the same process and is included, so the
// figure is an upper bound for the service.
void BM_TwoGatewaysAtBusLimit(benchmark::State& state) {
  auto sink = std::make_shared<CountingSink>();
  events::SetSink(sink);
  setup::Config.EnableSendQueue = true;
  const auto [port1, port2] = FreePorts();
  setup::Config.NetCan.Can1Port = std::to_string(port1);
  setup::Config.NetCan.Can2Port = std::to_string(port2);
  can::SetGatewayListenHost("127.0.0.1");
  for (int g = 0; g < 2; ++g) {
    service::CanInfo c;
    c.AutoID = g + 1;
    c.CanAddress = "127.0.0.1";
    c.DevType = 17;
    c.CanIndex = static_cast<uint32_t>(g);
    data::CanMap.Store(c.AutoID, c);
  }
  (void)can::InitVci(false);
  can::InitCan();
  std::unique_ptr<gatewaysim::Gateway> gw;
  for (int i = 0; i < 200 && !gw; ++i) {
    auto r = gatewaysim::Gateway::Connect("127.0.0.1", port1, port2);
    if (r.ok()) gw = std::move(r.value());
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!gw) {
    state.SkipWithError("gateway listeners did not come up");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  constexpr int kPerSecond = 7400;
  constexpr int kBatch = 74;  // every 10 ms
  int64_t sent = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = CpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (int tick = 0; tick < 100; ++tick) {  // one second
      std::vector<gatewaysim::Record> batch;
      for (int i = 0; i < kBatch; ++i) {
        const uint8_t a = static_cast<uint8_t>(1 + (i % 60));
        const uint8_t d[8] = {0x43, 7, 0, 0x12, 0x34, 0xAB, a, 0};
        batch.push_back(gatewaysim::MakeRecord(a, d));
      }
      (void)gw->SendRecords(0, batch);
      (void)gw->SendRecords(1, batch);
      sent += 2 * kBatch;
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    cpu += CpuSeconds() - c0;
  }
  state.counters["frames"] = static_cast<double>(sent);
  state.counters["cpu_us_per_frame"] = sent ? cpu * 1e6 / static_cast<double>(sent) : 0;
  state.counters["cpu_share"] = cpu / (static_cast<double>(state.iterations()));
  (void)kPerSecond;
  gw->Disconnect();
}
BENCHMARK(BM_TwoGatewaysAtBusLimit)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
