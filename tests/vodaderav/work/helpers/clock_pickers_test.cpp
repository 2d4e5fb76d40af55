// The clock terms and pickers over scripted clock lists and bills.
#include "vodaderav/work/helpers/clock_pickers.h"

#include <gtest/gtest.h>

#include "tests/vodaderav/work/helpers/helpers_testkit.h"
#include "vodaderav/data/worker.h"

namespace vdr::work {
namespace {

using testing::ClockIn;

TEST(ClockPickers, EmptyListGivesNoneEverywhere) {
  Clocks none;
  EXPECT_FALSE(getWorkerFirstPendingClock(none, "R1").first);
  EXPECT_FALSE(getWorkerNamedClockLimitCurRoom(none, "R1"));
  EXPECT_FALSE(getWorkerFirstClockAndCurClock(none).first);
  EXPECT_FALSE(getWorkerOtherPendingClock(none, ""));
  EXPECT_EQ(getWorkerAllWaitRooms(none), (std::pair<std::string, double>{"", 0}));
  EXPECT_FALSE(getWorkerBackData(none));
  EXPECT_FALSE(getWorkerEndClock(none, "R1").first);
  EXPECT_FALSE(getWorkerEndClock(none, "R1").second);
  EXPECT_EQ(getAllPendingUpClockAmount(none, "R1"), 0);
}

TEST(ClockPickers, AmountZeroOrStartTimesZeroIsInvisible) {
  auto noAmount = ClockIn("1", "R1", 0);
  auto noTimes = ClockIn("2", "R1");
  noTimes.GoodsStartTimes = 0;
  for (const auto& c : {noAmount, noTimes}) {
    Clocks list{c};
    EXPECT_FALSE(IsCountableClock(c));
    EXPECT_FALSE(getWorkerFirstPendingClock(list, "").first);
    EXPECT_FALSE(getWorkerFirstPendingClock(list, "R1").second);
    EXPECT_FALSE(getWorkerOtherPendingClock(list, ""));
    EXPECT_EQ(getAllPendingUpClockAmount(list, "R1"), 0);
    EXPECT_EQ(getWorkerAllWaitRooms(list).first, "");
    EXPECT_FALSE(getWorkerBackData(list));
    auto ended = c;
    ended.EndDatetime = "2024-05-01 10:00:00";
    auto [clock, inRoom] = getWorkerEndClock({ended}, "R1");
    EXPECT_FALSE(clock);
    EXPECT_TRUE(inRoom);  // the room is named by the list, countable or not
  }
}

TEST(ClockPickers, FirstPendingClock) {
  Clocks list{ClockIn("1", "R1", 1, "", "2024-05-01 10:00:00"), ClockIn("2", "R2"), ClockIn("3", "R3")};
  // An empty room id answers at the first open clock, never a room match.
  auto [first, inRoom] = getWorkerFirstPendingClock(list, "");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ID, "2");
  EXPECT_FALSE(inRoom);
  std::tie(first, inRoom) = getWorkerFirstPendingClock(list, "R3");
  EXPECT_EQ(first->ID, "2");
  ASSERT_TRUE(inRoom);
  EXPECT_EQ(inRoom->ID, "3");
  std::tie(first, inRoom) = getWorkerFirstPendingClock(list, "R1");  // R1's clock ended
  EXPECT_EQ(first->ID, "2");
  EXPECT_FALSE(inRoom);
  EXPECT_EQ(getAllPendingUpClockAmount(list, "R2"), 1);
  EXPECT_EQ(getWorkerOtherPendingClock(list, "R2")->ID, "3");
  EXPECT_EQ(getWorkerOtherPendingClock(list, "")->ID, "2");
}

TEST(ClockPickers, NamedClockOutsideTheRoomAndRunningClock) {
  auto named = ClockIn("1", "R2");
  named.IsNamed = 1;
  auto smallNamed = ClockIn("2", "R2");
  smallNamed.IsNamed = 1;
  smallNamed.IsSmallGoods = 1;
  auto startedNamed = ClockIn("3", "R2", 1, "2024-05-01 10:00:00");
  startedNamed.IsNamed = 1;
  auto hereNamed = ClockIn("4", "R1");
  hereNamed.IsNamed = 1;
  EXPECT_EQ(getWorkerNamedClockLimitCurRoom({smallNamed, startedNamed, hereNamed, named}, "R1")->ID, "1");
  EXPECT_FALSE(getWorkerNamedClockLimitCurRoom({smallNamed, startedNamed, hereNamed}, "R1"));

  auto [first, running] = getWorkerFirstClockAndCurClock({named, startedNamed});
  EXPECT_EQ(first->ID, "1");
  EXPECT_EQ(running->ID, "3");
  EXPECT_FALSE(getWorkerFirstClockAndCurClock({named}).second);
}

TEST(ClockPickers, WaitRoomsJoinDistinctRoomsAndSumEveryAmount) {
  auto noRoom = ClockIn("4", "");
  noRoom.RoomShowID = "";
  Clocks list{ClockIn("1", "101", 1), ClockIn("2", "102", 2), ClockIn("3", "101", 1.5), noRoom,
              ClockIn("5", "103", 1, "", "2024-05-01 10:00:00")};
  auto [rooms, amount] = getWorkerAllWaitRooms(list);
  EXPECT_EQ(rooms, "101 102");
  EXPECT_DOUBLE_EQ(amount, 4.5);
}

TEST(ClockPickers, BackDataIsNoneWhileANotBackClockIsOpen) {
  auto endedEarly = ClockIn("1", "R1", 1, "x", "2024-05-01 10:00:00");
  auto endedLate = ClockIn("2", "R1", 1, "x", "2024-05-01 11:00:00");
  auto open = ClockIn("3", "R2");
  EXPECT_FALSE(getWorkerBackData({endedEarly, endedLate, open}));
  EXPECT_EQ(getWorkerBackData({endedEarly, endedLate})->ID, "2");
  // A clock already back does not count, open or not.
  open.BackDatetime = "2024-05-01 12:00:00";
  EXPECT_EQ(getWorkerBackData({endedEarly, open, endedLate})->ID, "2");
  // An unreadable end is the zero time: kept only when first.
  auto unreadable = ClockIn("4", "R1", 1, "x", "later");
  EXPECT_EQ(getWorkerBackData({unreadable, endedEarly})->ID, "1");
  EXPECT_EQ(getWorkerBackData({unreadable})->ID, "4");
  EXPECT_EQ(getWorkerBackData({endedLate, endedLate})->ID, "2");
}

TEST(ClockPickers, EndClockKeepsTheLatestReadableEndAndTheFirstOfATie) {
  auto a = ClockIn("1", "R1", 1, "x", "2024-05-01 10:00:00");
  auto b = ClockIn("2", "R1", 1, "x", "2024-05-01 10:00:00");
  auto c = ClockIn("3", "R1", 1, "x", "2024-05-01 09:00:00");
  auto unreadable = ClockIn("4", "R1", 1, "x", "2024-13-01 10:00:00");
  auto other = ClockIn("5", "R2", 1, "x", "2024-05-01 12:00:00");
  auto [kept, inRoom] = getWorkerEndClock({unreadable, c, a, b, other}, "R1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->ID, "1");
  EXPECT_TRUE(inRoom);
  std::tie(kept, inRoom) = getWorkerEndClock({unreadable}, "R1");
  EXPECT_FALSE(kept);  // an unreadable end is skipped here
  EXPECT_TRUE(inRoom);
  std::tie(kept, inRoom) = getWorkerEndClock({other}, "R1");
  EXPECT_FALSE(inRoom);

  a.HandbrandID = b.HandbrandID = "H1";
  std::tie(kept, inRoom) = getWorkerEndClockByHandBrand({c, b, a}, "H1");
  EXPECT_EQ(kept->ID, "2");
  EXPECT_TRUE(inRoom);
}

TEST(ClockPickers, WorkOrderRows) {
  auto c = ClockIn("1", "208");
  EXPECT_EQ(getWorkerClockMsg(c, 2), (std::vector<std::string>{"请您到208房间 ", "排钟做足浴"}));
  EXPECT_EQ(getWorkerClockMsg(c, 1), (std::vector<std::string>{"请您到208房间,排钟做足浴"}));
  c.IsNamed = 1;
  c.HandbrandShowID = "12";
  EXPECT_EQ(getWorkerClockMsg(c, 2), (std::vector<std::string>{"请您到208房间为手牌12", "点钟做足浴"}));
  EXPECT_EQ(getWorkerClockMsg(c, 0), (std::vector<std::string>{"请您到208房间为手牌12,点钟做足浴"}));
}

business::ConsumeDTO Line(const std::string& id, const std::string& category, const std::string& worker,
                          const std::string& end = "") {
  business::ConsumeDTO c;
  c.ID = id;
  c.GoodsID = "G" + id;
  c.GoodsName = "项目" + id;
  c.GoodsType1ID = category;
  c.Amount = 1;
  c.StartTimes = 60;
  c.EndDatetime = end;
  business::ConsumeWorkerDTO w;
  w.ID = "CW" + id;
  w.WorkerID = worker;
  w.HeadshipType = 2;
  c.ConsumeWorkers.push_back(w);
  return c;
}

TEST(ClockPickers, ReceiveWorkerClockInfo) {
  testing::ShopSettingsScope settings;
  testing::SetShop({{"DefaultConsumeSpiceType", std::string("T9,T8")}});
  business::ReceiveDTO bill;
  bill.ID = "B1";
  bill.RoomID = "R1";
  // An all-add-on bill gives no clock.
  bill.Consumes = {Line("1", "T9", "W1"), Line("2", "T8", "W1")};
  EXPECT_FALSE(getReceiveWorkerClockInfo(bill, "W1"));

  // The open clock in the bill's room is taken before an ended one.
  bill.Consumes = {Line("1", "T1", "W1", "2024-05-01 10:00:00"), Line("2", "T1", "W1"), Line("3", "T1", "W2")};
  bill.Consumes[1].ConsumeWorkers[0].IsNamed = 1;
  auto info = getReceiveWorkerClockInfo(bill, "W1");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ConsumeID, "2");
  EXPECT_EQ(info->ConsumeWorkerID, "CW2");
  EXPECT_EQ(info->GoodsID, "G2");
  EXPECT_EQ(info->GoodsName, "项目2");
  EXPECT_EQ(info->IsNamed, 1);

  // Only ended clocks: the latest; a floor manager's assignment (headship type 1) never counts.
  bill.Consumes = {Line("1", "T1", "W1", "2024-05-01 10:00:00"), Line("2", "T1", "W1", "2024-05-01 11:00:00")};
  bill.Consumes.push_back(Line("3", "T1", "W1"));
  bill.Consumes[2].ConsumeWorkers[0].HeadshipType = 1;
  EXPECT_EQ(getReceiveWorkerClockInfo(bill, "W1")->ConsumeID, "2");
  EXPECT_FALSE(getReceiveWorkerClockInfo(bill, "W3"));

  EXPECT_TRUE(checkReceiveHaveConsumeWorkerByReceive(bill));
  for (auto& c : bill.Consumes) c.ConsumeWorkers[0].HeadshipType = 1;
  EXPECT_FALSE(checkReceiveHaveConsumeWorkerByReceive(bill));
}

TEST(ClockPickers, ShownJobNumber) {
  testing::ShopSettingsScope settings;
  testing::ShowRule(1, 6, 3);
  EXPECT_EQ(data::GetShowIDByWorker("000123"), "123");
  testing::ShowRule(1, 5, 3);
  EXPECT_EQ(data::GetShowIDByWorker("000123"), "000123");
}

}  // namespace
}  // namespace vdr::work
