// Cost of scheduling on the timing wheel: one map look-up and one store per AddTask.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "qellib/tools/yaxslot/yaxslot.h"

using namespace vdr;

namespace {

constexpr int kBatch = 1000;

std::vector<std::string> Keys() {
  std::vector<std::string> keys;
  for (int k = 0; k < kBatch; ++k) keys.push_back("SendSmartConfig" + std::to_string(k));
  return keys;
}

// Accepted adds spread over the hour, on a fresh wheel per batch.
void BM_AddTask(benchmark::State& state) {
  const bool unique = state.range(0) != 0;
  const auto keys = Keys();
  auto noop = [](const yaxslot::Params&) {};
  for (auto _ : state) {
    state.PauseTiming();
    auto wheel = std::make_unique<yaxslot::ArchetypeSlots>();
    auto base = wheel->Now();
    state.ResumeTiming();
    for (int k = 0; k < kBatch; ++k) {
      Status st = wheel->AddTask(base + std::chrono::seconds(1 + k * 7 % 7200), keys[k], noop, {uint8_t{1}}, unique);
      benchmark::DoNotOptimize(st);
    }
    state.PauseTiming();
    wheel.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AddTask)->Arg(0)->Arg(1)->ArgName("unique");

// A refused add (the key is already in that slot) costs the same look-up.
void BM_AddTaskRefused(benchmark::State& state) {
  yaxslot::ArchetypeSlots wheel;
  auto noop = [](const yaxslot::Params&) {};
  auto t = wheel.Now() + std::chrono::seconds(5);
  (void)wheel.AddTask(t, "SendGatherAllSmartData", noop, {}, true);
  for (auto _ : state) {
    Status st = wheel.AddTask(t, "SendGatherAllSmartData", noop, {}, true);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_AddTaskRefused);

}  // namespace
