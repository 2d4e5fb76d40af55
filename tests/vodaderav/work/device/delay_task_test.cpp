// The gather job and the keyed delayed tasks on the process-wide wheel, driven by the
// bench's clock.
#include <gtest/gtest.h>

#include <thread>

#include "qellib/tools/pool/pool.h"
#include "qellib/tools/yaxslot/yaxslot.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/work/smart_delay_task.h"
#include "vodaderav/work/smart_syn_queue.h"

namespace vdr::work {
namespace {

using namespace std::chrono_literals;
using testing::Strings;

class DelayTasks : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    AddChannel(1, 4, 0, 1);
    for (uint8_t a : {1, 2, 3}) AddTerminal(a, 1);
    start_ = clock::Now();
  }
  // Starts the process-wide wheel on the bench clock.
  void Wheel() {
    pool::InitGeneralPool();
    yaxslot::InitDelayTaskQuery();
    WaitFor([] { return yaxslot::GetArchetypeSlots()->IsRunning(); });
  }
  // Moves the bench clock on second by second, letting the wheel tick each one.
  void Advance(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      now_ += 1s;
      clock_->Set(start_ + now_);
      const auto want = std::chrono::floor<std::chrono::seconds>(start_ + now_);
      WaitFor([&] { return yaxslot::GetArchetypeSlots()->Now() >= want; });
    }
  }
  static void WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(done());
  }
  Strings Requests() {
    Strings out;
    for (const auto& e : Trace())
      if (e.find(" 93 04 AA 55") != std::string::npos || e.rfind("pause", 0) == 0) out.push_back(e);
    return out;
  }
  clock::TimePoint start_;
  clock::Duration now_{0};
};

// Records the sync pause's holders at every pause of the job.
class HolderClock : public clock::Source {
 public:
  explicit HolderClock(std::shared_ptr<clock::Source> inner) : inner_(std::move(inner)) {}
  clock::TimePoint Now() override { return inner_->Now(); }
  void Sleep(clock::Duration d) override {
    holders.push_back(SynQueuePauseHolders());
    inner_->Sleep(d);
  }
  std::vector<int64_t> holders;

 private:
  std::shared_ptr<clock::Source> inner_;
};

TEST_F(DelayTasks, GatherOfThreeTerminalsIsPausedThroughout) {
  auto holders = std::make_shared<HolderClock>(clock_);
  clock::SetSource(holders);
  GatherSmartData();
  EXPECT_EQ(Requests(), (Strings{"pause 1000ms", "1 93 04 AA 55 00 00 00 00", "pause 1000ms",
                                 "2 93 04 AA 55 00 00 00 00", "pause 1000ms", "3 93 04 AA 55 00 00 00 00"}));
  EXPECT_EQ(holders->holders, (std::vector<int64_t>{1, 1, 1}));
  EXPECT_FALSE(SynQueuePaused());
}

TEST_F(DelayTasks, OverlappingHoldersKeepThePause) {
  auto first = std::make_unique<SynPauseHold>();
  {
    SynPauseHold second;
    EXPECT_EQ(SynQueuePauseHolders(), 2);
  }
  EXPECT_TRUE(SynQueuePaused());
  first.reset();
  EXPECT_FALSE(SynQueuePaused());
}

TEST_F(DelayTasks, ConfigurationRequestTwiceWithinFiveSecondsRunsOnce) {
  Wheel();
  TimedExecGetConfigData(1, 5s);
  Advance(2);
  TimedExecGetConfigData(1, 5s);
  EXPECT_TRUE(logs.Contains("此任务SendGetConfigData_1不能重复加入"));
  Advance(3);
  ASSERT_TRUE(logs.WaitFor("开始收集设备:1的配置数据"));
  Advance(4);
  EXPECT_EQ(Requests(), Strings{"1 93 04 AA 55 00 00 00 00"});
  EXPECT_EQ(logs.Count("开始收集设备:1的配置数据"), 1);
}

TEST_F(DelayTasks, GatherIsUnique) {
  Wheel();
  TimedExecGatherSmartData(5s);
  TimedExecGatherSmartData(5s);  // the same second: its slot holds the key
  EXPECT_TRUE(logs.Contains("该slots中已存在key为SendGatherAllSmartData的任务"));
  Advance(1);
  TimedExecGatherSmartData(5s);
  EXPECT_TRUE(logs.Contains("此任务SendGatherAllSmartData不能重复加入"));
  Advance(4);
  ASSERT_TRUE(logs.WaitFor("开始收集设备:3的配置数据"));
  WaitFor([] { return !SynQueuePaused(); });
}

}  // namespace
}  // namespace vdr::work
