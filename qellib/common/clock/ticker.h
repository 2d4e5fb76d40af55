// A repeating timer on the clock's steady time that waits through the clock, so a test with
// a held fake clock moves it by moving the clock, and cancelling its scope ends the wait.
#pragma once

#include <chrono>

#include "qellib/common/clock/clock.h"
#include "qellib/common/clock/scope.h"

namespace vdr::clock {

// Each Next waits for the following period boundary.
class Ticker {
 public:
  explicit Ticker(std::chrono::nanoseconds period) : period_(period), next_(SteadyNow() + period) {}
  // False when the scope was cancelled.
  bool Next(Scope& scope) {
    if (!scope.WaitUntil(next_)) return false;
    next_ += period_;
    auto now = SteadyNow();
    if (next_ < now) next_ = now + period_;  // a late tick does not fire a burst
    return true;
  }
  // After the task slept through some ticks: the next tick is the first one of the same
  // grid that has not passed, as if it had ticked all along.
  void Resume() {
    const auto now = SteadyNow();
    if (next_ < now) next_ += ((now - next_) / period_ + 1) * period_;
  }

 private:
  std::chrono::nanoseconds period_;
  SteadyPoint next_;
};

}  // namespace vdr::clock
