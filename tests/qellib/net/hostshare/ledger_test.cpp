// Who gives way at a total: a host within its fair share always gets in, the room coming
// from the host holding most; no host is held to a fixed fraction while there is room.
#include <gtest/gtest.h>

#include <string>

#include "qellib/net/hostshare/ledger.h"

namespace vdr::hostshare {
namespace {

using Kind = Verdict::Kind;

TEST(HostLedger, DecidesByFairShareAtTheTotal) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int64_t>> held;
    std::string asker;
    int64_t n;
    Kind kind;
    std::string from;
    int64_t shortfall;
  };
  const Case cases[] = {
      {"room left: anyone takes, even the largest", {{"a", 90}}, "a", 10, Kind::kTake, "", 0},
      {"a lone host may fill the total", {}, "a", 100, Kind::kTake, "", 0},
      {"full: a newcomer takes from the only holder", {{"a", 100}}, "b", 1, Kind::kTakeFrom, "a", 1},
      {"full: the largest of four gives way to a fifth",
       {{"a", 25}, {"b", 25}, {"c", 40}, {"d", 10}}, "e", 1, Kind::kTakeFrom, "c", 1},
      {"full: a host at its fair share is refused", {{"a", 50}, {"b", 50}}, "b", 1, Kind::kRefuse, "", 0},
      {"full: a host under its share takes from the top", {{"a", 70}, {"b", 30}}, "b", 5, Kind::kTakeFrom, "a", 5},
      {"full: a request larger than the share is refused", {{"a", 100}}, "b", 60, Kind::kRefuse, "", 0},
      {"full, a tie at the top: the first by name gives way", {{"b", 50}, {"a", 50}}, "c", 1, Kind::kTakeFrom, "a", 1},
      {"over the total (a smaller total set): shortfall counts the excess", {{"a", 120}}, "b", 2,
       Kind::kTakeFrom, "a", 22},
  };
  for (const auto& c : cases) {
    Ledger ledger(100);
    for (const auto& [host, n] : c.held) ledger.Charge(host, n);
    Verdict v = ledger.Ask(c.asker, c.n);
    EXPECT_EQ(v.kind, c.kind) << c.what;
    EXPECT_EQ(v.from, c.from) << c.what;
    EXPECT_EQ(v.shortfall, c.shortfall) << c.what;
  }
}

TEST(HostLedger, TheFloorKeepsAShareWhenHostsAreMany) {
  Ledger ledger(100, 4);
  for (int i = 0; i < 99; ++i) ledger.Charge("h" + std::to_string(i), 1);
  ledger.Charge("big", 1);
  EXPECT_EQ(ledger.FairShare("new"), 4);  // 100 / 101 hosts is 0; the floor holds
  ledger.Charge("h0", 4);                 // the total passed by a forced charge
  EXPECT_EQ(ledger.Ask("new", 1).from, "h0");
}

TEST(HostLedger, ForgetsAHostThatHoldsNothingAndNeverGoesNegative) {
  Ledger ledger(10);
  ledger.Charge("a", 3);
  ledger.Charge("b", 2);
  EXPECT_EQ(ledger.Hosts(), 2u);
  ledger.Charge("a", -5);  // more given back than held
  EXPECT_EQ(ledger.Held("a"), 0);
  EXPECT_EQ(ledger.Held(), 2);
  EXPECT_EQ(ledger.Hosts(), 1u);
  EXPECT_EQ(ledger.FairShare("b"), 10);
  EXPECT_EQ(ledger.FairShare("c"), 5);
}

TEST(HostLedger, ListsTheHostsAboveTheirShareFurthestFirst) {
  Ledger ledger(100);
  ledger.Charge("a", 40);
  ledger.Charge("b", 10);
  ledger.Charge("c", 45);
  ledger.Charge("d", 5);
  EXPECT_EQ(ledger.AboveFairShare(), (std::vector<std::string>{"c", "a"}));
}

}  // namespace
}  // namespace vdr::hostshare
