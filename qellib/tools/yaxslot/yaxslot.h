// The one-hour timing wheel: runs a function once, with its arguments, at a given second
// in the future, keyed by a text so that a pending task is not scheduled twice.
//
// 3600 one-second slots; slot i holds the tasks due at second i of an hour counted from
// checkTime. A task whole hours ahead waits `turnNum` visits of its slot. A due task is
// started on a thread of its own, outside the pools and outside the wheel's lock; a task
// that throws is written to the standard error log and never ends the process.
//
// Time is read through vdr::clock. The wheel's second is the wall clock's when the loop
// starts and then moves one second per tick; the loop ticks once per second of the steady
// clock, so setting the PC's clock neither delays nor hurries a pending task. A task's time
// is given on the wall clock: when the wall clock has been set since the loop started, the
// wheel takes that step out (a task asked for in 5 s runs 5 ticks on). A test drives the
// loop with a FakeClock whose steady time is held, by advancing it (or calls Tick).
#pragma once

#include <any>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qellib/common/clock/clock.h"
#include "qellib/common/clock/scope.h"
#include "qellib/common/result/result.h"

namespace vdr::yaxslot {

using Params = std::vector<std::any>;
using TaskFunc = std::function<void(const Params& params)>;

inline constexpr int kSlotCount = 3600;

class ArchetypeSlots {
 public:
  // newSlots: empty slots; Now is the current second, checkTime the start of its hour.
  ArchetypeSlots();
  ArchetypeSlots(const ArchetypeSlots&) = delete;
  ArchetypeSlots& operator=(const ArchetypeSlots&) = delete;

  // Schedules `exec(params)` at second `t` (truncated). Refusals, in this order of checks:
  // "时间错误" (t not after the wheel's second), "该slots中已存在key为<key>的任务" (that
  // slot already holds the key), "此任务<key>不能重复加入" (unique and already pending).
  Status AddTask(clock::TimePoint t, const std::string& key, TaskFunc exec, Params params, bool unique);

  // The loop: re-reads the clock, then ticks once a second until Stop; writes
  // "yax slots exit" to standard output when stopped. Runs in the caller's thread.
  void Run();
  // Sends the stop signal and waits until the loop has taken it. Returns at once when no
  // loop runs; later calls do nothing. A loop started after Stop ends at once.
  void Stop();
  // One tick: advance the wheel's second, walk its slot, advance curIndex.
  void Tick();
  // How far the wall clock has been set (forward positive) since the wheel took its
  // second, in whole seconds; the loop looks at each tick.
  int64_t WallStep() const;

  // Inspection (tests, diagnostics).
  bool IsRunning() const;  // the loop has read the clock and waits for ticks
  clock::TimePoint Now() const;
  clock::TimePoint CheckTime() const;
  int CurIndex() const;
  bool IsPending(const std::string& key) const;  // held in any slot
  std::size_t Pending() const;

 private:
  struct Task {
    int64_t turnNum = 0;
    bool unique = false;
    TaskFunc exec;
    Params params;
  };
  using Slot = std::unordered_map<std::string, Task>;

  void Walk(Slot& slot);
  bool WaitStopOrDeadline(clock::SteadyPoint deadline);
  // Takes the wheel's second from the wall clock (caller holds mu_).
  void ReadClockLocked();
  // Measures the wall clock's step against the steady clock (takes mu_).
  void NoteWallStep();

  // One lock guards every field of the wheel.
  mutable std::mutex mu_;
  std::vector<Slot> slots_;
  int curIndex_ = 0;
  std::unordered_set<std::string> globAllKeys_;
  int64_t checkTime_ = 0;  // Unix seconds
  int64_t now_ = 0;        // Unix seconds
  // The two clocks when now_ was taken from the wall clock, and the wall clock's step
  // since then (seconds), which AddTask takes out of the times it is given.
  clock::TimePoint read_wall_;
  clock::SteadyPoint read_steady_;
  int64_t wall_step_ = 0;

  // The stop signal: stop_ ends the loop's wait on the clock; stop_mu_ guards the rest.
  const std::shared_ptr<clock::Scope> stop_ = clock::Scope::Root();
  mutable std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_requested_ = false;
  bool running_ = false;
};

// Creates the process-wide wheel and submits its loop to the general task pool, where it
// occupies one worker. Called once at start-up; later calls do nothing.
void InitDelayTaskQuery();
// AddTask on the process-wide wheel; refused with "时间轮未启动" before InitDelayTaskQuery.
Status AddTask(clock::TimePoint t, const std::string& key, TaskFunc exec, Params params, bool unique);
// Stops the process-wide wheel (once, at shut-down, before the general pool's release).
void Release();
// The process-wide wheel, or nullptr before InitDelayTaskQuery.
ArchetypeSlots* GetArchetypeSlots();
// Tests: stops the process-wide wheel and forgets it with its pending tasks, so that the
// next InitDelayTaskQuery makes a new one, as in a fresh process.
void ResetForTest();

}  // namespace vdr::yaxslot
