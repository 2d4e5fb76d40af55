// Clock-hasten reminders on the send bench with the fake clock: filing, the resender's
// four sends 20 s apart and the give-up, the resender's ticks on a held clock,
// acknowledgements, sound codes, overtime values and the slot table's limits.
#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/work/device/smart_hasten_worker.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/tools/pool/pool.h"
#include "tests/support/fakes/clocks.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/data/worker.h"

namespace vdr::work {
namespace {

using testing::Strings;

const std::string kHasten300 =
    R"({"hastenData":[{"workerID":"W8001","remainSecond":300,"hastenType":1}],"message":["技师[工号]请加快"],"roomId":"R001"})";

class Hasten : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    ResetHastenForTest();
    local::ResetConfig();
    AddChannel(1, 4, 0, 1);
    Room("R001", "V01", 1, "使用中");
    RoomTerminal(1, "R001", 4);
    service::Worker w;
    w.ArchivesID = "W8001";
    w.ID = "8001";
    data::ShareMap.StoreList(data::kShareWorker, std::vector<service::Worker>{w});
    start = clock_->Now();
  }
  void TearDown() override {
    pool::General().WaitIdle();
    ResetHastenForTest();
    local::ResetConfig();
    DeviceBench::TearDown();
  }
  void RoomTerminal(uint8_t address, const std::string& room, int64_t kind, int64_t version = 0) {
    Terminal(address, room, version);
    data::CanSmartMap.UpdateIfPresent(std::to_string(address), [&](data::Smart& s) { s.Type = kind; });
  }
  void At(int seconds) { clock_->Set(start + std::chrono::seconds(seconds)); }
  static void Voice(bool artificer, bool buzzer, const std::string& filter = "") {
    auto c = *local::Config();
    c.Voice.IsPlayArtificer = artificer;
    c.Voice.IsBuzzerSound = buzzer;
    c.Voice.BuzzerSoundFilterRoomTypeId = filter;
    local::PublishConfig(c);
  }
  static send::HastenClock Reminder(uint8_t address) {
    send::HastenClock r;
    r.Address = address;
    r.WorkerShowID = "8001";
    return r;
  }
  clock::TimePoint start;
};

TEST_F(Hasten, SentFourTimesTwentySecondsApartThenGivenUp) {
  processWorkerHasten(kHasten300);
  pool::General().WaitIdle();
  EXPECT_TRUE(logs.Contains("技师8001请加快"));
  HastenClockTask();
  EXPECT_EQ(Trace(), (Strings{"1 63 08 FF 80 01 2C 00 00", "pause 1000ms"}));
  for (int t : {10, 19}) {  // not due yet
    At(t);
    HastenClockTask();
  }
  for (int t : {20, 40, 60, 80}) {
    At(t);
    HastenClockTask();
  }
  pool::General().WaitIdle();
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(logs.Count(gofmt::Sprintf("设备:1 催钟发送%d 工号:8001 催钟时间:44", n)), 1) << n;
  EXPECT_EQ(logs.Count("设备:1 催钟失败 [0] 工号:8001 催钟时间:44"), 1);
  int sends = 0;
  for (const auto& e : Trace()) sends += e.rfind("1 63 08", 0) == 0;
  EXPECT_EQ(sends, 4);
  EXPECT_TRUE(HastenSlot(0)->IsFree);
  At(200);
  HastenClockTask();  // a freed slot is not sent again
  EXPECT_EQ(logs.Count("催钟发送"), 4);
}

