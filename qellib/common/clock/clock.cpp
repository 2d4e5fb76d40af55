/*
 * Routes the process's time reads, sleeps and waits to one installed Source, a RealClock until
 * SetSource puts another in place. A wait blocks on the condition variable of the caller's Scope,
 * so cancelling or notifying that scope can end it early. FakeClock keeps its own times and a
 * register of the waits under way; moving it changes the times first and then notifies the
 * registered scopes, whose waits measure what is left again. The free WaitUntil for wall deadlines
 * also repeats a wait whose source was exchanged meanwhile.
 */
#include "qellib/common/clock/clock.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include "qellib/common/clock/scope.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::clock {
namespace {
// Never destroyed: threads that are not joined (pool workers, the timing wheel) may still
// read the clock while the process runs its exit handlers.
std::mutex& Mu() {
  static NoDestroy<std::mutex> m;
  return *m;
}
std::shared_ptr<Source>& Src() {
  static NoDestroy<std::shared_ptr<Source>> s;
  return *s;
}

// Returns a shared pointer by value, so a source replaced by SetSource stays alive until the calls
// already running on it return. The lock is released before the source is used, so a long wait
// does not block other callers.
std::shared_ptr<Source> Current() {
  std::lock_guard lk(Mu());
  if (!Src()) Src() = std::make_shared<RealClock>();
  return Src();
}
// How often a wait for a wall deadline looks at a source that does not say when it moves.
constexpr auto kUnknownSourcePoll = std::chrono::milliseconds(5);
}  // namespace

SteadyPoint Source::SteadyNow() { return SteadyClock::now(); }

bool Source::WaitReal(SteadyPoint deadline, Scope& cancel, const ReadyFunc& ready) {
  std::unique_lock lk(cancel.mu_);
  // The predicate is tested before blocking and after each wake-up, under the scope's lock. The
  // result tells cancellation apart from the rest: deadline and ready() both give true, and
  // cancellation wins when it coincides with either.
  cancel.cv_.wait_until(lk, deadline, [&] { return cancel.cancelled_.load() || (ready && ready()); });
  return !cancel.cancelled_.load();
}

bool Source::WaitUntil(SteadyPoint deadline, Scope& cancel, const ReadyFunc& ready) {
  return WaitReal(deadline, cancel, ready);
}

bool Source::WaitUntil(TimePoint deadline, Scope& cancel, const ReadyFunc& ready) {
  for (;;) {
    const auto left = deadline - Now();
    if (left <= Duration::zero()) return !cancel.Cancelled();
    // With 12 ms left and a wall time running at normal speed, the steps are 5, 5 and 2 ms. Now()
    // is read again before each one, so a jump of the source is noticed after at most one step.
    const auto step = std::min<Duration>(left, kUnknownSourcePoll);
    if (!WaitReal(SteadyClock::now() + step, cancel, ready)) return false;
    // WaitReal returns true for an elapsed step as well as for ready(), so ready() is asked again
    // to tell them apart, under the scope's lock as its contract demands.
    if (ready && [&] {
          std::lock_guard lk(cancel.mu_);
          return ready();
        }())
      return true;
  }
}

