// The channel tasks' timing: a repeating ticker and a pacer, both on the clock's steady time
// and waiting through it, so a test with a held fake clock drives a channel by moving the
// clock. A channel's tasks wait on their scope (the one cancellation type, clock::Scope):
// cancelling the manager's scope cancels every channel's, and the tasks sleep on it while
// their queue is empty, woken by the queue's first item (Notify).
#pragma once

#include <chrono>

#include "qellib/common/clock/clock.h"
#include "qellib/common/clock/scope.h"

namespace vdr::can {

using Scope = clock::Scope;

// A repeating timer on steady time: each Next waits for the following period boundary.
class Ticker {
 public:
  explicit Ticker(std::chrono::nanoseconds period) : period_(period), next_(clock::SteadyNow() + period) {}
  // False when the scope was cancelled.
  bool Next(Scope& scope) {
    if (!scope.WaitUntil(next_)) return false;
    next_ += period_;
    auto now = clock::SteadyNow();
    if (next_ < now) next_ = now + period_;  // a late tick does not fire a burst
    return true;
  }
  // After the task slept through some ticks: the next tick is the first one of the same
  // grid that has not passed, as if it had ticked all along.
  void Resume() {
    const auto now = clock::SteadyNow();
    if (next_ < now) next_ += ((now - next_) / period_ + 1) * period_;
  }

 private:
  std::chrono::nanoseconds period_;
  clock::SteadyPoint next_;
};

// Paces work items at least `period` apart on steady time: a task waits for its work, then
// for its slot, and marks the moment its item went out (Went). The next slot is one period
// after that moment, so two items never go out closer than the period, however long the
// hand-over itself took. After a quiet spell the slot has long passed and the first item
// goes at once; an item that ran longer than the period (frame pauses) lets the next go
// right away.
class Pacer {
 public:
  explicit Pacer(std::chrono::nanoseconds period) : period_(period) {}
  // Waits until the next item may go out; false when the scope was cancelled.
  bool Wait(Scope& scope) { return clock::SteadyNow() >= next_ || scope.WaitUntil(next_); }
  // An item has just gone out.
  void Went() { next_ = clock::SteadyNow() + period_; }

 private:
  std::chrono::nanoseconds period_;
  clock::SteadyPoint next_{};
};

}  // namespace vdr::can
