// The configuration-sync worker's jobs on the send bench: order and pauses of the pushes,
// the exclusive hold, the reset after rooms, the pause holders and a failing job.
#include <gtest/gtest.h>

#include <stdexcept>

#include "qellib/common/jsonx/jsonx.h"
#include "tests/support/fakes/clocks.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/work/rules/smart_gate.h"
#include "vodaderav/work/device/smart_syn_queue.h"

namespace vdr::work {
namespace {

using namespace std::chrono_literals;
using testing::Strings;

// Sees every pause of a job: whether terminal 5 was held exclusively, and throws at the
// pause numbered `throwAt` (1-based; 0 never).
struct PauseWatch {
  int throwAt = 0;
  int count = 0;
  std::vector<bool> held;
  std::shared_ptr<clock::Source> Around(std::shared_ptr<clock::Source> inner) {
    return std::make_shared<testkit::PauseHookClock>(
        std::move(inner), [this](clock::Duration) { held.push_back(IsTerminationSmart(5)); },
        [this](clock::Duration) {
          if (++count == throwAt) throw std::runtime_error("bus gone");
        });
  }
};

class SyncQueue : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    settings_.frameIntervalMs = 40;
    AddChannel(1, 4, 0, 1);
    AddTerminal(5, 1);
    AddTerminal(6, 1);
    // The queue is process-wide: the jobs and addresses earlier tests queued are let go.
    while (synQueue().query->Poll()) {
    }
    std::lock_guard lock(synQueue().mu);
    synQueue().keys.clear();
  }
  static smartSynItem Job(int64_t address, bool smartSynItem::*flag) {
    smartSynItem j;
    j.address = address;
    j.*flag = true;
    return j;
  }
};

TEST_F(SyncQueue, TeaOnlyJobPushesTeaThenMarksWithoutReset) {
  data::TeaAppraiseMap.Store(3, data::TeaAppraise{3, {{1, true}}});
  Wheel();
  ASSERT_TRUE(synQueue().Offer(Job(5, &smartSynItem::isSendTeaToSmart)));
  ASSERT_TRUE(SynQueueTick());
  // No tea list on the bench: the tea push sends nothing, the marks come from the stored list.
  EXPECT_EQ(Trace(), (Strings{"pause 500ms", "pause 40ms", "pause 40ms", "5 54 06 0A 04 01 01 00 00", "pause 40ms"}));
  EXPECT_TRUE(logs.Contains("发送数据到设备:5"));
  EXPECT_TRUE(logs.Contains("开始发送茶水信息到设备【5】"));
  EXPECT_TRUE(logs.Contains("设备:5 数据发送完成 耗时 0s\n"));
  EXPECT_FALSE(yaxslot::GetArchetypeSlots()->IsPending("SendExecReboot_5"));
  EXPECT_FALSE(synQueue().Queued(5));
  data::TeaAppraiseMap.Clear();
}

TEST_F(SyncQueue, RoomJobResetsTheTerminalThreeSecondsLater) {
  Wheel();
  ASSERT_TRUE(synQueue().Offer(Job(5, &smartSynItem::isSendRoomToSmart)));
  ASSERT_TRUE(SynQueueTick());
  EXPECT_TRUE(yaxslot::GetArchetypeSlots()->IsPending("SendExecReboot_5"));
  auto resets = [&] {
    int n = 0;
    for (const auto& e : Trace()) n += e == "5 86 05 11 22 33 00 00 00";
    return n;
  };
  Advance(2);
  EXPECT_EQ(resets(), 0);
  Advance(1);
  WaitFor([&] { return resets() == 1; });
}

TEST_F(SyncQueue, HumanOnlyJobHasNoReset) {
  Wheel();
  ASSERT_TRUE(synQueue().Offer(Job(5, &smartSynItem::isExecSmartHuman)));
  ASSERT_TRUE(SynQueueTick());
  EXPECT_FALSE(yaxslot::GetArchetypeSlots()->IsPending("SendExecReboot_5"));
}

TEST_F(SyncQueue, FlagsRunInTheTableOrderEachAfterAPause) {
  smartSynItem j = Job(5, &smartSynItem::isExecSmartParameter);
  j.isExecSettingDevice = true;
  j.isSendCardsToSmart = true;
  ASSERT_TRUE(synQueue().Offer(j));
  ASSERT_TRUE(SynQueueTick());
  const auto messages = logs.Messages();
  auto at = [&](const std::string& text) {
    for (size_t k = 0; k < messages.size(); ++k)
      if (messages[k].find(text) != std::string::npos) return static_cast<int>(k);
    return -1;
  };
  const int cards = at("开始发送操作卡信息到设备【5】");
  const int params = at("发送[设备:5]基础配置");
  EXPECT_GT(cards, at("发送数据到设备:5"));
  EXPECT_GT(params, cards);
  EXPECT_GT(at("设备:5 数据发送完成"), params);
  // The compatibility and temperature-sensor commands come between the two.
  EXPECT_EQ(logs.Count("发送[设备:5]基础配置"), 1);
}

