// Terminal events per second through the dispatch's entry points on one core: registry
// look-up, rule by kind, context read and write-back, reply built and queued for the
// channel. Pauses return at once; the channel's queue is drained outside the timing.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "qellib/common/clock/clock.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/send/transmit.h"
#include "vodaderav/work/rules/smart_gate.h"
#include "vodaderav/work/rules/smart_operate.h"
#include "vodaderav/work/dispatch/smart_receive.h"

namespace {

using namespace vdr;

class NoPause : public clock::Source {
 public:
  clock::TimePoint Now() override { return clock::TimePoint{}; }
  void Sleep(clock::Duration) override {}
};

const std::string kQueue = "401";

// Terminal 1 (room, with a room) and 4 (washroom) on adapter channel 4/0/1.
void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  const auto dir = std::filesystem::temp_directory_path() / "vdr-bench-work-dispatch";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  qellog::InitLogger(false);  // the context lines go to logs/ in the temporary directory
  clock::SetSource(std::make_shared<NoPause>());
  data::CanInfo c;
  c.AutoID = 1;
  c.DevType = 4;
  c.DevIndex = 0;
  c.CanIndex = 1;
  c.IsConn = c.IsExistsSmart = true;
  data::CanMap.Store(1, c);
  send::TransmitDataFrameMap().Store(kQueue, std::make_shared<send::TransmitQueue>());
  for (auto [address, kind] : {std::pair{1, 4}, std::pair{4, 8}}) {
    data::Smart s;
    s.Address = std::to_string(address);
    s.CanListID = 1;
    s.Type = kind;
    s.RoomID = "R" + std::to_string(address);
    data::CanSmartMap.Store(s.Address, s);
  }
}

void Drain() {
  auto q = send::TransmitDataFrameMap().Load(kQueue);
  while ((*q)->Poll()) {
  }
}

template <class Event>
void Run(benchmark::State& state, Event event) {
  Setup();
  int n = 0;
  for (auto _ : state) {
    event();
    if (++n % 256 == 0) {
      state.PauseTiming();
      Drain();
      state.ResumeTiming();
    }
  }
  Drain();
  state.SetItemsProcessed(state.iterations());
}

// A card at a room terminal: the rule answers nothing.
void BM_CardAtRoomTerminal(benchmark::State& state) {
  Run(state, [] { work::ReceiveCardID(1, "0012345678"); });
}
BENCHMARK(BM_CardAtRoomTerminal);

// A dialog key without a context: the expired box (six frames) and screen 0.
void BM_KeyWithoutContext(benchmark::State& state) {
  work::OperateMap.Clear();
  Run(state, [] { work::ReceiveReminderBoxValue(1, 5); });
}
BENCHMARK(BM_KeyWithoutContext);

// The cancel key on a stored context: key value 255 written back, its line, the short box.
void BM_CancelKeyWithContext(benchmark::State& state) {
  Setup();
  work::saveOperate(work::NewOperate(1, nullptr, work::initAnyCard()));
  Run(state, [] { work::ReceiveReminderBoxValue(1, 127); });
}
BENCHMARK(BM_CancelKeyWithContext);

// A dialog key handed to the rule with its context.
void BM_KeyToRule(benchmark::State& state) {
  Setup();
  work::saveOperate(work::NewOperate(4, nullptr, work::initAnyCard()));
  Run(state, [] { work::ReceiveReminderBoxValue(4, 46); });
}
BENCHMARK(BM_KeyToRule);

// The room-state screen of a terminal with a room and no context.
void BM_RoomStateScreen(benchmark::State& state) {
  Run(state, [] { work::ReceiveSurfaceCode(4, 11); });
}
BENCHMARK(BM_RoomStateScreen);

// A floor manager's card at an area terminal, through the rule's card table to the
// room-number box sent at once (key value 31 stored); the context is cleared each time.
void BM_AreaCardToNumberBox(benchmark::State& state) {
  Setup();
  data::Smart area;
  area.Address = "10";
  area.CanListID = 1;
  area.Type = 10;
  area.RoomID = "R10";
  area.RoomTypeID = "T1";
  data::CanSmartMap.Store(area.Address, area);
  service::RoomInfo room;
  room.ID = "R10";
  room.ShowID = "A10";
  data::ShareMap.StoreList(data::kShareRoom, std::vector<service::RoomInfo>{room});
  service::Worker w;
  w.ArchivesID = "W9001";
  w.ID = "9001";
  w.CardID = "0022220001";
  w.CardType = 1;
  data::WorkerMap.Store(w.CardID, w);
  Run(state, [] {
    work::OperateMap.Clear();
    work::ReceiveCardID(10, "0022220001");
  });
}
BENCHMARK(BM_AreaCardToNumberBox);

// The gate as the inbound decoding asks it, one terminal held.
void BM_Gate(benchmark::State& state) {
  work::SetTerminationSmart(9);
  Run(state, [] { benchmark::DoNotOptimize(work::DetectionRec({1})); });
}
BENCHMARK(BM_Gate);

}  // namespace
