// The operation context: expiry on the fake clock, what copies share with the store, cards,
// and the delayed room task against the fake cloud.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <nlohmann/json.hpp>

#include "qellib/tools/pool/pool.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/business/test_base.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/business/worker_dto.h"
#include "vodaderav/work/rules/smart_operate.h"
#include "vodaderav/work/rules/smart_room_control.h"

namespace vdr::work {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;

// Exercises the context kept per terminal address in OperateMap. Contexts are made, read out as
// copies, changed and written back with saveOperate, and the tests check at which step a change
// reaches the next reader. The map is shared, so it is emptied before and after each test. Time
// starts at noon on a fake clock, which makes expiry exact to the nanosecond. The room task tests
// hand such a context to sendSmartTask and collect what the handler receives and when.
class Operate : public ::testing::Test {
 protected:
  void SetUp() override { OperateMap.Clear(); }
  void TearDown() override { OperateMap.Clear(); }
  testkit::FakeClockScope clk{clock::FromLocal(2024, 5, 1, 12, 0, 0)};
};

std::shared_ptr<service::RoomInfo> Room(const std::string& id) {
  auto r = std::make_shared<service::RoomInfo>();
  r->ID = id;
  return r;
}

// CheckExpired answers true while the context is still valid. A new context has no lifetime beyond
// its own instant, so one nanosecond ends it. SetWorkerUseExpired makes it valid again and counts
// from the current time: after 16 seconds it still holds, which it would not if they were added to
// the old expiry.
TEST_F(Operate, CheckExpiredHoldsUpToAndIncludingTheExpiry) {
  auto op = NewOperate(1, nullptr, nullptr);
  EXPECT_TRUE(op.CheckExpired()) << "a new context is valid at the instant it is made";
  clk->Advance(std::chrono::nanoseconds(1));
  EXPECT_FALSE(op.CheckExpired());
  op.SetWorkerUseExpired(13, std::chrono::seconds(16));
  EXPECT_EQ(op.WorkKeyValue, 13);
  clk->Advance(std::chrono::seconds(16));
  EXPECT_TRUE(op.CheckExpired());
  clk->Advance(std::chrono::nanoseconds(1));
  EXPECT_FALSE(op.CheckExpired());
  EXPECT_FALSE(getOperate(1)) << "SetWorkerUseExpired stores nothing";
}

TEST_F(Operate, NewOperateDefaults) {
  auto card = initAnyCard();
  auto op = NewOperate(9, Room("R1"), card);
  EXPECT_EQ(op.Address, 9);
  EXPECT_EQ(op.Room->ID, "R1");
  EXPECT_EQ(op.Card, card);
  EXPECT_EQ(op.WorkKeyValue, 5);
  // Exact equality works because the fake clock does not move between the two readings.
  EXPECT_EQ(op.expiredTime, clock::Now());
  EXPECT_FALSE(op.Receive);
  EXPECT_FALSE(op.ClockInfo);
  // The map exists from the start, so copies made before the first AppendBusiness already share
  // it.
  ASSERT_TRUE(op.BusinessValue);
  EXPECT_EQ(op.BusinessValue->Size(), 0u);
}

// A copy of a context is shallow. What its pointers lead to is common to the copy and the store,
// while plain fields and the pointers themselves belong to the copy until saveOperate.
TEST_F(Operate, CopiesShareRecordsAndBusinessValuesButNotTheirOwnFields) {
  auto worker = std::make_shared<Worker>();
  worker->CardType = 2;
  auto stored = NewOperate(1, Room("R1"), initWorkerCard(worker));
  stored.Receive = std::make_shared<ReceiveInfo>();
  stored.Receive->ReceiveID = "B1";
  saveOperate(stored);

  auto copy = *getOperate(1);
  // Visible in the store without a save, because both contexts point to the same business map.
  copy.AppendBusiness("destine", 3);
  copy.WorkKeyValue = 13;
  copy.Receive->SeatNumber = 4;            // inside a shared record: seen at once
  copy.Card->Worker->Name = "张三";
  copy.ClockInfo = std::make_shared<WorkerClockInfo>();  // which record: only on write-back
  auto now = *getOperate(1);
  EXPECT_EQ(now.TakeOutBusinessAs<int>("destine"), 3);
  EXPECT_EQ(now.Receive->SeatNumber, 4);
  EXPECT_EQ(now.Card->Worker->Name, "张三");
  EXPECT_EQ(now.WorkKeyValue, 5);
  EXPECT_FALSE(now.ClockInfo);

  // Cloning the record first is how a caller changes bill data without touching the stored
  // context: B2 stays private until the save.
  copy.Receive = std::make_shared<ReceiveInfo>(*copy.Receive);  // a private record
  copy.Receive->ReceiveID = "B2";
  EXPECT_EQ(getOperate(1)->Receive->ReceiveID, "B1");
  saveOperate(copy);
  now = *getOperate(1);
  EXPECT_EQ(now.WorkKeyValue, 13);
  EXPECT_EQ(now.Receive->ReceiveID, "B2");
  EXPECT_TRUE(now.ClockInfo);

  // The map is still shared after the save, so a removal through the copy also empties the stored
  // entry.
  copy.DelBusiness("destine");
  EXPECT_FALSE(getOperate(1)->TakeOutBusiness("destine"));
}

TEST_F(Operate, GetOperateReplacesRoomAndCardEvenWithEmptyOnes) {
  saveOperate(NewOperate(1, Room("R1"), initAnyCard()));
  // Null is taken as the new value and not as "keep the old one". A caller that wants to keep the
  // stored room or card has to pass it in again.
  auto copy = GetOperate(1, nullptr, nullptr);
  EXPECT_FALSE(copy.Room);
  EXPECT_FALSE(copy.Card);
  EXPECT_EQ(getOperate(1)->Room->ID, "R1") << "nothing stored until the copy is written back";
  saveOperate(copy);
  EXPECT_FALSE(getOperate(1)->Room);

  // Address 2 has no stored context, so this one is built with the defaults of NewOperate, such as
  // key value 5.
  auto fresh = GetOperate(2, Room("R2"), nullptr);
  EXPECT_EQ(fresh.Room->ID, "R2");
  EXPECT_EQ(fresh.WorkKeyValue, 5);
  EXPECT_FALSE(getOperate(2)) << "a context made and not written back is not there";
}

TEST_F(Operate, StoreOperationsAndTheirLines) {
  testkit::LogCapture logs;
  auto op = NewOperate(3, nullptr, nullptr);
  op.WorkKeyValue = 40;
  op.Receive = std::make_shared<ReceiveInfo>();
  op.AppendBusiness("msg-title", std::string("T"));
  // The context was not saved before, so cleanOperate also stores it. The key value goes from 40
  // to 255, while the bill and the business values stay readable.
  cleanOperate(op);
  EXPECT_EQ(getOperate(3)->WorkKeyValue, 255);
  EXPECT_TRUE(getOperate(3)->Receive);
  EXPECT_TRUE(getOperate(3)->TakeOutBusiness("msg-title"));
  setOperateMain(op);
  EXPECT_EQ(getOperate(3)->WorkKeyValue, 5);
  removeOperate(3);
  EXPECT_FALSE(getOperate(3));
  // ElementsAre wants exactly these three lines in this order, so any further line logged by the
  // store operations fails the test.
  EXPECT_THAT(logs.Messages(), ElementsAre("设备地址 3 操作流程【业务数据-已清空】", "设备地址 3 操作键设置为主界面",
                                           "设备地址 3 操作流程【已结束】"));
}

TEST_F(Operate, BusinessValues) {
  auto op = NewOperate(1, nullptr, nullptr);
  EXPECT_FALSE(op.TakeOutBusiness("msg-title"));
  op.AppendBusiness("msg-title", std::string("鞋吧"));
  // Taking a value out leaves it in the map: the next request still finds it and complains about
  // its type.
  EXPECT_EQ(op.TakeOutBusinessAs<std::string>("msg-title"), "鞋吧");
  testkit::LogCapture logs;
  // A wrong type gives a default value, here 0, and a log line instead of an exception, so a
  // caller cannot tell it from a stored 0.
  EXPECT_FALSE(op.TakeOutBusinessAs<int>("msg-title"));
  EXPECT_TRUE(logs.Contains("业务数据 msg-title 类型错误"));
  SmartOperate bare;  // built by hand: gets its map on first use
  bare.AppendBusiness("k", 1);
  EXPECT_EQ(bare.TakeOutBusinessAs<int>("k"), 1);
}

TEST_F(Operate, CardsAndTheirWorker) {
  for (int type = 1; type <= 5; ++type) {
    auto w = std::make_shared<Worker>();
    w->CardType = type;
    auto card = initWorkerCard(w);
    EXPECT_EQ(card->CardType, type);
    auto got = card->GetWorker();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), w);
  }
  auto system = initAnyCard();
  EXPECT_EQ(system->CardType, 6);
  // For the system card the call succeeds with a null worker. Callers therefore have to check the
  // pointer as well as ok().
  ASSERT_TRUE(system->GetWorker().ok());
  EXPECT_FALSE(system->GetWorker().value());
  auto hand = std::make_shared<HandBrand>();
  auto wristband = initHandBrandCard(hand);
  EXPECT_EQ(wristband->CardType, 11);
  EXPECT_EQ(wristband->HandBrand, hand);
  EXPECT_EQ(wristband->GetWorker().ErrorText(), "非员工卡类！");
  // 0 and 7 lie just outside the range 1 to 6 that GetWorker accepts, and 11 is the wristband's
  // type.
  for (int type : {0, 7, 11}) {
    CardInfo c;
    c.CardType = type;
    EXPECT_EQ(c.GetWorker().ErrorText(), "非员工卡类！") << type;
  }
}

