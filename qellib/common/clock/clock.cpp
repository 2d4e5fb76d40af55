#include "qellib/common/clock/clock.h"

#include <atomic>
#include <thread>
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

std::shared_ptr<Source> Current() {
  std::lock_guard lk(Mu());
  if (!Src()) Src() = std::make_shared<RealClock>();
  return Src();
}
}  // namespace

void RealClock::Sleep(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

TimePoint FakeClock::Now() {
  std::lock_guard lk(mu_);
  return now_;
}

void FakeClock::Sleep(Duration d) {
  Duration real{0};
  {
    std::lock_guard lk(mu_);
    pauses_.push_back(d);
    if (d > Duration::zero()) now_ += std::chrono::duration_cast<SystemClock::duration>(d);
    real = real_pause_;
  }
  if (real > Duration::zero()) std::this_thread::sleep_for(real);
  else std::this_thread::yield();
}

void FakeClock::Set(TimePoint t) {
  std::lock_guard lk(mu_);
  now_ = t;
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lk(mu_);
  now_ += std::chrono::duration_cast<SystemClock::duration>(d);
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

void SetSource(std::shared_ptr<Source> source) {
  std::lock_guard lk(Mu());
  Src() = std::move(source);
}

std::shared_ptr<Source> GetSource() { return Current(); }

std::tm LocalTm(TimePoint t) {
  std::time_t tt = SystemClock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

TimePoint FromLocal(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return SystemClock::from_time_t(std::mktime(&tm));
}

int64_t Unix(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace vdr::clock
