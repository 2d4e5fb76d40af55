/*
 * Tests a wheel of 3600 one-second slots that starts keyed tasks at their second. AddTask files a
 * task by its time and key, and each Tick moves the wheel's own time on by one second and starts
 * what is due. Many tests call Tick by hand while the fake clock stands still; the others run the
 * loop and move a held clock step by step. A started task may finish later than its tick, so tests
 * wait for its effect through Fired or a future.
 */
#include "qellib/tools/yaxslot/yaxslot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "qellib/tools/pool/pool.h"
#include "tests/support/testsupport.h"

using namespace vdr;
using namespace std::chrono_literals;
using yaxslot::ArchetypeSlots;
using yaxslot::Params;

namespace {

// Polls for up to 2000 times 5 ms, ten seconds, and then reads the state once more for the result.
bool WaitRunning(const ArchetypeSlots& wheel) {
  for (int k = 0; k < 2000 && !wheel.IsRunning(); ++k) std::this_thread::sleep_for(5ms);
  return wheel.IsRunning();
}

// Counts started tasks and lets a test wait (bounded) for them.
class Fired {
 public:
  // The returned function points back to this object, which must therefore outlive any run of it;
  // the name is copied.
  yaxslot::TaskFunc Func(std::string name) {
    return [this, name](const Params&) {
      std::lock_guard lock(mu_);
      names_.insert(name);
      cv_.notify_all();
    };
  }
  bool WaitFor(const std::string& name) {
    std::unique_lock lock(mu_);
    // The set is checked before sleeping, so a task that ran before this call is still noticed.
    // False means ten seconds passed without it.
    return cv_.wait_for(lock, 10s, [&] { return names_.contains(name); });
  }
  // Looks once without waiting, which suits checks that something has not run yet.
  bool Has(const std::string& name) {
    std::lock_guard lock(mu_);
    return names_.contains(name);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // As a set it cannot tell a task started twice from one started once.
  std::set<std::string> names_;
};

// Moves a held fake clock on by one second and waits until the wheel's loop has ticked it.
bool AdvanceOneTick(clock::FakeClock& fake, const ArchetypeSlots& wheel) {
  // Read before the clock moves, or the tick could already be included and the loop below would
  // wait for another.
  const auto before = wheel.Now();
  // The loop must be waiting on the clock before it is moved on.
  if (!fake.AwaitWaiters(1)) return false;
  fake.Advance(1s);
  for (int spin = 0; spin < 2000 && wheel.Now() == before; ++spin) std::this_thread::sleep_for(5ms);
  // Exactly one second: a wheel that ticked twice fails here as well as one that did not tick.
  return wheel.Now() == before + 1s;
}

clock::TimePoint Local(int h, int mi, int s) { return clock::FromLocal(2026, 12, 15, h, mi, s); }

}  // namespace

TEST(YaxSlots, CreationTakesTheSecondAndTheStartOfItsHour) {
  testkit::FakeClockScope fake(Local(10, 20, 30) + 700ms);
  ArchetypeSlots wheel;
  // The 700 ms are dropped, so the wheel's time is a whole second.
  EXPECT_EQ(wheel.Now(), Local(10, 20, 30));
  EXPECT_EQ(wheel.CheckTime(), Local(10, 0, 0));
  // The index names the slot to be walked next: 10:20:30 is second 1230 of its hour, so the index
  // is 1231.
  EXPECT_EQ(wheel.CurIndex(), 20 * 60 + 30 + 1);
}

TEST(YaxSlots, RefusalsComeInTheirOrder) {
  testkit::FakeClockScope fake(Local(10, 20, 30));
  ArchetypeSlots wheel;
  auto now = wheel.Now();
  auto noop = [](const Params&) {};

  struct Case {
    const char* what;
    clock::TimePoint t;
    const char* key;
    bool unique;
    const char* error;  // "" = accepted
  };
  // The rows share one wheel and their order matters, since each accepted task stays pending and
  // collides with later rows. The row at 3601 s is refused because 3601 - 3600 = 1 puts it in the
  // slot of the first accepted task, although it is due an hour later.
  const Case cases[] = {
      {"same second", now, "a", false, "时间错误"},
      {"earlier", now - 5s, "a", false, "时间错误"},
      {"within the same second", now + 999ms, "a", false, "时间错误"},
      {"one second later", now + 1s, "a", false, ""},
      {"same key, same slot", now + 1s, "a", true, "该slots中已存在key为a的任务"},
      {"same key, one hour later", now + 3601s, "a", false, "该slots中已存在key为a的任务"},
      {"time checked before the slot", now, "a", false, "时间错误"},
      {"same key, other second", now + 2s, "a", false, ""},
      {"unique", now + 10s, "u", true, ""},
      {"unique again elsewhere", now + 20s, "u", true, "此任务u不能重复加入"},
      {"slot checked before the unique set", now + 10s, "u", true, "该slots中已存在key为u的任务"},
      {"not unique, key pending as unique", now + 30s, "u", false, ""},
      {"fractions are truncated", now + 40s + 900ms, "f", false, ""},
      {"truncated into the same slot", now + 40s, "f", false, "该slots中已存在key为f的任务"},
  };
  for (const auto& c : cases) {
    Status st = wheel.AddTask(c.t, c.key, noop, {}, c.unique);
    EXPECT_EQ(st.ErrorText(), c.error) << c.what;
  }
  // The five rows with an empty error; a refused task must leave nothing behind.
  EXPECT_EQ(wheel.Pending(), 5u);
}

TEST(YaxSlots, TasksRunAtTheTickOfTheirSecond) {
  testkit::FakeClockScope fake(Local(10, 20, 30));
  ArchetypeSlots wheel;
  Fired fired;
  auto now = wheel.Now();
  // The offsets probe the wrap of the wheel. t3601 shares its slot with t1 and must survive the
  // first walk of it, while t3600 falls in the slot of the starting second, which is reached last
  // in the round.
  const std::pair<const char*, int> tasks[] = {{"t1", 1}, {"t2", 2}, {"t59", 59}, {"t3600", 3600}, {"t3601", 3601}};
  for (auto [key, offset] : tasks) {
    ASSERT_TRUE(wheel.AddTask(now + std::chrono::seconds(offset), key, fired.Func(key), {}, false).ok()) << key;
  }
  for (int tick = 1; tick <= 3601; ++tick) {
    wheel.Tick();
    for (auto [key, offset] : tasks) {
      // A task leaves the wheel exactly when it is started.
      ASSERT_EQ(wheel.IsPending(key), tick < offset) << key << " at tick " << tick;
    }
  }
  // The fake clock has not moved, so this time comes from the ticks alone.
  EXPECT_EQ(wheel.Now(), now + 3601s);
  for (auto [key, offset] : tasks) EXPECT_TRUE(fired.WaitFor(key)) << key;
}

TEST(YaxSlots, TaskGetsItsParams) {
  testkit::FakeClockScope fake(Local(10, 20, 30));
  ArchetypeSlots wheel;
  std::promise<std::pair<uint8_t, std::string>> got;
  auto fut = got.get_future();
  ASSERT_TRUE(wheel
                  .AddTask(wheel.Now() + 1s, "p",
                           [&](const Params& p) {
                             // any_cast needs the exact stored type, which is why the arguments
                             // below are spelled as uint8_t and std::string; a plain 7 would be an
                             // int and throw.
                             got.set_value({std::any_cast<uint8_t>(p.at(0)), std::any_cast<std::string>(p.at(1))});
                           },
                           {uint8_t{7}, std::string("x")}, false)
                  .ok());
  wheel.Tick();
  // A fatal, bounded wait, since get alone would block forever if the task never ran.
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fut.get(), std::make_pair(uint8_t{7}, std::string("x")));
}