TEST_F(SyncQueue, ATerminalIsQueuedOnceUntilItsJobEnds) {
  EXPECT_TRUE(synQueue().Offer(Job(5, &smartSynItem::isSendTeaToSmart)));
  EXPECT_FALSE(synQueue().Offer(Job(5, &smartSynItem::isSendRoomToSmart)));
  EXPECT_TRUE(synQueue().Offer(Job(6, &smartSynItem::isSendTeaToSmart)));
  EXPECT_EQ(synQueue().query->Size(), 2u);
  ASSERT_TRUE(SynQueueTick());
  EXPECT_TRUE(synQueue().Offer(Job(5, &smartSynItem::isSendTeaToSmart)));
  ASSERT_TRUE(SynQueueTick());
  ASSERT_TRUE(SynQueueTick());
  EXPECT_FALSE(SynQueueTick());  // empty
}

TEST_F(SyncQueue, OverlappingHoldersKeepItIdleUntilBothEnd) {
  ASSERT_TRUE(synQueue().Offer(Job(5, &smartSynItem::isSendTeaToSmart)));
  auto gather = std::make_unique<SynPauseHold>();
  {
    SynPauseHold check;
    EXPECT_FALSE(SynQueueTick());
  }
  EXPECT_FALSE(SynQueueTick());  // the check ended, the gather still holds
  EXPECT_TRUE(synQueue().Queued(5));
  gather.reset();
  EXPECT_TRUE(SynQueueTick());
}

TEST_F(SyncQueue, NoJobStartsDuringAFirmwareUpgrade) {
  ASSERT_TRUE(synQueue().Offer(Job(5, &smartSynItem::isSendTeaToSmart)));
  {
    RecModelHold upgrade(kRecModelUpgrade);
    EXPECT_FALSE(SynQueueTick());
    EXPECT_TRUE(synQueue().Queued(5));
  }
  EXPECT_TRUE(SynQueueTick());
}

TEST_F(SyncQueue, TheTerminalIsHeldExclusivelyForTheWholeJob) {
  PauseWatch watch;
  clock::SetSource(watch.Around(clock_));
  smartSynItem j = Job(5, &smartSynItem::isSendTeaToSmart);
  j.isExecSmartHuman = true;
  ASSERT_TRUE(synQueue().Offer(j));
  ASSERT_TRUE(SynQueueTick());
  ASSERT_GE(watch.held.size(), 3u);
  for (bool h : watch.held) EXPECT_TRUE(h);
  EXPECT_FALSE(IsTerminationSmart(5));
  EXPECT_EQ(DetectionRec({5}).second, false);
}

TEST_F(SyncQueue, AThrowingActionSparesTheNextJob) {
  PauseWatch watch;
  watch.throwAt = 2;  // the pause before the first push
  clock::SetSource(watch.Around(clock_));
  ASSERT_TRUE(synQueue().Offer(Job(5, &smartSynItem::isSendRoomToSmart)));
  ASSERT_TRUE(synQueue().Offer(Job(6, &smartSynItem::isExecSmartHuman)));
  ASSERT_TRUE(SynQueueTick());
  EXPECT_TRUE(logs.Contains("设备:5 数据同步发生错误:bus gone"));
  EXPECT_FALSE(IsTerminationSmart(5));
  EXPECT_FALSE(synQueue().Queued(5));
  EXPECT_FALSE(logs.Contains("设备:5 数据发送完成"));
  ASSERT_TRUE(SynQueueTick());
  EXPECT_TRUE(logs.Contains("设备:6 数据发送完成 耗时 "));
}

TEST(SyncTicker, ALateTickIsHeldOnceAndTheGridKept) {
  const auto t = clock::FromLocal(2024, 3, 3, 14, 0, 0);
  struct Case {
    clock::Duration end;  // when the step ended, after tick t
    bool held;
    clock::Duration next;
  };
  const Case cases[] = {
      {-300ms, false, 0s},  // a short step: wait for t
      {0ms, true, 1s},      // t fell due as the step ended
      {3500ms, true, 4s},   // t held, t+1 .. t+3 dropped
      {2s, true, 3s},
  };
  for (const auto& c : cases) {
    const auto after = NextSynTick(t, t + c.end);
    EXPECT_EQ(after.held, c.held) << c.end.count();
    EXPECT_EQ(after.next, t + c.next) << c.end.count();
  }
}

}  // namespace
}  // namespace vdr::work
