// How long a reply waits in a busy channel's send queue: a quiet terminal's (one card swipe
// every 5 s, below its turn among 110 busy terminals) beside the busy terminals', on
// simulated time. Twenty or 110 busy terminals (the first argument) offer 220 replies a
// second between them, each a reminder box of six frames, spread evenly or (a second
// argument h) ten in eleven of them from h heavy ones; the queue's maximum wait is the
// default 8 s or (a third argument) SendQueue.MaxWaitSeconds. The channel writes one frame
// per 5 ms, so it keeps up with some 33 replies a second. Two queues are compared:
//   fifo  one FIFO for the channel, a message offered while it holds 5,000 refused;
//   fair  the channel's TransmitQueue (a lane per terminal taken in turn, messages that
//         waited too long dropped, its bound making room).
// Counters: the quiet and the busy terminal's wait (p50, p99, in simulated ms), the quiet
// terminal's replies refused at the door, and the messages not sent (dropped, refused or
// still queued), over 120 s of simulated load.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/setup/setup.h"
#include "qellib/common/clock/clock.h"
#include "qellib/tools/query/query.h"
#include "vodaderav/send/queue_limit.h"
#include "vodaderav/send/transmit_queue.h"

namespace {

using namespace vdr;
using namespace std::chrono_literals;

constexpr uint8_t kQuiet = 13;
constexpr int kBusyPerSecond = 220;
constexpr int kFramesPerReply = 6;
constexpr auto kFrameDelay = 5ms;
constexpr auto kRun = 120s;

// The item's offer time rides in its first data byte pair (simulated ms, modulo 65,536).
send::TransmitItem Reply(uint8_t address, int64_t nowMs) {
  send::TransmitItem it;
  it.ID = address;
  it.Data.resize(kFramesPerReply);
  it.Data[0][0] = static_cast<uint8_t>(nowMs >> 8);
  it.Data[0][1] = static_cast<uint8_t>(nowMs);
  return it;
}

int64_t Waited(const send::TransmitItem& it, int64_t nowMs) {
  const int64_t sent = (int64_t(it.Data[0][0]) << 8) | it.Data[0][1];
  return (nowMs - sent) & 0xFFFF;
}

double Percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return double(v[std::min(v.size() - 1, size_t(p * double(v.size())))]);
}

// One run of simulated load through `offer` and `poll`.
template <class Offer, class Poll>
void Simulate(benchmark::State& state, const std::shared_ptr<clock::FakeClock>& fake, Offer offer, Poll poll) {
  const int busyTerminals = static_cast<int>(state.range(0));
  const int heavy = static_cast<int>(state.range(1));
  setup::Config.SendQueue.MaxWaitSeconds = state.range(2);
  int64_t busyOffered = 0;
  // The busy terminal of the next reply: in turn, or ten in eleven from the heavy ones.
  const auto nextBusy = [&]() -> uint8_t {
    const int64_t n = busyOffered++;
    if (heavy == 0) return static_cast<uint8_t>(20 + n % busyTerminals);
    if (n % 11 != 10) return static_cast<uint8_t>(20 + (n - n / 11) % heavy);
    return static_cast<uint8_t>(20 + heavy + (n / 11) % (busyTerminals - heavy));
  };
  std::vector<int64_t> quiet, busy;
  int64_t offered = 0, sent = 0, busyDue = 0, quietRefused = 0;
  int64_t freeAt = 0;  // when the transmitter takes the next message
  const int64_t end = std::chrono::duration_cast<std::chrono::milliseconds>(kRun).count();
  for (int64_t ms = 0; ms < end; ++ms) {
    busyDue += kBusyPerSecond;
    while (busyDue >= 1000) {  // spread over the busy terminals in turn
      busyDue -= 1000;
      offer(Reply(nextBusy(), ms));
      ++offered;
    }
    if (ms % 5000 == 500) {
      quietRefused += !offer(Reply(kQuiet, ms));
      ++offered;
    }
    if (ms >= freeAt) {
      if (auto it = poll()) {
        ++sent;
        (it->ID == kQuiet ? quiet : busy).push_back(Waited(*it, ms));
        freeAt = ms + 1 + kFramesPerReply * kFrameDelay.count();
      }
    }
    fake->Advance(1ms);
  }
  state.counters["quiet_p50_ms"] = Percentile(quiet, 0.5);
  state.counters["quiet_p99_ms"] = Percentile(quiet, 0.99);
  state.counters["busy_p50_ms"] = Percentile(busy, 0.5);
  state.counters["busy_p99_ms"] = Percentile(busy, 0.99);
  state.counters["quiet_sent"] = double(quiet.size());
  state.counters["quiet_refused"] = double(quietRefused);
  state.counters["unsent"] = double(offered - sent);  // dropped, or still queued at the end
  setup::Config.SendQueue.MaxWaitSeconds = 0;
}

std::shared_ptr<clock::FakeClock> HeldClock() {
  auto fake = std::make_shared<clock::FakeClock>(clock::SystemClock::now(), clock::FakeClock::Steady::kHeld);
  clock::SetSource(fake);
  return fake;
}

void BM_ReplyWaitFifo(benchmark::State& state) {
  for (auto _ : state) {
    auto fake = HeldClock();
    query::Query<send::TransmitItem> q;
    Simulate(
        state, fake,
        [&](send::TransmitItem it) {
          if (q.Size() >= send::kSendQueueLimit) return false;
          q.Offer(std::move(it));
          return true;
        },
        [&] { return q.Poll(); });
    clock::SetSource(nullptr);
  }
}
BENCHMARK(BM_ReplyWaitFifo)->Args({20, 0, 0})->Args({110, 0, 0})->Args({110, 17, 0})->Args({110, 0, 30})->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReplyWaitFair(benchmark::State& state) {
  for (auto _ : state) {
    auto fake = HeldClock();
    send::TransmitQueue q("bench");
    Simulate(
        state, fake,
        [&](send::TransmitItem it) { return q.Offer(std::move(it)); },
        [&] { return q.Poll(); });
    clock::SetSource(nullptr);
  }
}
BENCHMARK(BM_ReplyWaitFair)->Args({20, 0, 0})->Args({110, 0, 0})->Args({110, 17, 0})->Args({110, 0, 30})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