// Every field gets a different value, so two swapped fields in either conversion would show up in
// the comparison.
TEST_F(Operate, BillReferences) {
  business::ReceiveDTO bill;
  bill.ID = "B";
  bill.RoomID = "R";
  bill.RoomShowID = "101";
  bill.HandbrandID = "H";
  bill.HandbrandShowID = "12";
  bill.GroupID = "G";
  auto r = getReceiveInfoByReceive(bill);
  // The bill's GroupID arrives as JoinID.
  EXPECT_EQ(std::tie(r->ReceiveID, r->RoomID, r->RoomShowID, r->HandBrandID, r->HandBrandShowID, r->JoinID),
            std::make_tuple("B", "R", "101", "H", "12", "G"));
  EXPECT_EQ(r->SeatNumber, 0);
  business::WorkerClockDetailRes clock;
  clock.ReceiveID = "B";
  clock.RoomID = "R";
  clock.RoomShowID = "101";
  clock.HandbrandID = "H";
  clock.HandbrandShowID = "12";
  auto c = getReceiveInfo(clock);
  EXPECT_EQ(std::tie(c->ReceiveID, c->RoomID, c->RoomShowID, c->HandBrandID, c->HandBrandShowID),
            std::make_tuple("B", "R", "101", "H", "12"));
  EXPECT_EQ(c->JoinID, "");
}

