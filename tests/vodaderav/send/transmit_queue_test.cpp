// A channel's send queue: lanes per terminal taken in turn, stale messages to one terminal
// dropped where they are found, a full lane or, at the bound, the fullest lane dropping its
// oldest, messages to every terminal kept; the drops of a terminal logged once per episode.
#include "vodaderav/send/transmit_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkg/setup/setup.h"
#include "tests/support/testsupport.h"

namespace vdr::send {
namespace {

using namespace std::chrono_literals;

TransmitItem Item(uint8_t address, uint8_t tag) {
  TransmitItem it;
  it.ID = address;
  it.Data.resize(1);
  it.Data[0][0] = tag;
  return it;
}

// "address:tag" of every message the queue gives until it is empty.
std::vector<std::string> Drain(TransmitQueue& q) {
  std::vector<std::string> out;
  while (auto it = q.Poll()) out.push_back(std::to_string(it->ID) + ":" + std::to_string(it->Data[0][0]));
  return out;
}

TEST(TransmitQueue, TerminalsTakeTurnsAndEachKeepsItsOrder) {
  TransmitQueue q("401");
  for (uint8_t t = 1; t <= 4; ++t) q.Offer(Item(7, t));  // a busy terminal's backlog
  q.Offer(Item(9, 1));                                   // then a quiet one's reply
  q.Offer(Item(0, 1));                                   // and a push to all
  q.Offer(Item(7, 5));
  EXPECT_EQ(q.Size(), 7u);
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"7:1", "9:1", "0:1", "7:2", "7:3", "7:4", "7:5"}));
  EXPECT_TRUE(q.IsEmpty());
}

TEST(TransmitQueue, AMessageThatWaitedTooLongIsDroppedButAPushToAllIsNot) {
  testkit::FakeClockScope clk(clock::SystemClock::now(), clock::FakeClock::Steady::kHeld);
  setup::Config.SendQueue.MaxWaitSeconds = 0;  // the default
  ASSERT_EQ(MaxSendWait(), std::chrono::seconds(kDefaultMaxWaitSeconds));
  testkit::LogCapture log;
  TransmitQueue q("401");
  q.Offer(Item(7, 1));
  q.Offer(Item(7, 2));
  q.Offer(Item(0, 1));
  clk->Advance(MaxSendWait() + 1ms);
  q.Offer(Item(7, 3));  // fresh
  EXPECT_EQ(Drain(q), (std::vector<std::string>{"0:1", "7:3"}));
  EXPECT_EQ(log.Count("发送队列【401】 终端7 消息积压 丢弃旧消息"), 1);
  EXPECT_EQ(log.Count("发送队列【401】 终端7 恢复 共丢弃2条旧消息"), 1);
  EXPECT_EQ(log.Count("终端0"), 0);
}

TEST(TransmitQueue, AFullLaneDropsItsOldestForTheFreshOne) {
  testkit::LogCapture log;
  TransmitQueue q("401");
  for (size_t i = 0; i < kTerminalSendShare + 3; ++i) q.Offer(Item(7, static_cast<uint8_t>(i)));
  for (size_t i = 0; i < kTerminalSendShare + 3; ++i) q.Offer(Item(0, 1));  // pushes to all: no share
  q.Offer(Item(9, 1));
  EXPECT_EQ(q.Size(), kTerminalSendShare + kTerminalSendShare + 3 + 1);
  EXPECT_EQ(log.Count("发送队列【401】 终端7 消息积压 丢弃旧消息"), 1);
  const auto first = q.Poll();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Data[0][0], 3);  // the three oldest made room
  EXPECT_EQ(log.Count("恢复"), 0);   // its lane is still more than half full
  EXPECT_TRUE(q.Clear());
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_FALSE(q.Poll());
}

// At its bound the queue drops what is stale or crowded: the fullest terminal's oldest
// makes room for a quiet terminal's fresh reply, and once near the bound every lane's stale
// messages go, each terminal's drops in its own episode line. Pushes to every terminal keep
// their rule: never dropped, and a queue of nothing else refuses at its bound.
TEST(TransmitQueue, AtItsBoundTheStaleAndTheCrowdedMakeRoomNeverAFreshReply) {
  testkit::FakeClockScope clk(clock::SystemClock::now(), clock::FakeClock::Steady::kHeld);
  testkit::LogCapture log;
  TransmitQueue q("401");
  constexpr size_t kLanes = kSendQueueLimit / kTerminalSendShare;  // 16 full lanes
  for (size_t i = 0; i < kTerminalSendShare; ++i)
    for (uint8_t a = 20; a < 20 + kLanes; ++a) ASSERT_TRUE(q.Offer(Item(a, static_cast<uint8_t>(i))));
  while (q.Size() < kSendQueueLimit) ASSERT_TRUE(q.Offer(Item(0, 1)));
  ASSERT_TRUE(q.Offer(Item(9, 1)));  // the quiet terminal's reply
  EXPECT_EQ(q.Size(), kSendQueueLimit);
  EXPECT_EQ(log.Count("发送队列【401】 终端20 消息积压 丢弃旧消息"), 1);
  EXPECT_EQ(log.Count("消息积压"), 1);
  EXPECT_EQ(log.Count("已满"), 0);

  clk->Advance(MaxSendWait() + 1ms);
  ASSERT_TRUE(q.Offer(Item(9, 2)));
  EXPECT_EQ(q.Size(), kSendQueueLimit - kLanes * kTerminalSendShare + 1);  // the pushes and the fresh reply
  EXPECT_EQ(log.Count("消息积压"), int(kLanes) + 1);
  EXPECT_EQ(log.Count("发送队列【401】 终端9 消息积压 丢弃旧消息"), 1);
  const auto all = Drain(q);
  EXPECT_EQ(std::count(all.begin(), all.end(), "9:2"), 1);
  EXPECT_EQ(all.size(), kSendQueueLimit - kLanes * kTerminalSendShare + 1);
}

TEST(TransmitQueue, AQueueOfPushesToEveryTerminalRefusesAtItsBound) {
  testkit::LogCapture log;
  TransmitQueue q("401");
  while (q.Size() < kSendQueueLimit) ASSERT_TRUE(q.Offer(Item(0, 1)));
  EXPECT_FALSE(q.Offer(Item(0, 2)));
  EXPECT_FALSE(q.Offer(Item(7, 1)));
  EXPECT_EQ(q.Size(), kSendQueueLimit);
  EXPECT_EQ(log.Count("发送队列【401】已满(5000条) 丢弃新消息"), 1);
  while (q.Size() > kSendQueueLimit / 2) (void)q.Poll();
  EXPECT_TRUE(q.Offer(Item(7, 2)));
  EXPECT_EQ(log.Count("发送队列【401】恢复 共丢弃2条消息"), 1);
  EXPECT_EQ(log.Count("发送队列"), 2);
}

}  // namespace
}  // namespace vdr::send
