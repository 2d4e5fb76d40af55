// The clock's steady time, its waits and the cancellation scope, on the real clock and on
// a fake one (held steady time and wall deadlines).
#include "qellib/common/clock/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "qellib/common/clock/scope.h"

namespace vdr::clock {
namespace {

using namespace std::chrono_literals;

// Installs a source for one test and takes it out again.
class SourceScope {
 public:
  explicit SourceScope(std::shared_ptr<Source> s) : s_(std::move(s)) { SetSource(s_); }
  ~SourceScope() {
    SetSource(nullptr);
    if (auto* f = dynamic_cast<FakeClock*>(s_.get())) f->Detach();
  }

 private:
  std::shared_ptr<Source> s_;
};

// A bound that only ends a failing run; no test measures time.
constexpr auto kBound = 10s;

TEST(Scope, CancellingAParentCancelsEveryChildAndRunsEachWakeOnce) {
  auto root = Scope::Root();
  auto child = root->Child();
  auto grandchild = child->Child();
  int wakes = 0;
  grandchild->OnCancel([&] { ++wakes; });
  const auto removed = child->OnCancel([&] { wakes += 100; });
  child->RemoveOnCancel(removed);

  root->Cancel();
  root->Cancel();
  EXPECT_TRUE(child->Cancelled());
  EXPECT_TRUE(grandchild->Cancelled());
  EXPECT_TRUE(child->ParentCancelled());
  EXPECT_FALSE(root->ParentCancelled());
  EXPECT_EQ(wakes, 1);

  // Made or hooked after the cancel: cancelled, and the wake runs at once.
  EXPECT_TRUE(root->Child()->Cancelled());
  grandchild->OnCancel([&] { ++wakes; });
  EXPECT_EQ(wakes, 2);
}

TEST(Scope, CancellingAChildLeavesItsParentAndAGoneChildLeavesNoWake) {
  auto root = Scope::Root();
  int wakes = 0;
  {
    auto gone = root->Child();
    gone->OnCancel([&] { ++wakes; });
  }
  auto child = root->Child();
  child->Cancel();
  EXPECT_TRUE(child->Cancelled());
  EXPECT_FALSE(child->ParentCancelled());
  EXPECT_FALSE(root->Cancelled());
  root->Cancel();
  EXPECT_EQ(wakes, 0);
}

TEST(RealClockWait, EndsAtTheDeadlineOrByCancellation) {
  SourceScope real(std::make_shared<RealClock>());
  auto scope = Scope::Root();
  EXPECT_TRUE(WaitUntil(SteadyNow() + 2ms, *scope));
  EXPECT_TRUE(WaitUntil(Now() + 2ms, *scope));
  EXPECT_TRUE(WaitUntil(SteadyNow() - 1s, *scope));  // a passed deadline returns at once

  auto waiting = std::async(std::launch::async, [&] { return WaitUntil(SteadyNow() + 1h, *scope); });
  std::this_thread::sleep_for(5ms);
  scope->Cancel();
  ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(WaitUntil(SteadyNow() + 1h, *scope));  // a cancelled scope does not wait
}

TEST(RealClockWait, ReadyEndsTheWaitOnNotify) {
  SourceScope real(std::make_shared<RealClock>());
  auto scope = Scope::Root();
  std::atomic<bool> ready{false};
  auto waiting = std::async(std::launch::async, [&] {
    return WaitUntil(SteadyNow() + 1h, *scope, [&] { return ready.load(); });
  });
  std::this_thread::sleep_for(5ms);
  ready = true;
  scope->Notify();
  ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

// On a fake clock a wait ends exactly when the clock is moved past its deadline: held steady
// deadlines by Advance or Sleep, wall deadlines by Advance, Sleep or Set.
TEST(FakeClockWait, EndsWhenTheClockIsMovedPastTheDeadline) {
  struct Case {
    const char* name;
    bool wall;
    void (*past)(FakeClock&);
  };
  const Case cases[] = {
      {"steady by Advance", false, [](FakeClock& f) { f.Advance(600ms); }},
      {"steady by Sleep", false, [](FakeClock& f) { f.Sleep(600ms); }},
      {"wall by Advance", true, [](FakeClock& f) { f.Advance(600ms); }},
      {"wall by Sleep", true, [](FakeClock& f) { f.Sleep(600ms); }},
      {"wall by Set", true, [](FakeClock& f) { f.Set(f.Now() + 600ms); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeClock>(SystemClock::now(), FakeClock::Steady::kHeld);
    SourceScope installed(fake);
    auto scope = Scope::Root();
    const auto steady = fake->SteadyNow() + 1s;
    const auto wall = fake->Now() + 1s;
    std::atomic<bool> done{false};
    auto waiting = std::async(std::launch::async, [&] {
      const bool r = c.wall ? WaitUntil(wall, *scope) : WaitUntil(steady, *scope);
      done = true;
      return r;
    });
    ASSERT_TRUE(fake->AwaitWaiters(1, kBound));
    c.past(*fake);  // half way: still waiting
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(fake->Waiters(), 1u);
    c.past(*fake);
    ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(fake->Waiters(), 0u);
  }
}

TEST(FakeClockWait, CancellationEndsAHeldWait) {
  auto fake = std::make_shared<FakeClock>(SystemClock::now(), FakeClock::Steady::kHeld);
  SourceScope installed(fake);
  auto scope = Scope::Root()->Child();
  auto waiting = std::async(std::launch::async, [&] { return WaitUntil(SteadyNow() + 1s, *scope); });
  ASSERT_TRUE(fake->AwaitWaiters(1, kBound));
  scope->Cancel();
  ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

TEST(FakeClockWait, TheMachinesSteadyTimeRunsOnUnlessHeld) {
  auto fake = std::make_shared<FakeClock>();
  SourceScope installed(fake);
  const auto before = SteadyClock::now();
  EXPECT_GE(SteadyNow(), before);
  auto scope = Scope::Root();
  EXPECT_TRUE(WaitUntil(SteadyNow() + 2ms, *scope));  // no Advance needed
  EXPECT_EQ(fake->Waiters(), 0u);

  auto held = std::make_shared<FakeClock>(SystemClock::now(), FakeClock::Steady::kHeld);
  const auto start = held->SteadyNow();
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(held->SteadyNow(), start);
  held->Set(held->Now() - 1h);  // the wall time may go back; the steady time stays
  EXPECT_EQ(held->SteadyNow(), start);
  held->Advance(30ms);
  EXPECT_EQ(held->SteadyNow(), start + 30ms);
}

// A fake clock taken out of use lets its waits go on: a held steady wait for the rest of
// it in real time, a wall wait on the source installed since.
TEST(FakeClockWait, ADetachedClockHandsItsWaitsOn) {
  auto fake = std::make_shared<FakeClock>(SystemClock::now() - 24h, FakeClock::Steady::kHeld);
  SetSource(fake);
  auto scope = Scope::Root();
  auto steady = std::async(std::launch::async, [&] { return WaitUntil(SteadyNow() + 20ms, *scope); });
  auto wall = std::async(std::launch::async, [&] { return WaitUntil(SystemClock::now() + 20ms, *scope); });
  ASSERT_TRUE(fake->AwaitWaiters(2, kBound));
  SetSource(nullptr);
  fake->Detach();
  ASSERT_EQ(steady.wait_for(kBound), std::future_status::ready);
  ASSERT_EQ(wall.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(steady.get());
  EXPECT_TRUE(wall.get());
}

// A source that does not say when it moves: a wall wait looks at its time again and again.
TEST(SourceWait, AWallWaitOnAnUnknownSourceSeesItMove) {
  class Manual : public Source {
   public:
    TimePoint Now() override { return TimePoint(std::chrono::seconds(now.load())); }
    void Sleep(Duration) override {}
    std::atomic<int64_t> now{100};
  };
  auto manual = std::make_shared<Manual>();
  SourceScope installed(manual);
  auto scope = Scope::Root();
  auto waiting = std::async(std::launch::async, [&] { return WaitUntil(TimePoint(std::chrono::seconds(101)), *scope); });
  std::this_thread::sleep_for(5ms);
  manual->now = 101;
  ASSERT_EQ(waiting.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

}  // namespace
}  // namespace vdr::clock