void RealClock::Sleep(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

bool RealClock::WaitUntil(TimePoint deadline, Scope& cancel, const ReadyFunc& ready) {
  // A deadline already past becomes a steady point in the past, and the wait returns without
  // blocking.
  return WaitReal(SteadyClock::now() + (deadline - Now()), cancel, ready);
}

// The held steady time starts at the machine's current value and from then on moves only through
// Sleep and Advance. In kReal mode it is moved too, but not read.
FakeClock::FakeClock(TimePoint start, Steady steady)
    : now_(start), steady_mode_(steady), steady_(SteadyClock::now()) {}

TimePoint FakeClock::Now() {
  std::lock_guard lk(mu_);
  return now_;
}

SteadyPoint FakeClock::SteadyNow() {
  if (steady_mode_ == Steady::kReal) return SteadyClock::now();
  std::lock_guard lk(mu_);
  return steady_;
}

void FakeClock::Sleep(Duration d) {
  Duration real{0};
  {
    std::lock_guard lk(mu_);
    // Zero and negative pauses are recorded as well, though they do not move the clock.
    pauses_.push_back(d);
    if (d > Duration::zero()) {
      now_ += std::chrono::duration_cast<SystemClock::duration>(d);
      steady_ += std::chrono::duration_cast<SteadyClock::duration>(d);
    }
    real = real_pause_;
  }
  if (d > Duration::zero()) WakeWaiters();
  if (real > Duration::zero()) std::this_thread::sleep_for(real);
  else std::this_thread::yield();
}

bool FakeClock::WaitUntil(SteadyPoint deadline, Scope& cancel, const ReadyFunc& ready) {
  // Such a wait is not entered in waiters_, so AwaitWaiters and AwaitWaiting do not see it.
  if (steady_mode_ == Steady::kReal) return WaitReal(deadline, cancel, ready);
  return Wait(cancel, ready, false, [&] { return std::chrono::duration_cast<Duration>(deadline - steady_); });
}

bool FakeClock::WaitUntil(TimePoint deadline, Scope& cancel, const ReadyFunc& ready) {
  return Wait(cancel, ready, true, [&] { return std::chrono::duration_cast<Duration>(deadline - now_); });
}

// Registers the wait, then loops under the scope's lock: end on cancellation or ready(), end when
// left() is used up, otherwise sleep until notified. The clock's lock is taken inside the scope's
// for just the moment left() and detached_ are read, so other threads can move the clock while
// this one sleeps.
bool FakeClock::Wait(Scope& cancel, const ReadyFunc& ready, bool wall, const std::function<Duration()>& left) {
  uint64_t id = 0;
  {
    std::lock_guard lk(mu_);
    id = next_waiter_++;
    // Registration comes before the first look at the time, so a later move of the clock finds
    // this scope to wake. The scope must be owned by a shared_ptr: otherwise weak_from_this is
    // empty and WakeWaiters passes it over.
    waiters_.emplace(id, Waiter{cancel.weak_from_this(), std::this_thread::get_id()});
  }
  waiters_changed_.notify_all();
  std::optional<SteadyPoint> real_end;  // once detached, the rest of the wait is real
  {
    std::unique_lock lk(cancel.mu_);
    for (;;) {
      if (cancel.cancelled_.load() || (ready && ready())) break;
      Duration rest;
      bool detached = false;
      {
        std::lock_guard g(mu_);
        rest = left();
        detached = detached_;
      }
      if (rest <= Duration::zero()) break;
      if (!detached) {
        cancel.cv_.wait(lk);  // moving the clock, cancelling or notifying the scope wakes it
        continue;
      }
      // Returns true although the deadline may not have come; the free WaitUntil sees that the
      // source has changed and waits again there.
      if (wall) break;  // WaitUntil goes on with the deadline on the source now installed
      // Fixed once: with 12 s left at the detach, the wait ends 12 s later in real time. Working
      // it out again after each wake-up would push the end away, since the held time may no longer
      // move.
      if (!real_end) real_end = SteadyClock::now() + rest;
      if (SteadyClock::now() >= *real_end) break;
      cancel.cv_.wait_until(lk, *real_end);
    }
  }
  {
    std::lock_guard lk(mu_);
    waiters_.erase(id);
  }
  waiters_changed_.notify_all();
  // Cancellation is read afresh, so one that arrives just after the deadline still gives false.
  return !cancel.Cancelled();
}

// Outside mu_: a scope's lock is taken before the clock's, never after.
void FakeClock::WakeWaiters() {
  // Strong references keep each scope alive between releasing mu_ and its Notify, even if its last
  // other owner lets go meanwhile.
  std::vector<std::shared_ptr<Scope>> live;
  {
    std::lock_guard lk(mu_);
    for (auto& [id, w] : waiters_)
      if (auto s = w.scope.lock()) live.push_back(std::move(s));
  }
  for (auto& s : live) s->Notify();
}

void FakeClock::Set(TimePoint t) {
  {
    std::lock_guard lk(mu_);
    now_ = t;
  }
  // Needed after a move backwards too: a woken wait finds more time left and goes back to sleep.
  WakeWaiters();
}

void FakeClock::Advance(Duration d) {
  {
    std::lock_guard lk(mu_);
    now_ += std::chrono::duration_cast<SystemClock::duration>(d);
    // A negative step turns back the wall time alone, so steady time keeps its promise of not
    // going backwards.
    if (d > Duration::zero()) steady_ += std::chrono::duration_cast<SteadyClock::duration>(d);
  }
  WakeWaiters();
}

bool FakeClock::AwaitWaiters(size_t n, Duration limit) {
  std::unique_lock lk(mu_);
  // Wait signals this variable after both adding and removing an entry, so the count is looked at
  // again on each change.
  return waiters_changed_.wait_for(lk, limit, [&] { return waiters_.size() >= n; });
}

bool FakeClock::AwaitWaiting(std::thread::id thread, Duration limit) {
  std::unique_lock lk(mu_);
  return waiters_changed_.wait_for(lk, limit, [&] {
    for (const auto& [id, w] : waiters_)
      if (w.thread == thread) return true;
    return false;
  });
}

size_t FakeClock::Waiters() const {
  std::lock_guard lk(mu_);
  return waiters_.size();
}

// Install the next source before calling this. If this clock were still the current one, a wall
// wait released here would be taken as finished before its deadline. The flag is not reset, so
// later waits on this clock also run as detached.
void FakeClock::Detach() {
  {
    std::lock_guard lk(mu_);
    detached_ = true;
  }
  WakeWaiters();
}

void FakeClock::SetRealPause(Duration d) {
  std::lock_guard lk(mu_);
  real_pause_ = d;
}

std::vector<Duration> FakeClock::Pauses() const {
  std::lock_guard lk(mu_);
  return pauses_;
}

void FakeClock::ClearPauses() {
  std::lock_guard lk(mu_);
  pauses_.clear();
}

TimePoint Now() { return Current()->Now(); }
void Sleep(Duration d) { Current()->Sleep(d); }
SteadyPoint SteadyNow() { return Current()->SteadyNow(); }
bool WaitUntil(SteadyPoint deadline, Scope& cancel, const ReadyFunc& ready) {
  // No second look at the source is needed: after Detach a steady wait finishes its remainder on
  // the real clock by itself.
  return Current()->WaitUntil(deadline, cancel, ready);
}
bool WaitUntil(TimePoint deadline, Scope& cancel, const ReadyFunc& ready) {
  for (;;) {
    auto source = Current();
    if (!source->WaitUntil(deadline, cancel, ready)) return false;
    // A source replaced during the wait (a test's fake clock taken out) may not have seen
    // the deadline: the one installed now looks at it again (at once when it has passed).
    if (Current() == source) return true;
  }
}

void SetSource(std::shared_ptr<Source> source) {
  std::lock_guard lk(Mu());
  Src() = std::move(source);
}

std::shared_ptr<Source> GetSource() { return Current(); }

std::tm LocalTm(TimePoint t) {
  std::time_t tt = SystemClock::to_time_t(t);
  std::tm tm{};
  // Fills the caller's own tm, where localtime would share one static buffer between threads.
  localtime_r(&tt, &tm);
  return tm;
}

TimePoint FromLocal(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2. mktime
  // normalises fields out of range: day 0 of March 2024 gives 29 February.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime decide whether daylight saving time applies on that date; a fixed 0 could shift
  // summer times by an hour.
  tm.tm_isdst = -1;
  return SystemClock::from_time_t(std::mktime(&tm));
}

int64_t Unix(TimePoint t) {
  // The cast cuts towards zero: 1.9 s gives 1, and half a second before the epoch gives 0.
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace vdr::clock
