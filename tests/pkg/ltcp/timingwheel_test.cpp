#include "pkg/ltcp/timingwheel.h"

#include "tests/pkg/ltcp/ltcp_testing.h"
#include "tests/support/testsupport.h"

namespace vdr::ltcp {
namespace {

using testing::Eventually;
using namespace std::chrono_literals;

OnTimeOut Tagged(int64_t tag) {
  return OnTimeOut{[](clock::TimePoint, const WriteCloserPtr&) {}, Context::WithValue(Context::Background(), kNetIDCtx, tag)};
}

// Waits up to a few ticks for the next fired timer and gives its tag, or -1.
int64_t NextFired(TimingWheel& w, std::chrono::milliseconds limit = 3s) {
  int64_t tag = -1;
  Eventually(
      [&] {
        auto t = w.TimeOutChannel().TryTake();
        if (t) tag = NetIDFromContext(*t->ctx);
        return t.has_value();
      },
      limit);
  return tag;
}

TEST(TimingWheel, OneShotTimerFiresOnceAfterItsExpiration) {
  testkit::FakeClockScope fake;
  TimingWheel w(Context::Background());
  w.AddTimer(clock::Now() + 1200ms, {}, Tagged(11));
  ASSERT_TRUE(Eventually([&] { return w.Size() == 1; }));
  EXPECT_EQ(NextFired(w, 1200ms), -1);  // the clock has not reached it
  fake->Advance(1300ms);
  EXPECT_EQ(NextFired(w), 11);
  EXPECT_EQ(w.Size(), 0u);
  fake->Advance(10s);
  EXPECT_EQ(NextFired(w, 1200ms), -1);
}

TEST(TimingWheel, ExpiredTimersAreDeliveredInExpirationOrder) {
  testkit::FakeClockScope fake;
  TimingWheel w(Context::Background());
  auto now = clock::Now();
  w.AddTimer(now + 3s, {}, Tagged(3));
  w.AddTimer(now + 1s, {}, Tagged(1));
  w.AddTimer(now + 2s, {}, Tagged(2));
  w.AddTimer(now + 60s, {}, Tagged(60));
  ASSERT_TRUE(Eventually([&] { return w.Size() == 4; }));
  fake->Advance(5s);
  EXPECT_EQ(NextFired(w), 1);
  EXPECT_EQ(NextFired(w), 2);
  EXPECT_EQ(NextFired(w), 3);
  EXPECT_EQ(w.Size(), 1u);
}

TEST(TimingWheel, RepeatingTimerFarBehindIsRescheduledToNow) {
  testkit::FakeClockScope fake;
  TimingWheel w(Context::Background());
  w.AddTimer(clock::Now() - 30s, 1s, Tagged(5));
  EXPECT_EQ(NextFired(w), 5);
  // Rescheduled to the current time, not to 29 s ago: it does not fire again until the
  // clock moves past it (29 s ago would fire on every tick).
  EXPECT_EQ(NextFired(w, 1600ms), -1);
  fake->Advance(1ms);
  EXPECT_EQ(NextFired(w), 5);
  EXPECT_EQ(w.Size(), 1u);
}

TEST(TimingWheel, RepeatingTimerKeepsItsInterval) {
  testkit::FakeClockScope fake;
  TimingWheel w(Context::Background());
  w.AddTimer(clock::Now() + 2s, 2s, Tagged(8));
  fake->Advance(2001ms);
  EXPECT_EQ(NextFired(w), 8);
  fake->Advance(1s);
  EXPECT_EQ(NextFired(w, 1200ms), -1);
  fake->Advance(1s);
  EXPECT_EQ(NextFired(w), 8);
}

TEST(TimingWheel, CancelRemovesPendingAndIgnoresUnknownIds) {
  testkit::FakeClockScope fake;
  TimingWheel w(Context::Background());
  int64_t a = w.AddTimer(clock::Now() + 1s, {}, Tagged(1));
  w.AddTimer(clock::Now() + 1s, {}, Tagged(2));
  w.CancelTimer(a);
  w.CancelTimer(123456);  // never given out
  ASSERT_TRUE(Eventually([&] { return w.Size() == 1; }));
  fake->Advance(2s);
  EXPECT_EQ(NextFired(w), 2);
  w.CancelTimer(a + 1);  // already fired
  EXPECT_EQ(NextFired(w, 1200ms), -1);
}

TEST(TimingWheel, TimerWithoutCallbackIsNotAdded) {
  TimingWheel w(Context::Background());
  EXPECT_EQ(w.AddTimer(clock::Now(), {}, OnTimeOut{}), -1);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(w.Size(), 0u);
}

// Cancelling the parent ends the wheel's task; the timers it still held never fire, not
// even once the clock has passed them.
TEST(TimingWheel, StopsWithItsParentContext) {
  testkit::FakeClockScope fake;
  CancelFunc cancel;
  auto parent = Context::WithCancel(Context::Background(), &cancel);
  TimingWheel w(parent);
  w.AddTimer(clock::Now() + 1s, {}, Tagged(1));
  w.AddTimer(clock::Now() + 1s, 1s, Tagged(2));
  ASSERT_TRUE(Eventually([&] { return w.Size() == 2; }));
  cancel();
  w.Stop();  // returns: the task has ended
  fake->Advance(10s);
  EXPECT_EQ(NextFired(w, 3 * TimingWheel::kTick), -1);
}

}  // namespace
}  // namespace vdr::ltcp
