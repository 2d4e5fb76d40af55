// The channel tasks' timing: a repeating ticker (clock::Ticker) and a pacer, both on the
// clock's steady time and waiting through it, so a test with a held fake clock drives a
// channel by moving the clock. A channel's tasks wait on their scope (the one cancellation type, clock::Scope):
// cancelling the manager's scope cancels every channel's, and the tasks sleep on it while
// their queue is empty, woken by the queue's first item (Notify).
#pragma once

#include <chrono>

#include "qellib/common/clock/clock.h"
#include "qellib/common/clock/scope.h"
#include "qellib/common/clock/ticker.h"

namespace vdr::can {

using Scope = clock::Scope;
using Ticker = clock::Ticker;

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
