// The latency a quiet terminal sees on the gateway link: one card-swipe record written to a
// real loopback socket, alone on the stream, until the stream codec hands it on as a frame.
// The codec may hold a record until what follows confirms it or the stream stays quiet, so
// this is the time a swipe waits in the link before the terminal rules see it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "pkg/ltcp/socket.h"
#include "vodaderav/can/gateway_codec.h"

namespace {

using namespace vdr;

void BM_QuietRecordToFrame(benchmark::State& state) {
  auto listener = ltcp::Listen("127.0.0.1:0");
  if (!listener.ok()) {
    state.SkipWithError("no loopback listener");
    return;
  }
  auto client = ltcp::Dial(listener.value()->Addr());
  if (!client.ok()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  auto accepted = listener.value()->Accept();
  if (!accepted.socket) {
    state.SkipWithError("accept failed");
    return;
  }
  ltcp::Socket& server = *accepted.socket;
  vci::VCI_CAN_OBJ swipe{};
  swipe.ID = 7;
  swipe.DataLen = 8;
  const uint8_t data[8] = {0x43, 7, 0, 0x12, 0x34, 0xAB, 7, 0};
  std::copy(std::begin(data), std::end(data), swipe.Data);
  const can::GatewayRecord rec = can::EncodeGatewayRecord(swipe);
  can::GatewayStreamCodec codec;
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!client.value()->WriteAll(rec.data(), rec.size()).ok()) {
      state.SkipWithError("write failed");
      break;
    }
    auto m = codec.Decode(server);
    const auto t1 = std::chrono::steady_clock::now();
    if (!m.ok()) {
      state.SkipWithError("decode failed");
      break;
    }
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    us.push_back(s * 1e6);
  }
  if (!us.empty()) {
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
  }
  client.value()->Close();
  server.Close();
  listener.value()->Close();
}
BENCHMARK(BM_QuietRecordToFrame)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