// Counts the waits for a steady deadline that is still ahead, that is, the waits that
// block: the resender's ticks (the pool's checker waits for a wall deadline, and a tick
// that is already due after a long pass returns at once).
class TickWatch : public testkit::PauseHookClock {
 public:
  explicit TickWatch(std::shared_ptr<clock::Source> inner) : PauseHookClock(std::move(inner), nullptr) {}
  using PauseHookClock::WaitUntil;
  bool WaitUntil(clock::SteadyPoint deadline, clock::Scope& cancel, const clock::ReadyFunc& ready) override {
    if (deadline > SteadyNow()) {
      {
        std::lock_guard lk(mu_);
        ++waits_;
      }
      cv_.notify_all();
    }
    return PauseHookClock::WaitUntil(deadline, cancel, ready);
  }
  // Until the n-th blocking wait has begun; the limit only ends a failing test.
  bool AwaitWaits(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return waits_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waits_ = 0;
};

// The resender never ends, so the pool is not waited for at the end.
class HastenResender : public Hasten {
 protected:
  void TearDown() override {
    clock::SetSource(clock_);
    if (fake) fake->Detach();
    ResetHastenForTest();
    local::ResetConfig();
    DeviceBench::TearDown();
  }
  std::shared_ptr<clock::FakeClock> fake;
};

// On a held clock the resender passes exactly when the clock's steady time has moved a
// period: it waits through the clock instead of polling.
TEST_F(HastenResender, PassesOnEachTickOfTheClock) {
  fake = std::make_shared<clock::FakeClock>(clock_->Now(), clock::FakeClock::Steady::kHeld);
  auto watch = std::make_shared<TickWatch>(fake);
  clock::SetSource(watch);
  processWorkerHasten(kHasten300);
  StartHastenResender();
  ASSERT_TRUE(watch->AwaitWaits(1));
  EXPECT_TRUE(Trace().empty());
  fake->Advance(kHastenPeriod);
  // The pass is over: its 1 s pause moved the held clock past the next tick, whose pass
  // finds nothing due, and the resender waits again.
  ASSERT_TRUE(watch->AwaitWaits(2));
  EXPECT_EQ(Trace(), (Strings{"1 63 08 FF 80 01 2C 00 00"}));
  fake->Advance(std::chrono::seconds(20));
  ASSERT_TRUE(watch->AwaitWaits(3));
  EXPECT_EQ(Trace(), (Strings{"1 63 08 FF 80 01 2C 00 00", "1 63 08 FF 80 01 2C 00 00"}));
  EXPECT_TRUE(logs.WaitFor("设备:1 催钟发送2 工号:8001 催钟时间:44"));
}

TEST_F(Hasten, AcknowledgementFreesOnlyFromTheSlotsTerminal) {
  processWorkerHasten(kHasten300);
  EXPECT_EQ(RecHastenClock(2, 0), "");
  EXPECT_FALSE(HastenSlot(0)->IsFree);
  EXPECT_EQ(RecHastenClock(1, 0), "催钟反馈成功[0] 工号:8001 催钟时间:44");
  EXPECT_TRUE(HastenSlot(0)->IsFree);
  EXPECT_EQ(RecHastenClock(1, 0), "");  // already free
  EXPECT_EQ(RecHastenClock(1, 9), "");  // never used
  HastenClockTask();
  EXPECT_TRUE(Trace().empty());
}

TEST_F(Hasten, AnAcknowledgementDuringTheSendsPauseKeepsTheSlotFree) {
  processWorkerHasten(kHasten300);
  // Slot 0 is acknowledged from inside the send's 1 s pause.
  std::string answer;
  clock::SetSource(std::make_shared<testkit::PauseHookClock>(clock_, nullptr, [&](clock::Duration d) {
    if (d == std::chrono::seconds(1)) answer = RecHastenClock(1, 0);
  }));
  HastenClockTask();
  clock::SetSource(clock_);
  EXPECT_EQ(answer, "催钟反馈成功[0] 工号:8001 催钟时间:44");
  EXPECT_TRUE(HastenSlot(0)->IsFree);
  At(20);
  HastenClockTask();
  EXPECT_EQ(Trace().size(), 2u);  // the one send and its pause only
}

TEST_F(Hasten, SoundCodesByVoiceSettingsAndRoomType) {
  struct Case {
    bool artificer, buzzer;
    std::string filter;
    uint8_t normal, overtime;
  } cases[] = {
      {true, false, "", 0, 4},  {true, true, "RTX", 1, 1},  {true, true, "RTX,RT01", 0, 4},
      {false, false, "", 2, 5}, {false, true, "RTX", 3, 3}, {false, true, "RT01", 2, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter + (c.artificer ? " artificer" : "") + (c.buzzer ? " buzzer" : ""));
    Voice(c.artificer, c.buzzer, c.filter);
    EXPECT_EQ(HastenSoundType(false, "RT01"), c.normal);
    EXPECT_EQ(HastenSoundType(true, "RT01"), c.overtime);
  }
}

TEST_F(Hasten, OvertimeValueByFirmwareAndBuzzer) {
  const std::string over = R"({"hastenData":[{"workerID":"W8001","remainSecond":-90}],"roomId":"R001"})";
  struct Case {
    int64_t version;
    bool buzzer;
    uint8_t value;
  } cases[] = {{2046, false, 0}, {2047, false, 90}, {2047, true, 0}, {3000, false, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ResetHastenForTest();
    Voice(true, c.buzzer);
    RoomTerminal(1, "R001", 4, c.version);
    processWorkerHasten(over);
    ASSERT_TRUE(HastenSlot(0));
    EXPECT_EQ(HastenSlot(0)->RemainMinite, c.value);
  }
}

TEST_F(Hasten, OnlyRoomTerminalsAndKnownWorkersGetReminders) {
  for (int64_t kind : {10, 5, 8}) {
    SCOPED_TRACE(kind);
    RoomTerminal(1, "R001", kind);
    processWorkerHasten(kHasten300);
    EXPECT_FALSE(HastenSlot(0));
  }
  RoomTerminal(1, "R001", 12);
  processWorkerHasten(R"({"hastenData":[{"workerID":"W404","remainSecond":60}],"message":["[工号]快"],"roomId":"R001"})");
  pool::General().WaitIdle();
  EXPECT_FALSE(HastenSlot(0));
  EXPECT_TRUE(logs.Contains("W404快"));
  processWorkerHasten(R"({"roomId":"R999"})");
  EXPECT_TRUE(logs.Contains("催钟命令 房间[R999] 不存在命令自动忽略"));
  processWorkerHasten(R"({"hastenData":"x","roomId":"R001"})");
  EXPECT_TRUE(logs.Contains("解析催钟命令信息[{\"hastenData\":\"x\",\"roomId\":\"R001\"}] 发生错误:"));
}

TEST_F(Hasten, FullTableDropsThenTheLowestFreedSlotIsTaken) {
  for (int i = 0; i < kHastenSlots; ++i) ASSERT_EQ(addToQuery(Reminder(1)), i);
  EXPECT_EQ(addToQuery(Reminder(1)), std::nullopt);
  EXPECT_NE(RecHastenClock(1, 200), "");
  EXPECT_NE(RecHastenClock(1, 17), "");
  EXPECT_EQ(addToQuery(Reminder(1)), 17);
  EXPECT_EQ(HastenSlot(17)->Pos, 17);
}

TEST_F(Hasten, ConcurrentFilingsNeverShareASlot) {
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<int> slots;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 32; ++i) {
        auto s = addToQuery(Reminder(1));
        ASSERT_TRUE(s);
        std::lock_guard lock(mu);
        EXPECT_TRUE(slots.insert(*s).second) << *s;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(slots.size(), 256u);
}

}  // namespace
}  // namespace vdr::work
