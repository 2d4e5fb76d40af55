// The configuration-sync queue: jobs filed by the configuration-report comparison, one per
// terminal whose settings differ, and the one worker that carries them out one terminal at
// a time, paced so that a sync never floods the bus.
//
// The worker ticks once a second (a tick that falls due during a job is taken at once after
// it, later ones are dropped). Per tick, unless the sync pause has a holder or a firmware
// upgrade holds the mode: take the oldest job; hold its terminal exclusively;
// "发送数据到设备:%d"; 500 ms; per set flag, in the order of smartSynItem, a pause of
// Sync.FrameInterval then its push; release the terminal (on every way out); "设备:%d 数据发送完成 耗时 %v\n"; a reset 3 s later (TimedExecReboot) after
// rooms, external devices or panel parameters. A job that fails is logged
// ("设备:%d 数据同步发生错误:%s") and the worker goes on with the next.
//
// A terminal is queued at most once: the offer checks and enters its address in `keys` in
// one step, and the address leaves `keys` when its job ends, whichever way.
//
// The sync pause (synQueueFlag) counts its holders, so the first of two overlapping holders
// (the configuration gathering, the data-version check) to end cannot wake the worker under
// the other.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "qellib/common/clock/clock.h"
#include "qellib/tools/query/query.h"

namespace vdr::work {

// One sync job: the terminal and one flag per push it needs, in the order they run.
struct smartSynItem {
  int64_t address = 0;
  bool isSendTeaToSmart = false;
  bool isSendGoodsToSmart = false;  // potions
  bool isSendServerToSmart = false;
  bool isSendCardsToSmart = false;
  bool isSendCallToSmart = false;
  bool isSendRoomToSmart = false;
  bool isSendPriceTimeToSmart = false;
  bool isExecSettingDevice = false;
  bool isExecSmartHuman = false;
  bool isExecSmartDoorCard = false;
  bool isExecSmartExternal = false;
  bool isSendSmartIRC = false;
  bool isSendBluetoothModule = false;
  bool isSendRoomLampConfig = false;
  bool isExecSmartParameter = false;
  bool isSendSceneModelToSmart = false;
  bool isExecSmartSwitchPanel = false;
  bool isSendConsoleShowModelIndexSet = false;

  // Whether any push is asked for.
  bool Any() const;
};

// The queue record: the addresses queued or running, and the FIFO of waiting jobs.
struct smartSynInfo {
  std::mutex mu;                 // guards keys
  std::map<int64_t, int64_t> keys;
  std::shared_ptr<query::Query<smartSynItem>> query = query::Create<smartSynItem>();

  // Enters the address in `keys` and queues the job; false (nothing queued) when the
  // address is already queued or running.
  bool Offer(const smartSynItem& item);
  // Whether the address is queued or running.
  bool Queued(int64_t address);
};

// The process-wide queue record.
smartSynInfo& synQueue();

// Holds the pause for its lifetime; released on every way out.
class SynPauseHold {
 public:
  SynPauseHold();
  ~SynPauseHold();
  SynPauseHold(const SynPauseHold&) = delete;
  SynPauseHold& operator=(const SynPauseHold&) = delete;
};

// Whether any holder holds the pause.
bool SynQueuePaused();
// The number of holders (tests, diagnostics).
int64_t SynQueuePauseHolders();

// Starts the sync worker in the general pool, once; later calls keep it, the queue and its
// waiting jobs.
void initSynQueue();
// Ends the worker at its next look at the clock (tests: the next test's initSynQueue starts
// a new one); the queue keeps its jobs.
void StopSynQueueForTest();

// One tick of the worker: nothing while paused or with an empty queue (false), else the
// oldest job runs (true). The worker calls it; tests drive it directly.
bool SynQueueTick();
// The worker's ticker after a step that ended at `now`, `tick` being the next tick due: a
// tick that fell due during the step is held and taken at once (held), later ones are
// dropped, and the next tick keeps the one-second grid.
struct SynTickAfter {
  bool held = false;
  clock::TimePoint next;
};
SynTickAfter NextSynTick(clock::TimePoint tick, clock::TimePoint now);
// Runs one job's pushes (steps between the two log lines and the reset).
void RunSynJob(const smartSynItem& item);

}  // namespace vdr::work
