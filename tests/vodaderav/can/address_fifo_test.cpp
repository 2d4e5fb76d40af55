// The per-address FIFO between the channel dispatchers and the task pool.
#include "vodaderav/can/address_fifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/testsupport.h"

namespace vdr::can {
namespace {

ReceiveDataFrame FifoMsg(uint8_t address, uint32_t seq) {
  ReceiveDataFrame f;
  f.Address = address;
  f.Data = {0x43, 7, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 0};
  f.TotalFrameCount = 1;
  return f;
}
uint32_t Seq(const ReceiveDataFrame& f) { return (f.Data[2] << 8) | f.Data[3]; }

// A spawn the test runs by hand: which tasks were started, and when they run.
struct ManualSpawn {
  std::vector<pool::Task> tasks;
  bool closed = false;
  AddressFifo::Spawn Fn() {
    return [this](pool::Task t) -> Status {
      if (closed) return Error(pool::kErrPoolClosed);
      tasks.push_back(std::move(t));
      return Status::Ok();
    };
  }
};

TEST(AddressFifo, OneTaskPerBusyAddressTakesItsMessagesInOrder) {
  ManualSpawn spawn;
  std::vector<std::pair<int, uint32_t>> seen;
  AddressFifo fifo([&](const ReceiveDataFrame& m) { seen.emplace_back(m.Address, Seq(m)); }, spawn.Fn());
  for (uint32_t i = 0; i < 3; ++i) fifo.Offer(FifoMsg(5, i));
  fifo.Offer(FifoMsg(6, 0));
  ASSERT_EQ(spawn.tasks.size(), 2u);  // one for 5, one for 6
  spawn.tasks[0]();
  EXPECT_EQ(seen, (std::vector<std::pair<int, uint32_t>>{{5, 0}, {5, 1}, {5, 2}}));
  fifo.Offer(FifoMsg(5, 3));  // 5's task ended with its FIFO empty: a new one starts
  ASSERT_EQ(spawn.tasks.size(), 3u);
  spawn.tasks[2]();
  spawn.tasks[1]();
  EXPECT_EQ(seen.back(), (std::pair<int, uint32_t>{6, 0}));
  EXPECT_EQ(seen.size(), 5u);
}

TEST(AddressFifo, AThrowingHandlerEndsItsTaskAndAFreshOneTakesTheRest) {
  ManualSpawn spawn;
  std::vector<uint32_t> seen;
  AddressFifo fifo(
      [&](const ReceiveDataFrame& m) {
        seen.push_back(Seq(m));
        if (Seq(m) == 1) throw std::runtime_error("bad message");
      },
      spawn.Fn());
  for (uint32_t i = 0; i < 4; ++i) fifo.Offer(FifoMsg(9, i));
  ASSERT_EQ(spawn.tasks.size(), 1u);
  EXPECT_THROW(spawn.tasks[0](), std::runtime_error);  // the pool logs it, as for any task
  ASSERT_EQ(spawn.tasks.size(), 2u);
  spawn.tasks[1]();
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(AddressFifo, AClosedPoolDropsTheWaitingMessagesAndTheAddressStartsAgainLater) {
  ManualSpawn spawn;
  std::vector<uint32_t> seen;
  AddressFifo fifo([&](const ReceiveDataFrame& m) { seen.push_back(Seq(m)); }, spawn.Fn());
  spawn.closed = true;
  fifo.Offer(FifoMsg(3, 0));
  fifo.Offer(FifoMsg(3, 1));
  EXPECT_TRUE(spawn.tasks.empty());
  spawn.closed = false;
  fifo.Offer(FifoMsg(3, 2));
  ASSERT_EQ(spawn.tasks.size(), 1u);
  spawn.tasks[0]();
  EXPECT_EQ(seen, (std::vector<uint32_t>{2}));
}

// Many messages of four addresses, offered interleaved to a real pool with many workers:
// each address sees all its messages, in order, never two at once.
TEST(AddressFifo, ManyMessagesOfOneAddressOnARealPoolArriveInOrderOneAtATime) {
  constexpr int kAddresses = 4;
  constexpr uint32_t kPerAddress = 2000;
  pool::Pool workers({.capacity = 16});
  std::mutex mu;
  std::map<int, std::vector<uint32_t>> seen;
  std::array<std::atomic<int>, 256> inFlight{};
  std::atomic<int> overlaps{0};
  AddressFifo fifo(
      [&](const ReceiveDataFrame& m) {
        if (inFlight[m.Address].fetch_add(1) != 0) overlaps.fetch_add(1);
        if (Seq(m) % 3 == 0) std::this_thread::yield();  // widens the window a reorder needs
        {
          std::lock_guard lk(mu);
          seen[m.Address].push_back(Seq(m));
        }
        inFlight[m.Address].fetch_sub(1);
      },
      [&](pool::Task t) { return workers.Submit(std::move(t)); });
  // Offered no faster than they are handled, so that none meets the cap of what one address
  // may have waiting.
  auto handled = [&](int a) {
    std::lock_guard lk(mu);
    return seen[a].size();
  };
  for (uint32_t i = 0; i < kPerAddress; ++i)
    for (int a = 1; a <= kAddresses; ++a) {
      while (i - handled(a) >= kAddressWaitingLimit) std::this_thread::yield();
      fifo.Offer(FifoMsg(static_cast<uint8_t>(a), i));
    }
  workers.WaitIdle();
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kAddresses));
  for (auto& [a, seqs] : seen) {
    ASSERT_EQ(seqs.size(), kPerAddress) << "address " << a;
    for (uint32_t i = 0; i < kPerAddress; ++i) ASSERT_EQ(seqs[i], i) << "address " << a;
  }
}

// Address 1's handler waits for address 2's: a FIFO that serialised addresses would never
// let 2 run while 1 waits.
TEST(AddressFifo, DifferentAddressesRunInParallel) {
  pool::Pool workers({.capacity = 4});
  std::atomic<bool> twoRan{false}, oneSawTwo{false};
  AddressFifo fifo(
      [&](const ReceiveDataFrame& m) {
        if (m.Address == 2) return twoRan.store(true);
        for (int i = 0; i < 10000 && !twoRan.load(); ++i) clock::Sleep(std::chrono::milliseconds(1));
        oneSawTwo = twoRan.load();
      },
      [&](pool::Task t) { return workers.Submit(std::move(t)); });
  fifo.Offer(FifoMsg(1, 0));
  fifo.Offer(FifoMsg(2, 0));
  workers.WaitIdle();
  EXPECT_TRUE(oneSawTwo.load());
}

// A terminal that bursts keeps at most 32 messages waiting behind the one in hand: the
// newest are dropped, the episode is logged once as it starts and once, with its count,
// when the address takes a message again; another address is not touched.
TEST(AddressFifo, ABurstingAddressKeepsThirtyTwoWaitingAndLogsTheEpisodeOnce) {
  testkit::LogCapture log;
  ManualSpawn spawn;
  std::vector<std::pair<int, uint32_t>> seen;
  AddressFifo fifo([&](const ReceiveDataFrame& m) { seen.emplace_back(m.Address, Seq(m)); }, spawn.Fn());
  for (uint32_t i = 0; i < 2000; ++i) fifo.Offer(FifoMsg(5, i));
  for (uint32_t i = 0; i < 3; ++i) fifo.Offer(FifoMsg(6, i));
  EXPECT_EQ(log.Count("终端5 待处理消息已满(32条) 丢弃新消息"), 1);
  EXPECT_EQ(log.Count("终端6"), 0);
  ASSERT_EQ(spawn.tasks.size(), 2u);
  spawn.tasks[0]();
  ASSERT_EQ(seen.size(), 32u);
  EXPECT_EQ(seen.front(), (std::pair<int, uint32_t>{5, 0}));
  EXPECT_EQ(seen.back(), (std::pair<int, uint32_t>{5, 31}));
  spawn.tasks[1]();
  EXPECT_EQ(seen.size(), 35u);

  fifo.Offer(FifoMsg(5, 5000));  // quiet again: the next message is taken and ends the episode
  EXPECT_EQ(log.Count("终端5 待处理消息恢复 共丢弃1968条消息"), 1);
  ASSERT_EQ(spawn.tasks.size(), 3u);
  spawn.tasks[2]();
  EXPECT_EQ(seen.back(), (std::pair<int, uint32_t>{5, 5000}));
  EXPECT_EQ(log.Count("待处理消息已满"), 1);
}

}  // namespace
}  // namespace vdr::can
