/*
 * Exercises the process-wide key lock from several threads: a key has one holder at a time,
 * different keys do not block each other, and racing first lookups of a key get the same mutex.
 * The tests share the one instance from GetKeyLockIns, so a test that takes a key must give it
 * back before it ends.
 */
#include "pkg/keylock/keylock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <thread>
#include <vector>

using namespace vdr;
using namespace std::chrono_literals;

TEST(KeyLock, OneKeyIsHeldByOneTaskAtATime) {
  auto& kl = keylock::GetKeyLockIns();
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  int counter = 0;  // guarded by key 3 only
  std::vector<std::thread> ts;
  for (int t = 0; t < 6; ++t) {
    ts.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) {
        kl.Lock(3);
        // fetch_add returns the value before the add, so anything but 0 means another thread was
        // already inside.
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        ++counter;
        inside.fetch_sub(1);
        kl.Unlock(3);
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // 6 threads times 2000 rounds; a lost update of the plain int would leave fewer.
  EXPECT_EQ(counter, 12000);
}

// Each task holds its own key while it waits for the other to be inside too; with one
// shared mutex this could never happen.
TEST(KeyLock, DifferentKeysRunInParallel) {
  auto& kl = keylock::GetKeyLockIns();
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0;
  bool both = true;
  auto task = [&](int64_t key) {
    kl.Lock(key);
    std::unique_lock lock(mu);
    ++inside;
    cv.notify_all();
    // Waiting releases mu, so the second task can enter and raise inside to 2. The time limit
    // turns a lock that serialises different keys into a failed test instead of a hang.
    if (!cv.wait_for(lock, 10s, [&] { return inside == 2; })) both = false;
    lock.unlock();
    kl.Unlock(key);
  };
  std::thread a(task, 1), b(task, 2);
  a.join();
  b.join();
  EXPECT_TRUE(both);
}

TEST(KeyLock, SameKeyFromTwoKindsOfUserWaits) {
  auto& kl = keylock::GetKeyLockIns();
  kl.Lock(3);  // as terminal address 3
  std::atomic<bool> got{false};
  std::thread gateway([&] {  // as gateway connection 3
    kl.Lock(3);
    got = true;
    kl.Unlock(3);
  });
  EXPECT_FALSE(kl.KeyLocker(3).try_lock());
  EXPECT_FALSE(got.load());
  kl.Unlock(3);
  gateway.join();
  EXPECT_TRUE(got.load());
}

TEST(KeyLock, FirstUseFromManyTasksGivesOneMutex) {
  auto& kl = keylock::GetKeyLockIns();
  constexpr int kTasks = 16;
  std::vector<keylock::KeyMutex*> got(kTasks);
  std::latch go(kTasks);
  std::vector<std::thread> ts;
  for (int t = 0; t < kTasks; ++t) {
    ts.emplace_back([&, t] {
      // Releases all 16 threads together, so that their first lookups of key 99 race.
      go.arrive_and_wait();
      got[t] = &kl.KeyLocker(99);
    });
  }
  for (auto& t : ts) t.join();
  for (auto* m : got) EXPECT_EQ(m, got[0]);
  EXPECT_EQ(&keylock::GetKeyLockIns(), &kl);
}

TEST(KeyLock, LockerWorksWithStandardGuardsAndStrayUnlockIsIgnored) {
  auto& kl = keylock::GetKeyLockIns();
  kl.Unlock(7);  // not held: ignored
  {
    std::lock_guard guard(kl.KeyLocker(7));
    EXPECT_FALSE(kl.KeyLocker(7).try_lock());
  }
  // Succeeds only if the guard gave key 7 back at the end of its scope; the key taken here is
  // released below.
  EXPECT_TRUE(kl.KeyLocker(7).try_lock());
  kl.Unlock(7);
}
