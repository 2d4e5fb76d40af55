/*
 * Drives PeerEpisodes with made-up time points, so no test sleeps: a call to Occurred reports a
 * happening at a given moment and says which line, if any, is due. Repeats only raise the count
 * until End, called with the current time, hands back the episodes that are over. NextEnd gives
 * the moment at which End next has something to return, and is empty when no episode is open. Kind
 * and peer text together pick the episode.
 */
#include "vodaderav/events/peer_episodes.h"

#include <gtest/gtest.h>

namespace vdr::events {
namespace {

using namespace std::chrono_literals;
using Line = PeerEpisodes::Line;
constexpr Repeat kStranger = Repeat::kStranger;

const clock::SteadyPoint kEpoch{};  // any start will do

TEST(PeerEpisodes, AnAddressIsWrittenOnceAnEpisodeAndItsCountWhenItHasBeenQuiet) {
  struct Step {
    const char* ip;
    clock::Duration at;
    Line line;
  };
  const std::vector<Step> steps = {
      {"10.0.0.9", 0s, Line::kFirst},  {"10.0.0.9", 1s, Line::kNone},     {"10.0.0.9", 50s, Line::kNone},
      {"10.0.0.8", 55s, Line::kFirst}, {"10.0.0.9", 109s, Line::kNone},  // quiet 59 s: still the same one
  };
  PeerEpisodes e;
  // An episode lasts while the gaps stay under 60 s: from 50 s to 109 s is 59 s, so the last step
  // still adds to the first episode.
  for (const auto& s : steps) EXPECT_EQ(e.Occurred(kStranger, s.ip, kEpoch + s.at), s.line) << s.ip << " at " << s.at.count();
  EXPECT_EQ(e.NextEnd(), kEpoch + 115s);  // 10.0.0.8, quiet since 55 s
  auto ended = e.End(kEpoch + 168s);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].peer, "10.0.0.8");
  EXPECT_EQ(ended[0].count, 1u);
  // Last heard at 109 s, so it ends at 169 s and not a second earlier; its four steps make the
  // count 4.
  ended = e.End(kEpoch + 169s);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].peer, "10.0.0.9");
  EXPECT_EQ(ended[0].count, 4u);
  EXPECT_FALSE(e.NextEnd());
  EXPECT_EQ(e.Occurred(kStranger, "10.0.0.9", kEpoch + 170s), Line::kFirst);  // a new episode
}

TEST(PeerEpisodes, APeerThatNeverStopsIsToldOfEveryHour) {
  PeerEpisodes e;
  EXPECT_EQ(e.Occurred(kStranger, "10.0.0.9", kEpoch), Line::kFirst);
  for (auto at = 30s; at < 3600s; at += 30s) EXPECT_EQ(e.Occurred(kStranger, "10.0.0.9", kEpoch + at), Line::kNone);
  // The last report at 3570 s would allow quiet until 3630 s, but an hour from the episode's start
  // comes first. The count is the first report plus 119 repeats.
  EXPECT_EQ(e.NextEnd(), kEpoch + 1h);
  auto ended = e.End(kEpoch + 1h);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].count, 120u);
  EXPECT_EQ(e.Occurred(kStranger, "10.0.0.9", kEpoch + 1h + 1s), Line::kFirst);
}

TEST(PeerEpisodes, AddressesPastTheTableShareOneEpisode) {
  PeerEpisodes e;
  auto ip = [](size_t k) { return "10.1." + std::to_string(k / 250) + "." + std::to_string(k % 250); };
  for (size_t k = 0; k < kRepeatPeers; ++k) ASSERT_EQ(e.Occurred(kStranger, ip(k), kEpoch), Line::kFirst);
  EXPECT_EQ(e.Occurred(kStranger, ip(kRepeatPeers), kEpoch + 1s), Line::kOthers);
  for (size_t k = kRepeatPeers; k < 1000; ++k) EXPECT_EQ(e.Occurred(kStranger, ip(k), kEpoch + 2s), Line::kNone);
  EXPECT_EQ(e.Occurred(kStranger, ip(3), kEpoch + 2s), Line::kNone);  // an address with its own episode
  auto ended = e.End(kEpoch + 62s);
  ASSERT_EQ(ended.size(), kRepeatPeers + 1);
  EXPECT_EQ(ended.back().peer, "");
  // The shared episode holds indexes kRepeatPeers to 999 plus the repeat of the first of them at 1
  // s; ip(3) counted in its own.
  EXPECT_EQ(ended.back().count, 1000u - kRepeatPeers + 1);
  // Room again: a new address has an episode of its own.
  EXPECT_EQ(e.Occurred(kStranger, ip(999), kEpoch + 63s), Line::kFirst);
}

TEST(PeerEpisodes, KindsOfOnePeerHaveEpisodesAndTableRoomOfTheirOwn) {
  PeerEpisodes e;
  EXPECT_EQ(e.Occurred(Repeat::kSilent, "IP:10.0.0.9 通道：0", kEpoch), Line::kFirst);
  EXPECT_EQ(e.Occurred(Repeat::kRedial, "IP:10.0.0.9 通道：0", kEpoch), Line::kFirst);
  EXPECT_EQ(e.Occurred(Repeat::kSilent, "IP:10.0.0.9 通道：0", kEpoch + 1s), Line::kNone);
  EXPECT_EQ(e.Count(Repeat::kSilent, "IP:10.0.0.9 通道：0"), 2u);
  EXPECT_EQ(e.Count(Repeat::kRedial, "IP:10.0.0.9 通道：0"), 1u);
  EXPECT_EQ(e.Count(Repeat::kPresence, "IP:10.0.0.9 通道：0"), 0u);
  // A full table of unregistered addresses leaves the presence answers their own room.
  for (size_t k = 0; k < kRepeatPeers; ++k) ASSERT_EQ(e.Occurred(Repeat::kUnregistered, std::to_string(k), kEpoch), Line::kFirst);
  EXPECT_EQ(e.Occurred(Repeat::kUnregistered, "999", kEpoch), Line::kOthers);
  EXPECT_EQ(e.Occurred(Repeat::kPresence, "999", kEpoch), Line::kFirst);
  auto ended = e.End(kEpoch + 61s);
  // Silent and redial give two, then the full unregistered table, its shared episode and the
  // presence one.
  ASSERT_EQ(ended.size(), 2 + kRepeatPeers + 1 + 1);
  EXPECT_EQ(ended.front().kind, Repeat::kSilent);
  EXPECT_EQ(ended.front().count, 2u);
}

}  // namespace
}  // namespace vdr::events
