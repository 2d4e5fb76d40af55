// Test clocks shared by the suites. The fake clock itself is clock::FakeClock (installed for
// a test by testkit::FakeClockScope); what lives here wraps one.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "qellib/common/clock/clock.h"

namespace vdr::testkit {

// Passes the time, the steady time and every wait on to `inner`, and calls a hook at each
// pause: `before` ahead of the inner pause, `after` behind it. A hook may block (a gate the
// test opens) or throw (a fault inside the paused work).
class PauseHookClock : public clock::Source {
 public:
  using Hook = std::function<void(clock::Duration)>;
  PauseHookClock(std::shared_ptr<clock::Source> inner, Hook before, Hook after = {})
      : inner_(std::move(inner)), before_(std::move(before)), after_(std::move(after)) {}

  clock::TimePoint Now() override { return inner_->Now(); }
  void Sleep(clock::Duration d) override {
    if (before_) before_(d);
    inner_->Sleep(d);
    if (after_) after_(d);
  }
  clock::SteadyPoint SteadyNow() override { return inner_->SteadyNow(); }
  bool WaitUntil(clock::SteadyPoint deadline, clock::Scope& cancel, const clock::ReadyFunc& ready) override {
    return inner_->WaitUntil(deadline, cancel, ready);
  }
  bool WaitUntil(clock::TimePoint deadline, clock::Scope& cancel, const clock::ReadyFunc& ready) override {
    return inner_->WaitUntil(deadline, cancel, ready);
  }

 private:
  std::shared_ptr<clock::Source> inner_;
  Hook before_, after_;
};

}  // namespace vdr::testkit
