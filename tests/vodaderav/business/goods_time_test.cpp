// Unit durations by time-of-day periods and the minutes left on a clock.
#include <gtest/gtest.h>

#include "tests/support/testsupport.h"
#include "tests/vodaderav/business/test_base.h"
#include "vodaderav/business/goods_time.h"

namespace vdr::business {
namespace {

using testing::BaseScope;
using testing::Period;

// The period stays installed for both calls and the start is the same, so the change from 60 to 45
// can come only from the switch. The 60 is the duration the caller passes in.
TEST(GoodsTime, PeriodsCountOnlyWhenSwitchedOn) {
  BaseScope base;
  base->periods["G"] = {Period("G", "22:00:00", "02:00:00", 45)};
  base->useGoodsTime = false;
  EXPECT_EQ(GetGoodsTime("G", 60, "2024-05-01 23:30:00"), 60);
  base->useGoodsTime = true;
  EXPECT_EQ(GetGoodsTime("G", 60, "2024-05-01 23:30:00"), 45);
}

// A period whose start is later than its end runs over midnight. Both ends belong to it: 22:00:00
// and 02:00:00 give 45, while one second outside either end falls back to the passed 60. The dates
// differ from the period's own, so just the time of day is compared.
TEST(GoodsTime, PeriodAroundMidnightWithInclusiveEnds) {
  BaseScope base;
  base->useGoodsTime = true;
  base->periods["G"] = {Period("G", "22:00:00", "02:00:00", 45)};
  struct Case {
    const char* start;
    float want;
  };
  for (const auto& c : std::vector<Case>{{"2024-05-01 22:00:00", 45},
                                         {"2024-05-01 23:30:00", 45},
                                         {"2024-05-02 00:00:00", 45},
                                         {"2024-05-02 01:59:59", 45},
                                         {"2024-05-02 02:00:00", 45},
                                         {"2024-05-02 02:00:01", 60},
                                         {"2024-05-01 21:59:59", 60}})
    EXPECT_EQ(GetGoodsTime("G", 60, c.start), c.want) << c.start;
}

TEST(GoodsTime, PeriodWithinOneDay) {
  BaseScope base;
  base->useGoodsTime = true;
  base->periods["G"] = {Period("G", "08:00:00", "17:30:00", 90)};
  EXPECT_EQ(GetGoodsTime("G", 60, "2024-05-01 08:00:00"), 90);
  EXPECT_EQ(GetGoodsTime("G", 60, "2024-05-01 17:30:00"), 90);
  // The end is inclusive to the second: 17:30:00 still gives 90, 17:30:01 gives the default.
  EXPECT_EQ(GetGoodsTime("G", 60, "2024-05-01 17:30:01"), 60);
  EXPECT_EQ(GetGoodsTime("G", 60, "2024-05-01 07:59:59"), 60);
}

TEST(GoodsTime, FirstMatchingPeriodWinsAndOthersAreSkipped) {
  BaseScope base;
  base->useGoodsTime = true;
  auto broken = Period("G", "00:00:00", "23:59:59", 5);
  broken.EndPeriodTime.clear();  // no end: holds nothing
  // Order matters here. The first two entries span the whole day and would give 5 or 7 if they
  // were not skipped, one for its missing end and one for its other goods id.
  base->periods["G"] = {broken, Period("X", "00:00:00", "23:59:59", 7), Period("G", "10:00:00", "12:00:00", 30),
                        Period("G", "09:00:00", "13:00:00", 40)};
  // 11:00 lies in both remaining periods and takes 30 from the earlier entry; 12:30 lies just in
  // the later one and takes 40.
  EXPECT_EQ(GetGoodsTime("G", 60, "2024-05-01 11:00:00"), 30);
  EXPECT_EQ(GetGoodsTime("G", 60, "2024-05-01 12:30:00"), 40);
  EXPECT_EQ(GetGoodsTime("Y", 60, "2024-05-01 11:00:00"), 60);
}

TEST(GoodsTime, StartWithoutSecondsGivesTheDefaultAndTheWholeDuration) {
  BaseScope base;
  base->useGoodsTime = true;
  base->periods["G"] = {Period("G", "00:00:00", "23:59:59", 45)};
  testkit::FakeClockScope clk(clock::FromLocal(2024, 5, 1, 12, 0, 0));
  EXPECT_EQ(GetGoodsTime("G", 60, "2024-05-01 11:00"), 60);
  // Without seconds the start can't be used, so no elapsed time is taken off: 2 × 60 + 10 = 130.
  // Subtracting the hour since 11:00 would have given 70.
  EXPECT_EQ(GetGoodsRemainingMinutes("G", 60, 2, 10, "2024-05-01 11:00"), 130);
}

TEST(GoodsRemainingMinutes, PastAndFutureStartsRoundUp) {
  BaseScope base;
  testkit::FakeClockScope clk(clock::FromLocal(2024, 5, 1, 12, 0, 0));
  // 2 × 60 + 10 − 100.5 = 29.5 → 30
  clk->Set(clock::FromLocal(2024, 5, 1, 12, 0, 0) + std::chrono::seconds(100 * 60 + 30));
  EXPECT_EQ(GetGoodsRemainingMinutes("G", 60, 2, 10, "2024-05-01 12:00:00"), 30);
  clk->Set(clock::FromLocal(2024, 5, 1, 13, 20, 0));
  // An overrun is reported as a negative number, not cut to zero: 60 − 80 = −20.
  EXPECT_EQ(GetGoodsRemainingMinutes("G", 60, 1, 0, "2024-05-01 12:00:00"), -20);
  clk->Set(clock::FromLocal(2024, 5, 1, 11, 45, 0));
  // A start still 15 minutes ahead adds to the duration: 60 + 15 = 75.
  EXPECT_EQ(GetGoodsRemainingMinutes("G", 60, 1, 0, "2024-05-01 12:00:00"), 75);
}

TEST(GoodsRemainingMinutes, PeriodUnitAppliesToTheRemainder) {
  BaseScope base;
  base->useGoodsTime = true;
  base->periods["G"] = {Period("G", "22:00:00", "02:00:00", 45)};
  testkit::FakeClockScope clk(clock::FromLocal(2024, 5, 2, 0, 10, 0));
  // The start at 23:50 falls in the period, so the unit is 45, and 20 minutes have passed across
  // midnight: 45 − 20 = 25. The default unit would have left 40.
  EXPECT_EQ(GetGoodsRemainingMinutes("G", 60, 1, 0, "2024-05-01 23:50:00"), 25);
}

}  // namespace
}  // namespace vdr::business