TEST(YaxSlots, UniqueKeyIsFreeAgainOnceItsTaskStarted) {
  testkit::FakeClockScope fake(Local(10, 20, 30));
  ArchetypeSlots wheel;
  auto noop = [](const Params&) {};
  ASSERT_TRUE(wheel.AddTask(wheel.Now() + 2s, "k", noop, {}, true).ok());
  // One of the two seconds has passed, so the key is still taken, even for a different slot.
  wheel.Tick();
  EXPECT_EQ(wheel.AddTask(wheel.Now() + 5s, "k", noop, {}, true).ErrorText(), "此任务k不能重复加入");
  wheel.Tick();
  EXPECT_FALSE(wheel.IsPending("k"));
  // The same call succeeds as soon as the tick has started the task.
  EXPECT_TRUE(wheel.AddTask(wheel.Now() + 5s, "k", noop, {}, true).ok());
}

TEST(YaxSlots, CrossingTheHour) {
  testkit::FakeClockScope fake(Local(10, 59, 58));
  ArchetypeSlots wheel;
  Fired fired;
  // 59 * 60 + 58 + 1 = 3599, the last slot of the hour.
  EXPECT_EQ(wheel.CurIndex(), 3599);
  ASSERT_TRUE(wheel.AddTask(wheel.Now() + 1s, "last", fired.Func("last"), {}, false).ok());
  wheel.Tick();  // walks slot 3599
  EXPECT_FALSE(wheel.IsPending("last"));
  EXPECT_EQ(wheel.CurIndex(), 0);
  // The index wraps and the hour start moves on with it, one second before the wheel's own time
  // reaches 11:00:00. A task added now for that second must land in slot 0 of the new hour.
  EXPECT_EQ(wheel.CheckTime(), Local(11, 0, 0));
  EXPECT_EQ(wheel.Now(), Local(10, 59, 59));
  ASSERT_TRUE(wheel.AddTask(wheel.Now() + 1s, "first", fired.Func("first"), {}, false).ok());
  wheel.Tick();  // walks slot 0
  EXPECT_FALSE(wheel.IsPending("first"));
  EXPECT_EQ(wheel.CurIndex(), 1);
  EXPECT_TRUE(fired.WaitFor("last"));
  EXPECT_TRUE(fired.WaitFor("first"));
}

