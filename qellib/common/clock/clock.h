// The one injectable place every module reads the clock, sleeps and waits through.
//
// Production code calls vdr::clock::Now() and vdr::clock::Sleep(); a test installs a
// FakeClock so that the service's pauses (5 ms per frame, 3 s room tasks, 20 s
// coalescing) are recorded and skipped instead of waited for.
//
// The clock has two faces: the wall time (Now, for what is shown, stored and compared
// with the calendar) and the steady time (SteadyNow, for periods and deadlines, which a
// wall-clock change must not stretch). WaitUntil waits for a deadline on either face, or
// until a cancellation scope (clock/scope.h) is cancelled, so a fake clock can end the
// waits of tickers, wheels and checkers by moving on, without them polling it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vdr::clock {

using SystemClock = std::chrono::system_clock;
using TimePoint = SystemClock::time_point;
using Duration = std::chrono::nanoseconds;
using SteadyClock = std::chrono::steady_clock;
using SteadyPoint = SteadyClock::time_point;

class Scope;
// Ends a wait early when it holds; looked at under the scope's lock, and again each time
// the scope's Notify runs. Empty: the wait ends only by its deadline or cancellation.
using ReadyFunc = std::function<bool()>;

class Source {
 public:
  virtual ~Source() = default;
  virtual TimePoint Now() = 0;
  virtual void Sleep(Duration d) = 0;
  // The steady time; the machine's steady clock unless a source says otherwise.
  virtual SteadyPoint SteadyNow();
  // Waits until the deadline has come on this source, `cancel` is cancelled, or ready()
  // holds. False when cancelled.
  virtual bool WaitUntil(SteadyPoint deadline, Scope& cancel, const ReadyFunc& ready);
  // The same with a wall-time deadline. A source that cannot say when its wall time
  // moves is looked at every 5 ms (real time) while the wait lasts.
  virtual bool WaitUntil(TimePoint deadline, Scope& cancel, const ReadyFunc& ready);

 protected:
  // Waits on the scope's own condition variable until the real steady deadline.
  static bool WaitReal(SteadyPoint deadline, Scope& cancel, const ReadyFunc& ready);
};

// The wall clock, real sleeps and real waits.
class RealClock : public Source {
 public:
  TimePoint Now() override { return SystemClock::now(); }
  void Sleep(Duration d) override;
  // A wall deadline is turned into a steady one once, when the wait starts.
  bool WaitUntil(TimePoint deadline, Scope& cancel, const ReadyFunc& ready) override;
  using Source::WaitUntil;
};

// A clock whose wall time moves only when told to, or by the pauses it is asked to sleep.
// Waits for a wall deadline end as soon as the clock is moved past it.
//
// Its steady time is either the machine's (kReal: periodic work such as the channel
// loops runs as on the real clock) or held (kHeld: steady time moves only with Advance
// and Sleep, so a ticker, pacer or wheel moves exactly when the test moves the clock).
class FakeClock : public Source {
 public:
  enum class Steady { kReal, kHeld };
  explicit FakeClock(TimePoint start = SystemClock::now(), Steady steady = Steady::kReal);
  TimePoint Now() override;
  SteadyPoint SteadyNow() override;
  // Records the pause and moves the clock on by it, without waiting. When a real pause
  // is set, each sleep also waits that long, so polling threads do not spin.
  void Sleep(Duration d) override;
  bool WaitUntil(SteadyPoint deadline, Scope& cancel, const ReadyFunc& ready) override;
  bool WaitUntil(TimePoint deadline, Scope& cancel, const ReadyFunc& ready) override;

  // Sets the wall time (the held steady time never goes back, so it stays).
  void Set(TimePoint t);
  // Moves the wall time and the held steady time on.
  void Advance(Duration d);
  void SetRealPause(Duration d);
  std::vector<Duration> Pauses() const;
  void ClearPauses();
  // Blocks until at least n waits are under way on this clock (held steady time or wall
  // deadlines): a test's way to know that the threads it drives have come round to their
  // next wait. False when that did not happen within `limit` of real time.
  bool AwaitWaiters(size_t n, Duration limit = std::chrono::seconds(10));
  size_t Waiters() const;
  // Blocks until the given thread waits on this clock (a test learns a task's thread from
  // a hook the task calls); false when it did not within `limit` of real time.
  bool AwaitWaiting(std::thread::id thread, Duration limit = std::chrono::seconds(10));
  // Ends this clock's hold on the waits under way, once it has been taken out of use: a
  // wait for a held steady deadline goes on for what is left of it on the real steady
  // clock; a wait for a wall deadline goes on on the source installed now.
  void Detach();

 private:
  // Waits until left() (read under mu_) is no longer positive.
  bool Wait(Scope& cancel, const ReadyFunc& ready, bool wall, const std::function<Duration()>& left);
  void WakeWaiters();

  mutable std::mutex mu_;
  std::condition_variable waiters_changed_;
  TimePoint now_;
  const Steady steady_mode_;
  SteadyPoint steady_;
  bool detached_ = false;
  Duration real_pause_{0};
  std::vector<Duration> pauses_;
  struct Waiter {
    std::weak_ptr<Scope> scope;
    std::thread::id thread;
  };
  std::map<uint64_t, Waiter> waiters_;
  uint64_t next_waiter_ = 1;
};

TimePoint Now();
void Sleep(Duration d);
template <class R, class P>
void Sleep(std::chrono::duration<R, P> d) {
  Sleep(std::chrono::duration_cast<Duration>(d));
}
// The steady time of the installed source.
SteadyPoint SteadyNow();
// Waits on the installed source until the deadline, cancellation or ready(); false when
// cancelled. Steady deadlines suit periods and back-offs; wall deadlines suit what is
// measured on Now().
bool WaitUntil(SteadyPoint deadline, Scope& cancel, const ReadyFunc& ready = {});
bool WaitUntil(TimePoint deadline, Scope& cancel, const ReadyFunc& ready = {});

// Installs a source for the whole process (tests); nullptr restores the real clock.
void SetSource(std::shared_ptr<Source> source);
std::shared_ptr<Source> GetSource();

// Local calendar time of a time point, in the machine's zone.
std::tm LocalTm(TimePoint t);
// A local calendar time back to a time point (-1 fields normalised as mktime does).
TimePoint FromLocal(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Seconds since the epoch.
int64_t Unix(TimePoint t);

}  // namespace vdr::clock
