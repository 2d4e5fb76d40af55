// The one injectable place every module reads the clock and sleeps through.
//
// Production code calls vdr::clock::Now() and vdr::clock::Sleep(); a test installs a
// FakeClock so that the service's pauses (5 ms per frame, 3 s room tasks, 20 s
// coalescing) are recorded and skipped instead of waited for.
#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace vdr::clock {

using SystemClock = std::chrono::system_clock;
using TimePoint = SystemClock::time_point;
using Duration = std::chrono::nanoseconds;

class Source {
 public:
  virtual ~Source() = default;
  virtual TimePoint Now() = 0;
  virtual void Sleep(Duration d) = 0;
};

// The wall clock and real sleeps.
class RealClock : public Source {
 public:
  TimePoint Now() override { return SystemClock::now(); }
  void Sleep(Duration d) override;
};

// A clock that moves only when told to, or by the pauses it is asked to sleep.
class FakeClock : public Source {
 public:
  explicit FakeClock(TimePoint start = SystemClock::now()) : now_(start) {}
  TimePoint Now() override;
  // Records the pause and moves the clock on by it, without waiting. When a real pause
  // is set, each sleep also waits that long, so polling threads do not spin.
  void Sleep(Duration d) override;

  void Set(TimePoint t);
  void Advance(Duration d);
  void SetRealPause(Duration d);
  std::vector<Duration> Pauses() const;
  void ClearPauses();

 private:
  mutable std::mutex mu_;
  TimePoint now_;
  Duration real_pause_{0};
  std::vector<Duration> pauses_;
};

TimePoint Now();
void Sleep(Duration d);
template <class R, class P>
void Sleep(std::chrono::duration<R, P> d) {
  Sleep(std::chrono::duration_cast<Duration>(d));
}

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