TEST(YaxSlots, ThrowingTaskDoesNotEndTheProcess) {
  testkit::FakeClockScope fake(Local(10, 20, 30));
  ArchetypeSlots wheel;
  Fired fired;
  ASSERT_TRUE(wheel.AddTask(wheel.Now() + 1s, "bad", [](const Params&) { throw std::runtime_error("boom"); }, {}, false).ok());
  // An int is not a std::exception, so this covers the case that a handler for that type alone
  // would miss.
  ASSERT_TRUE(wheel.AddTask(wheel.Now() + 1s, "bad2", [](const Params&) { throw 42; }, {}, false).ok());
  // Due one second after the faults, so its run shows that later ticks still start tasks.
  ASSERT_TRUE(wheel.AddTask(wheel.Now() + 2s, "good", fired.Func("good"), {}, false).ok());
  wheel.Tick();
  wheel.Tick();
  EXPECT_TRUE(fired.WaitFor("good"));
}

TEST(YaxSlots, LoopTicksWithTheClockAndStops) {
  testkit::FakeClockScope fake(Local(10, 20, 30), clock::FakeClock::Steady::kHeld);
  ArchetypeSlots wheel;
  Fired fired;
  vdr::testkit::CaptureStdout();
  std::thread loop([&] { wheel.Run(); });
  ASSERT_TRUE(WaitRunning(wheel));
  ASSERT_TRUE(wheel.AddTask(wheel.Now() + 1s, "soon", fired.Func("soon"), {}, false).ok());
  ASSERT_TRUE(wheel.AddTask(wheel.Now() + 3s, "later", fired.Func("later"), {}, false).ok());
  // Far beyond the three ticks made here, so it is still pending when the wheel stops and must not
  // be run by the stop.
  ASSERT_TRUE(wheel.AddTask(wheel.Now() + 100s, "never", fired.Func("never"), {}, false).ok());
  ASSERT_TRUE(AdvanceOneTick(*fake, wheel));
  EXPECT_TRUE(fired.WaitFor("soon"));
  EXPECT_FALSE(fired.Has("later"));
  // Two more ticks reach the third second, when the second task is due.
  for (int k = 0; k < 2; ++k) ASSERT_TRUE(AdvanceOneTick(*fake, wheel));
  EXPECT_TRUE(fired.WaitFor("later"));
  wheel.Stop();
  loop.join();
  wheel.Stop();  // a second stop returns at once
  // An exact match after both stops: the line is printed once. The join comes first so that the
  // loop has finished writing.
  EXPECT_EQ(vdr::testkit::CapturedStdout(), "yax slots exit\n");
  EXPECT_FALSE(fired.Has("never"));
}

