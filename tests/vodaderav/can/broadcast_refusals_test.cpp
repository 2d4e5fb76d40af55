#include "vodaderav/can/broadcast_refusals.h"

#include <gtest/gtest.h>

namespace vdr::can {
namespace {

TEST(BroadcastRefusals, AnEpisodeIsLoggedOnceAndEndsOnlyWithTheQueueBackAtHalf) {
  BroadcastRefusals r;
  EXPECT_FALSE(r.Starts(7, false, true));  // a taken frame starts nothing
  EXPECT_TRUE(r.Starts(7, true, false));   // the first refusal starts the episode
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(r.Starts(7, true, false));
  EXPECT_FALSE(r.Starts(7, false, false));  // one slot freed: the queue is still nearly full
  EXPECT_FALSE(r.Starts(7, true, false));   // so this refusal belongs to the same episode
  // Another gateway has episodes of its own.
  EXPECT_TRUE(r.Starts(8, true, false));
  // Back at half: the episode is over, and the next refusal is logged again.
  EXPECT_FALSE(r.Starts(7, false, true));
  EXPECT_TRUE(r.Starts(7, true, false));
  EXPECT_FALSE(r.Starts(8, true, false));
}

TEST(BroadcastRefusals, ConnectionsNoLongerBoundAreForgotten) {
  BroadcastRefusals r;
  EXPECT_TRUE(r.Starts(1, true, false));
  EXPECT_TRUE(r.Starts(2, true, false));
  r.Keep({2, 3});
  EXPECT_EQ(r.Size(), 1u);
  EXPECT_FALSE(r.Starts(2, true, false));
}

}  // namespace
}  // namespace vdr::can
