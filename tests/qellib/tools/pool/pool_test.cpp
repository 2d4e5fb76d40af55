#include "qellib/tools/pool/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/testsupport.h"

using namespace vdr;
using namespace std::chrono_literals;

namespace {

// A gate tasks wait at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

template <class Pred>
bool Eventually(Pred pred) {
  for (int k = 0; k < 2000; ++k) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

}  // namespace

TEST(TaskPool, ThousandTasksFromSeveralThreadsAllRun) {
  pool::Pool p;
  std::atomic<int> ran{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < 4; ++t) {
    submitters.emplace_back([&] {
      for (int k = 0; k < 250; ++k) ASSERT_TRUE(p.Submit([&] { ran.fetch_add(1); }).ok());
    });
  }
  for (auto& t : submitters) t.join();
  p.WaitIdle();
  EXPECT_EQ(ran.load(), 1000);
  EXPECT_EQ(p.Waiting(), 0);
}

TEST(TaskPool, WorkersAreReusedAndIdleOnesEndAfterASecond) {
  testkit::FakeClockScope fake;
  pool::Pool p;
  Gate gate;
  std::latch started(5);
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(p.Submit([&] {
      started.count_down();
      gate.Wait();
    }).ok());
  }
  started.wait();  // five tasks at once need five workers
  EXPECT_EQ(p.Running(), 5);
  gate.Open();
  p.WaitIdle();
  ASSERT_TRUE(Eventually([&] { return p.Idle() == 5; }));

  // A later task reuses an idle worker instead of starting one.
  std::atomic<bool> ran{false};
  ASSERT_TRUE(p.Submit([&] { ran = true; }).ok());
  p.WaitIdle();
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(p.Running(), 5);

  fake->Advance(1500ms);
  EXPECT_TRUE(Eventually([&] { return p.Running() == 0; }));
  EXPECT_EQ(p.Idle(), 0);

  // The pool starts workers again on demand.
  std::atomic<bool> again{false};
  ASSERT_TRUE(p.Submit([&] { again = true; }).ok());
  p.WaitIdle();
  EXPECT_TRUE(again.load());
}

TEST(TaskPool, ThrowingTaskIsLoggedAndThePoolGoesOn) {
  pool::Pool p;
  vdr::testkit::CaptureStderr();
  ASSERT_TRUE(p.Submit([] { throw std::runtime_error("boom"); }).ok());
  p.WaitIdle();
  ASSERT_TRUE(p.Submit([] { throw 42; }).ok());
  p.WaitIdle();
  std::atomic<int> ran{0};
  for (int k = 0; k < 10; ++k) ASSERT_TRUE(p.Submit([&] { ran.fetch_add(1); }).ok());
  p.WaitIdle();
  std::string err = vdr::testkit::CapturedStderr();
  EXPECT_EQ(ran.load(), 10);
  EXPECT_NE(err.find("worker exits from a panic: boom\n"), std::string::npos) << err;
  EXPECT_NE(err.find("worker exits from a panic: unknown exception\n"), std::string::npos) << err;
  EXPECT_NE(err.find("worker exits from panic: "), std::string::npos) << err;
}

TEST(TaskPool, SubmissionAfterReleaseIsRefused) {
  pool::Pool p;
  Gate gate;
  std::atomic<bool> finished{false};
  std::latch started(1);
  ASSERT_TRUE(p.Submit([&] {
    started.count_down();
    gate.Wait();
    finished = true;
  }).ok());
  started.wait();
  p.Release();
  p.Release();  // once is enough; again does nothing
  EXPECT_TRUE(p.IsClosed());
  std::atomic<bool> late{false};
  EXPECT_EQ(p.Submit([&] { late = true; }).ErrorText(), "this pool has been closed");
  // The running task is not interrupted; its worker ends after it.
  gate.Open();
  EXPECT_TRUE(Eventually([&] { return p.Running() == 0; }));
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(late.load());
}

TEST(TaskPool, AtCapacitySubmissionsWaitAndAllRun) {
  pool::Options opt;
  opt.capacity = 2;
  pool::Pool p(opt);
  Gate gate;
  std::atomic<int> ran{0};
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(p.Submit([&] {
      gate.Wait();
      ran.fetch_add(1);
    }).ok());
  }
  EXPECT_EQ(p.Running(), 2);
  EXPECT_EQ(p.Waiting(), 4);
  gate.Open();
  p.WaitIdle();
  EXPECT_EQ(ran.load(), 6);
  EXPECT_EQ(p.Running(), 2);
}

TEST(TaskPool, FaultAtCapacityDoesNotStrandWaitingTasks) {
  pool::Options opt;
  opt.capacity = 1;
  pool::Pool p(opt);
  Gate gate;
  std::atomic<int> ran{0};
  vdr::testkit::CaptureStderr();
  ASSERT_TRUE(p.Submit([&] {
    gate.Wait();
    throw std::runtime_error("late fault");
  }).ok());
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(p.Submit([&] { ran.fetch_add(1); }).ok());
  EXPECT_EQ(p.Waiting(), 3);
  gate.Open();
  p.WaitIdle();
  std::string err = vdr::testkit::CapturedStderr();
  EXPECT_EQ(ran.load(), 3);
  EXPECT_NE(err.find("worker exits from a panic: late fault"), std::string::npos) << err;
}

TEST(TaskPool, ProcessWidePools) {
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool::SubmitDefault([&] { ran.fetch_add(1); }).ok());
  pool::InitGeneralPool();
  ASSERT_TRUE(pool::Submit([&] { ran.fetch_add(1); }).ok());
  pool::General().WaitIdle();
  pool::Default().WaitIdle();
  EXPECT_EQ(ran.load(), 2);
  pool::CoroutineRelease();
  EXPECT_EQ(pool::Submit([] {}).ErrorText(), "this pool has been closed");
  // The default pool is never released.
  EXPECT_TRUE(pool::SubmitDefault([&] { ran.fetch_add(1); }).ok());
  pool::Default().WaitIdle();
  EXPECT_EQ(ran.load(), 3);
}

// The process-wide pools are never destroyed: a worker that ended by idle expiry must not
// be left waiting for a join when the process exits (the thread sanitizer build reports
// such a thread as leaked).
// On the real clock the expiry check sleeps a whole second between its runs.
TEST(TaskPool, ExpiredWorkerOfTheDefaultPoolLeavesNothingBehind) {
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool::SubmitDefault([&] { ran = true; }).ok());
  pool::Default().WaitIdle();
  ASSERT_TRUE(Eventually([] { return pool::Default().Running() == 0; }));  // ended after ~1-2 s
  EXPECT_TRUE(ran.load());
}
