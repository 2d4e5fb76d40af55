/*
 * Feeds StrangerEpisodes hand-made time points, so hours pass without any sleeping. Connected
 * reports which line, if any, a connection deserves; NextEnd gives the time the next episode is
 * due to end; End removes the episodes that are due and returns their counts. The tests pin down
 * the quiet limit, the hourly limit and the shared episode used once the table is full.
 */
#include "vodaderav/can/stranger_episodes.h"

#include <gtest/gtest.h>

namespace vdr::can {
namespace {

using namespace std::chrono_literals;
using Line = StrangerEpisodes::Line;

const clock::SteadyPoint kEpoch{};  // any start will do

TEST(StrangerEpisodes, AnAddressIsWrittenOnceAnEpisodeAndItsCountWhenItHasBeenQuiet) {
  struct Step {
    const char* ip;
    clock::Duration at;
    Line line;
  };
  const std::vector<Step> steps = {
      {"10.0.0.9", 0s, Line::kRefusal},  {"10.0.0.9", 1s, Line::kNone},     {"10.0.0.9", 50s, Line::kNone},
      {"10.0.0.8", 55s, Line::kRefusal}, {"10.0.0.9", 109s, Line::kNone},  // quiet 59 s: still the same one
  };
  StrangerEpisodes e;
  for (const auto& s : steps) EXPECT_EQ(e.Connected(s.ip, kEpoch + s.at), s.line) << s.ip << " at " << s.at.count();
  EXPECT_EQ(e.NextEnd(), kEpoch + 115s);  // 10.0.0.8, quiet since 55 s
  auto ended = e.End(kEpoch + 168s);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].ip, "10.0.0.8");
  EXPECT_EQ(ended[0].count, 1u);
  ended = e.End(kEpoch + 169s);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].ip, "10.0.0.9");
  // The connections at 0, 1, 50 and 109 s.
  EXPECT_EQ(ended[0].count, 4u);
  EXPECT_FALSE(e.NextEnd());
  EXPECT_EQ(e.Connected("10.0.0.9", kEpoch + 170s), Line::kRefusal);  // a new episode
}

TEST(StrangerEpisodes, APeerThatNeverStopsIsToldOfEveryHour) {
  StrangerEpisodes e;
  EXPECT_EQ(e.Connected("10.0.0.9", kEpoch), Line::kRefusal);
  for (auto at = 30s; at < 3600s; at += 30s) EXPECT_EQ(e.Connected("10.0.0.9", kEpoch + at), Line::kNone);
  // The last connection, at 3570 s, would allow quiet until 3630 s, so the hour comes first.
  EXPECT_EQ(e.NextEnd(), kEpoch + 1h);
  auto ended = e.End(kEpoch + 1h);
  ASSERT_EQ(ended.size(), 1u);
  // One connection every 30 s from 0 to 3570 s makes 120.
  EXPECT_EQ(ended[0].count, 120u);
  EXPECT_EQ(e.Connected("10.0.0.9", kEpoch + 1h + 1s), Line::kRefusal);
}

TEST(StrangerEpisodes, AddressesPastTheTableShareOneEpisode) {
  StrangerEpisodes e;
  // Gives distinct addresses for every k used here: 999 becomes 10.1.3.249.
  auto ip = [](size_t k) { return "10.1." + std::to_string(k / 250) + "." + std::to_string(k % 250); };
  for (size_t k = 0; k < kStrangerAddresses; ++k) ASSERT_EQ(e.Connected(ip(k), kEpoch), Line::kRefusal);
  EXPECT_EQ(e.Connected(ip(kStrangerAddresses), kEpoch + 1s), Line::kOthers);
  for (size_t k = kStrangerAddresses; k < 1000; ++k) EXPECT_EQ(e.Connected(ip(k), kEpoch + 2s), Line::kNone);
  EXPECT_EQ(e.Connected(ip(3), kEpoch + 2s), Line::kNone);  // an address with its own episode
  // 60 s after the latest connections at 2 s, so every episode is due.
  auto ended = e.End(kEpoch + 62s);
  ASSERT_EQ(ended.size(), kStrangerAddresses + 1);
  EXPECT_EQ(ended.back().ip, "");
  // The loop adds 1000 - kStrangerAddresses and the connection at 1 s adds one; ip(3) counts
  // towards its own episode.
  EXPECT_EQ(ended.back().count, 1000u - kStrangerAddresses + 1);
  // Room again: a new address has an episode of its own.
  EXPECT_EQ(e.Connected(ip(999), kEpoch + 63s), Line::kRefusal);
}

}  // namespace
}  // namespace vdr::can
