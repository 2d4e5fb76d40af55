/*
 * Checks how a key becomes a 32-bit hash, how that hash picks a worker, and what happens to a job
 * once queued. HashKey feeds WorkerIndex, so Put sends jobs with equal keys to the same worker,
 * which is what gives them their order. Jobs run on other threads, so the tests wait on promises
 * instead of sleeping.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <vector>

#include "pkg/ltcp/workerpool.h"
#include "tests/pkg/ltcp/ltcp_testing.h"

namespace vdr::ltcp {
namespace {

TEST(KeyHash, FnvOverLittleEndianBytesAtTheKeysWidth) {
  // Reference values of 32-bit FNV-1a.
  EXPECT_EQ(Fnv1a(nullptr, 0), 2166136261u);
  EXPECT_EQ(HashKey(std::string("a")), 0xe40c292cu);
  EXPECT_EQ(HashKey(std::string("foobar")), 0xbf9cf968u);
  EXPECT_EQ(HashKey(int8_t{0x61}), HashKey(std::string("a")));  // one byte, like "a"
  EXPECT_EQ(HashKey(uint16_t{0x6261}), HashKey(std::string("ab")));  // least significant first
  EXPECT_EQ(HashKey(int32_t{0x64636261}), HashKey(std::string("abcd")));
  EXPECT_EQ(HashKey(int64_t{0x6867666564636261}), HashKey(std::string("abcdefgh")));
  EXPECT_NE(HashKey(int32_t{1}), HashKey(int64_t{1}));  // width matters
}

// HashKey hashes what HashCode returns, not the object: 0x64636261 is taken as the bytes 61 62 63
// 64, the text "abcd".
struct Code : Hashable {
  int32_t v;
  explicit Code(int32_t x) : v(x) {}
  int32_t HashCode() const override { return v; }
};

TEST(KeyHash, HashableContributesItsCode) { EXPECT_EQ(HashKey(Code(0x64636261)), HashKey(std::string("abcd"))); }

// With 20 workers the mask is 19, binary 10011, so an index can only combine 1, 2 and 16. That
// leaves the eight workers listed at the end; 4 to 15 get no job by key.
TEST(WorkerPool, SelectsWorkerByMaskNotModulo) {
  WorkerPool pool(20);
  EXPECT_EQ(pool.Size(), 20u);
  EXPECT_EQ(pool.WorkerIndex(HashKey(int64_t{0})), 1u);
  EXPECT_EQ(pool.WorkerIndex(HashKey(int64_t{1})), 0u);
  EXPECT_EQ(pool.WorkerIndex(HashKey(int64_t{2})), 3u);
  EXPECT_EQ(pool.WorkerIndex(HashKey(int64_t{3})), 2u);
  std::set<size_t> used;
  for (int64_t id = 0; id < 5000; ++id) used.insert(pool.WorkerIndex(HashKey(id)));
  EXPECT_EQ(used, (std::set<size_t>{0, 1, 2, 3, 16, 17, 18, 19}));
}

TEST(WorkerPool, CountBelowOneBecomesTwenty) {
  EXPECT_EQ(WorkerPool(0).Size(), 20u);
  EXPECT_EQ(WorkerPool(-3).Size(), 20u);
}

TEST(WorkerPool, JobsOfOneKeyRunInOrder) {
  WorkerPool pool(4);
  std::mutex mu;
  std::vector<int> order;
  auto done = std::make_shared<std::promise<void>>();
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(pool.Put(int64_t{42}, [&mu, &order, done, i] {
      {
        std::lock_guard lk(mu);
        order.push_back(i);
      }
      // Released first: the waiting test may end, and take mu with it, once this is set.
      if (i == 499) done->set_value();
    }).ok());
  }
  // Job 499 is the last queued for this key, so once it signals, order is complete and can be read
  // without the lock.
  done->get_future().wait();
  for (int i = 0; i < 500; ++i) ASSERT_EQ(order[i], i);
}

TEST(WorkerPool, FullWorkerQueueRefusesWithWouldBlock) {
  WorkerPool pool(20);
  auto release = std::make_shared<std::promise<void>>();
  auto started = std::make_shared<std::promise<void>>();
  ASSERT_TRUE(pool.Put(int64_t{0}, [started, gate = release->get_future().share()] {
    started->set_value();
    gate.wait();
  }).ok());
  // Without this wait the first job could still hold a queue slot, and the fill below would be
  // refused one job early.
  started->get_future().wait();  // the worker is busy; its queue is empty
  for (size_t i = 0; i < WorkerPool::kQueueDepth; ++i) ASSERT_TRUE(pool.Put(int64_t{0}, [] {}).ok()) << i;
  auto refused = pool.Put(int64_t{0}, [] {});
  EXPECT_EQ(refused.ErrorText(), "would block");
  // Key 0 maps to worker 1 and key 1 to worker 0, as the mask test shows.
  EXPECT_TRUE(pool.Put(int64_t{1}, [] {}).ok());  // another worker still takes jobs
  release->set_value();
}

TEST(WorkerPool, JobTimeIsAddedToTotalTime) {
  WorkerPool pool(2);
  auto done = std::make_shared<std::promise<void>>();
  ASSERT_TRUE(pool.Put(int64_t{7}, [done] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    done->set_value();
  }).ok());
  done->get_future().wait();
  // The promise is set inside the job, so its time may not be added yet when the wait returns;
  // hence the polling.
  EXPECT_TRUE(testing::Eventually([] { return TotalTime() >= 0.02; }));
}

}  // namespace
}  // namespace vdr::ltcp