// Ticks follow the steady clock: the PC's clock set back an hour (or on) neither delays nor
// hurries a delayed task, neither one pending at the step nor one asked for after it.
TEST(YaxSlots, WallClockStepsNeitherDelayNorHurryATask) {
  for (auto step : {-std::chrono::seconds(3600), std::chrono::seconds(3600)}) {
    SCOPED_TRACE(step.count());
    testkit::FakeClockScope fake(Local(10, 20, 30), clock::FakeClock::Steady::kHeld);
    ArchetypeSlots wheel;
    Fired fired;
    vdr::testkit::CaptureStdout();
    std::thread loop([&] { wheel.Run(); });
    ASSERT_TRUE(WaitRunning(wheel));
    // Given in the clock's time, which still equals the wheel's time at this point.
    ASSERT_TRUE(wheel.AddTask(clock::Now() + 5s, "pending", fired.Func("pending"), {}, false).ok());
    // Moves the wall time only; the pending task must still take five steady seconds.
    fake->Set(clock::Now() + step);
    // One steady second at a time; the tick of each is seen before the next.
    ASSERT_TRUE(AdvanceOneTick(*fake, wheel));
    // After the tick the wheel reports the shift in seconds, for example -3600 for an hour back.
    EXPECT_EQ(wheel.WallStep(), step.count());
    // With the hour back the clock reads 09:20:31 and the wheel 10:20:31. The request for 09:20:36
    // has to be shifted to 10:20:36, or it would count as past; with the hour on, an unshifted
    // request would come an hour late.
    ASSERT_TRUE(wheel.AddTask(clock::Now() + 5s, "after", fired.Func("after"), {}, false).ok());
    for (int k = 2; k <= 4; ++k) ASSERT_TRUE(AdvanceOneTick(*fake, wheel));
    EXPECT_FALSE(fired.Has("pending"));
    ASSERT_TRUE(AdvanceOneTick(*fake, wheel));  // the fifth steady second
    EXPECT_TRUE(fired.WaitFor("pending"));
    // It was added after the first tick, so it is due at the sixth.
    EXPECT_FALSE(fired.Has("after"));
    ASSERT_TRUE(AdvanceOneTick(*fake, wheel));  // the fifth since the task asked for after the step
    EXPECT_TRUE(fired.WaitFor("after"));
    wheel.Stop();
    loop.join();
    // Ends this round's capture before the next round starts its own.
    vdr::testkit::CapturedStdout();
  }
}

TEST(YaxSlots, ProcessWideWheelRunsInTheGeneralPool) {
  testkit::FakeClockScope fake(Local(10, 20, 30), clock::FakeClock::Steady::kHeld);
  auto noop = [](const Params&) {};
  // Has to run before the wheel is started below, since the wheel is shared by the whole process.
  EXPECT_EQ(yaxslot::AddTask(clock::Now() + 5s, "x", noop, {}, false).ErrorText(), "时间轮未启动");
  // The pool comes up before the wheel and is released after it, because the wheel's loop runs in
  // it.
  pool::InitGeneralPool();
  yaxslot::InitDelayTaskQuery();
  yaxslot::InitDelayTaskQuery();  // once only
  ASSERT_NE(yaxslot::GetArchetypeSlots(), nullptr);
  ASSERT_TRUE(WaitRunning(*yaxslot::GetArchetypeSlots()));
  Fired fired;
  ASSERT_TRUE(yaxslot::AddTask(clock::Now() + 1s, "job", fired.Func("job"), {}, true).ok());
  EXPECT_EQ(yaxslot::AddTask(clock::Now() + 2s, "job", noop, {}, true).ErrorText(), "此任务job不能重复加入");
  fake->Advance(1s);
  EXPECT_TRUE(fired.WaitFor("job"));
  vdr::testkit::CaptureStdout();
  yaxslot::Release();
  yaxslot::Release();
  // Two releases give one line, and it is already complete here, so the first release waits for
  // the loop to write it.
  EXPECT_EQ(vdr::testkit::CapturedStdout(), "yax slots exit\n");
  pool::CoroutineRelease();
}
