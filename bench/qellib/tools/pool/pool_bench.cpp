// Submit-to-run latency and throughput of the elastic task pool.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "qellib/tools/pool/pool.h"

using namespace vdr;
using Steady = std::chrono::steady_clock;

namespace {

// Time from Submit to the task's first instruction.
//   arg 0: an idle worker is waiting (the service's steady state)
//   arg 1: a fresh pool, so every submission starts a worker thread
void BM_SubmitToRun(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  auto p = std::make_unique<pool::Pool>();
  std::mutex mu;
  std::condition_variable cv;
  for (auto _ : state) {
    if (cold) p = std::make_unique<pool::Pool>();
    Steady::time_point started;
    bool done = false;
    auto submitted = Steady::now();
    (void)p->Submit([&] {
      auto now = Steady::now();
      std::lock_guard lock(mu);
      started = now;
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    state.SetIterationTime(std::chrono::duration<double>(started - submitted).count());
    lock.unlock();
    if (!cold) p->WaitIdle();  // the worker is back on the idle list
  }
}
BENCHMARK(BM_SubmitToRun)->Arg(0)->Arg(1)->ArgName("cold")->UseManualTime()->Unit(benchmark::kMicrosecond);

// Many short tasks from one submitter, until all have run.
void BM_Throughput(benchmark::State& state) {
  pool::Pool p;
  const int n = static_cast<int>(state.range(0));
  std::atomic<int> ran{0};
  for (auto _ : state) {
    for (int k = 0; k < n; ++k) (void)p.Submit([&] { ran.fetch_add(1, std::memory_order_relaxed); });
    p.WaitIdle();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Throughput)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