// --- the room task -----------------------------------------------------------------------------
class RoomTask : public Operate {
 protected:
  // The base SetUp empties the map first. The handler is installed last, once the cloud is running
  // and the pool is idle.
  void SetUp() override {
    Operate::SetUp();
    ASSERT_TRUE(business::testing::StartCloudForShop(cloud));
    base->goods["G"].CategoryType = "0";
    // The room tasks earlier tests handed to the default pool run out first, so that none
    // reaches this test's handler.
    pool::Default().WaitIdle();
    // The handler runs apart from the test's own thread, hence the lock and the notification. Each
    // message is stored with the fake time that has passed since the fixture was built.
    SetSmartTaskHandler([this](const ReceiveTaskMessage& m) {
      std::lock_guard lock(mu);
      records.push_back({m, clock::Now() - start});
      cv.notify_all();
    });
  }
  void TearDown() override {
    // The handler captures this fixture, so it has to be gone before the fixture is destroyed.
    SetSmartTaskHandler(nullptr);
    cloud.Stop();
    Operate::TearDown();
  }

  void Bills(const json& bills) { fakecloud::AnswerOperation(cloud, 30, 200, 200, bills.dump()); }
  static json Line(const std::string& id, const std::string& end) {
    return {{"id", id}, {"goodsId", "G"}, {"amount", 1}, {"startTimes", 60}, {"endDatetime", end}};
  }

  // The ids match the bill and the line C1 that the tests give the cloud. The context is only
  // passed along and not saved in OperateMap.
  SmartOperate Context() {
    auto op = NewOperate(4, nullptr, nullptr);
    op.Receive = std::make_shared<ReceiveInfo>();
    op.Receive->ReceiveID = "B1";
    op.Receive->RoomID = "RM1";
    op.ClockInfo = std::make_shared<WorkerClockInfo>();
    op.ClockInfo->ConsumeID = "C1";
    op.ClockInfo->GoodsID = "G";
    return op;
  }

