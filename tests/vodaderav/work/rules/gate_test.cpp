// The communication gate: its answers, its holders, and the inbound decoding that asks it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/vodaderav/work/work_testkit.h"
#include "vodaderav/can/decode.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/dispatch/smart_sink.h"

namespace vdr::work {
namespace {

using testing::DispatchBench;

// Checks two kinds of hold that can make the gate busy: one shared mode, and exclusive holds
// counted per address. The tests take and release them through scoped holders or the plain
// functions and ask DetectionRec, or the mode itself, in between. The last test asks indirectly,
// by passing decoded frames to receiveCmd and counting log lines and sent messages. TearDown
// removes the event sink before the bench goes down.
class Gate : public DispatchBench {
 protected:
  void TearDown() override {
    events::SetSink(nullptr);
    DispatchBench::TearDown();
  }
};

using Answer = std::pair<std::string, bool>;
const Answer kFree{"", false};
// These reason texts are also what RecModelHold gives as its Reason and what the decoding's log
// lines end with, so a changed wording shows up in several tests.
const Answer kUpgrade{"当前处于升级模式 通讯终止", true};
const Answer kSync{"当前处于同步模式 通讯终止", true};
const Answer kExclusive{"当前设备处理发送独占状态，通讯终止", true};

// Mode 1 or 2 answers before any key is looked at: with mode 1 and key 1 held, asking for key 1
// gives the upgrade text, not the exclusive one. A held key counts only if it is asked for, so
// holding 2 and asking for 1 is free.
TEST_F(Gate, ModeFirstThenKeysInOrder) {
  struct Case {
    int32_t mode;
    std::vector<int64_t> held, keys;
    Answer want;
  } cases[] = {
      {0, {}, {}, kFree},
      {0, {}, {1, 2}, kFree},
      {0, {2}, {1, 2}, kExclusive},
      {0, {2}, {1}, kFree},
      {0, {2}, {}, kFree},  // no key: the mode only
      {1, {}, {}, kUpgrade},
      {2, {}, {}, kSync},
      {1, {1}, {1}, kUpgrade},
      {2, {1}, {1}, kSync},
      {3, {}, {1}, kFree},
  };
  for (const auto& c : cases) {
    // Without the reset, key 1 from the upgrade and sync rows would still be held in the last row,
    // which expects a free gate.
    ResetGateForTest();
    SetRecModel(c.mode);
    for (auto k : c.held) SetTerminationSmart(k);
    EXPECT_EQ(DetectionRec(c.keys), c.want) << "mode " << c.mode;
  }
}

TEST_F(Gate, ModeIsTakenOnlyFromNormalAndGivenBackOnlyByItsHolder) {
  {
    RecModelHold sync(kRecModelSync);
    ASSERT_TRUE(sync.Held());
    {
      RecModelHold upgrade(kRecModelUpgrade);
      EXPECT_FALSE(upgrade.Held());
      EXPECT_EQ(upgrade.Reason(), "当前处于同步模式 通讯终止");
      RecModelHold second(kRecModelSync);
      EXPECT_FALSE(second.Held()) << "a second sync does not share the first one's mode";
    }
    EXPECT_EQ(recModel().load(), kRecModelSync) << "refused holders give nothing back";
  }
  EXPECT_EQ(recModel().load(), kRecModelNormal);

  EXPECT_TRUE(TakeRecModel(kRecModelUpgrade));
  // A give-back names the mode it means to end, so one for sync cannot end an upgrade.
  EXPECT_FALSE(GiveBackRecModel(kRecModelSync));
  EXPECT_EQ(recModel().load(), kRecModelUpgrade);
  EXPECT_TRUE(GiveBackRecModel(kRecModelUpgrade));
  // Accepts either answer for taking the normal mode; it rules out only a success that leaves
  // another mode in force.
  EXPECT_FALSE(TakeRecModel(kRecModelNormal) && recModel().load() != kRecModelNormal);
}

TEST_F(Gate, AHeldModeIsGivenBackAtItsCeilingAndOnlyOnce) {
  testkit::FakeClockScope clk{clock::SystemClock::now(), clock::FakeClock::Steady::kHeld};
  testkit::LogCapture logs;
  auto upgrade = std::make_unique<RecModelHold>(kRecModelUpgrade);
  ASSERT_TRUE(upgrade->Held());
  upgrade->Ceiling(std::chrono::seconds(90));
  // The held clock moves only by Advance, so the ceiling's watch must already be waiting on it
  // before the 89 seconds pass.
  ASSERT_TRUE(clk->AwaitWaiters(1));
  clk->Advance(std::chrono::seconds(89));
  // A pause in real time, in which a watch that fired too early would show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recModel().load(), kRecModelUpgrade) << "not before the ceiling";
  clk->Advance(std::chrono::seconds(1));
  EXPECT_TRUE(logs.WaitFor("通讯模式1 已超过90秒上限 恢复正常通讯"));
  EXPECT_EQ(recModel().load(), kRecModelNormal);
  EXPECT_FALSE(upgrade->Held());

  // The expired holder's end gives back nothing another holder took since.
  RecModelHold sync(kRecModelSync);
  ASSERT_TRUE(sync.Held());
  upgrade.reset();
  EXPECT_EQ(recModel().load(), kRecModelSync);
}

TEST_F(Gate, AHoldThatEndsBeforeItsCeilingStopsTheWatch) {
  testkit::FakeClockScope clk{clock::SystemClock::now(), clock::FakeClock::Steady::kHeld};
  {
    RecModelHold upgrade(kRecModelUpgrade);
    upgrade.Ceiling(std::chrono::seconds(10));
    ASSERT_TRUE(clk->AwaitWaiters(1));
  }
  EXPECT_EQ(recModel().load(), kRecModelNormal);
  RecModelHold sync(kRecModelSync);
  // Twenty seconds are past the ended hold's ceiling of ten. The sync mode taken since must still
  // stand.
  clk->Advance(std::chrono::seconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recModel().load(), kRecModelSync);
}

TEST_F(Gate, ExclusiveHoldsAreCountedPerAddress) {
  auto second = std::make_unique<TerminationHold>(7);
  {
    TerminationHold sync(7);
    TerminationHold other(8);
    EXPECT_EQ(DetectionRec({7}), kExclusive);
  }
  EXPECT_EQ(DetectionRec({7}), kExclusive) << "the first hold ending released the second";
  EXPECT_EQ(DetectionRec({8}), kFree);
  second.reset();
  EXPECT_EQ(DetectionRec({7}), kFree);
  RemoveTerminationSmart(7);  // one removal too many changes nothing
  // Had the surplus removal taken the count to -1, this hold would only bring it back to 0 and the
  // address would read as free.
  SetTerminationSmart(7);
  EXPECT_EQ(DetectionRec({7}), kExclusive);
}

// Four threads share each of the two addresses, and all eight compete for the mode, so many mode
// holds may be refused. Only the end state is checked: one lost count or one wrong give-back would
// leave something busy.
TEST_F(Gate, OverlappingHoldersFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        TerminationHold hold(t % 2);
        RecModelHold mode(t % 2 ? kRecModelSync : kRecModelUpgrade);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(DetectionRec({0, 1}), kFree);
  EXPECT_EQ(recModel().load(), kRecModelNormal);
}

can::ReceiveDataFrame Card(uint8_t address) {
  can::ReceiveDataFrame f;
  f.Address = address;
  f.Data = {0x43, 0x07, 0x00, 0x12, 0x34, 0x56, 0x78, 0x00};
  f.EffectiveCount = 7;
  f.TotalFrameCount = 1;
  return f;
}

can::ReceiveDataFrame Key(uint8_t address, uint8_t key) {
  can::ReceiveDataFrame f;
  f.Address = address;
  f.Data = {0x42, 0x03, key, 0, 0, 0, 0, 0};
  f.EffectiveCount = 3;
  f.TotalFrameCount = 1;
  return f;
}

TEST_F(Gate, InboundDecodingDropsEveryMessageWhileTheGateIsBusy) {
  InstallWorkSink();
  Terminal(1, kKindRoom);
  testkit::LogCapture logs;
  {
    RecModelHold sync(kRecModelSync);
    can::receiveCmd(Key(1, 5));
    can::receiveCmd(Card(1));
  }
  // One line for the key and one for the card: both frames were refused at the gate.
  EXPECT_EQ(logs.Count("设备: 1  CAN通讯终止当前处于同步模式 通讯终止 "), 2);
  EXPECT_TRUE(Sent().empty());
  {
    TerminationHold hold(1);
    can::receiveCmd(Key(1, 5));
  }
  EXPECT_EQ(logs.Count("设备: 1  CAN通讯终止当前设备处理发送独占状态，通讯终止 "), 1);
  EXPECT_TRUE(Sent().empty());
  // Free again: the key reaches the dispatch and gets the expired box.
  can::receiveCmd(Key(1, 5));
  EXPECT_EQ(Sent().size(), 2u);
}

}  // namespace
}  // namespace vdr::work