  struct Record {
    ReceiveTaskMessage msg;
    clock::Duration at;
  };
  // Waits (really) for n records, then a moment longer for any that should not come.
  std::vector<Record> Await(size_t n) {
    std::unique_lock lock(mu);
    // Gives up after five real seconds and returns what there is, so callers have to check the
    // size themselves.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return records.size() >= n; });
    // The handler needs this mutex to add a record; holding it through the pause would keep out
    // the very messages the pause is meant to catch.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lock.lock();
    return records;
  }

  fakecloud::FakeCloud cloud;
  business::testing::BaseScope base;
  // The clock scope is a member of the base class and so exists already. Offsets count from here,
  // which is why the tests can expect exactly 3 or 4 seconds.
  clock::TimePoint start = clock::Now();
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Record> records;
};

TEST_F(RoomTask, ClockEndWithAClockStillRunningSendsOneRecordAfterThreeSeconds) {
  Bills(json::array({{{"id", "B1"}, {"roomId", "RM1"}, {"consumes", {Line("C1", "2024-05-01 11:00:00"), Line("C2", "")}}}}));
  sendSmartTask(kTaskClockEnd, Context());
  // Asks for two although one is expected, so the full timeout passes and a late second message
  // would still be seen.
  auto got = Await(2);
  ASSERT_EQ(got.size(), 1u);
  const auto& m = got[0].msg;
  EXPECT_EQ(std::tie(m.Address, m.ExternalType, m.RoomID, m.ReceiveId, m.ConsumeId, m.GoodsId),
            std::make_tuple(uint8_t{4}, std::string("下钟"), std::string("RM1"), std::string("B1"), std::string("C1"),
                            std::string("G")));
  EXPECT_EQ(got[0].at, std::chrono::seconds(3));
  // The bills were read once, and C2's line in them is what held back the second message.
  EXPECT_EQ(fakecloud::RecordedOperations(cloud, 30).size(), 1u);
}

TEST_F(RoomTask, EveryClockEndedAddsAllClocksEndOneSecondLater) {
  Bills(json::array({{{"id", "B1"}, {"roomId", "RM1"}, {"consumes", {Line("C1", "2024-05-01 11:00:00")}}}}));
  sendSmartTask(kTaskClockEnd, Context());
  auto got = Await(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].msg.ExternalType, "下钟");
  EXPECT_EQ(got[1].msg.ExternalType, "全部下钟");
  EXPECT_EQ(got[1].msg.ConsumeId, "C1");
  // Three seconds for the clock's own message plus one for the follow-up.
  EXPECT_EQ(got[1].at, std::chrono::seconds(4));
}

TEST_F(RoomTask, NoAllClocksEndWhenTheCloudCannotBeRead) {
  testkit::LogCapture logs;
  // Stopped before the task is sent, so the bill read fails. The first message needs no cloud and
  // still goes out; the follow-up is withheld and logged, since an unread bill cannot show that
  // every clock has ended.
  cloud.Stop();
  sendSmartTask(kTaskClockEnd, Context());
  auto got = Await(2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].msg.ExternalType, "下钟");
  EXPECT_TRUE(logs.WaitFor("房间:RM1 下钟后检查全部下钟失败："));
}

TEST_F(RoomTask, OtherTasksAskNothingAndTakeTheirIdsWhenSubmitted) {
  // Makes the fake clock's waits last a while in real time, so the ids are changed below while the
  // task is still pending.
  clk->SetRealPause(std::chrono::milliseconds(100));
  auto op = Context();
  sendSmartTask(kTaskOpenBill, op);
  op.Receive->ReceiveID = "CHANGED";  // the terminal's next event changes the shared record
  op.ClockInfo->ConsumeID = "CHANGED";
  auto got = Await(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].msg.ExternalType, "开单");
  EXPECT_EQ(got[0].msg.ReceiveId, "B1");
  EXPECT_EQ(got[0].msg.ConsumeId, "C1");
  // Opening a bill has no follow-up to decide, so the bills are not read.
  EXPECT_TRUE(fakecloud::RecordedOperations(cloud, 30).empty());

  // Drops the first record, or the next Await(1) would be satisfied by it at once.
  records.clear();
  // Missing records are tolerated: the message still goes out with the address, and the ids it
  // cannot fill stay empty.
  sendSmartTask(kTaskClockStart, NewOperate(5, nullptr, nullptr));  // no bill, no clock
  got = Await(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].msg.Address, 5);
  EXPECT_EQ(got[0].msg.RoomID, "");
  EXPECT_EQ(got[0].msg.GoodsId, "");
}

}  // namespace
}  // namespace vdr::work
