// The per-key read-modify-write of the concurrent map.
#include "qellib/common/concurrent/concurrent_map.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vdr::concurrent {
namespace {

struct Rec {
  int configured = 0;  // written by a "refresh"
  int live = 0;        // written by a "presence update"
};

TEST(ConcurrentMap, TwoWritersOfOneKeyNeverLoseEachOthersFields) {
  ConcurrentMap<std::string, Rec> m;
  m.Store("12", {});
  constexpr int kRounds = 20000;
  std::thread refresh([&] {
    for (int i = 1; i <= kRounds; ++i)
      m.Update("12", [&](std::optional<Rec>& r) {
        Rec fresh{i, 0};
        if (r) fresh.live = r->live;  // keep the live field
        r = fresh;
      });
  });
  std::thread presence([&] {
    for (int i = 1; i <= kRounds; ++i) m.UpdateIfPresent("12", [&](Rec& r) { r.live = i; });
  });
  refresh.join();
  presence.join();
  auto r = m.Load("12");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->configured, kRounds);
  EXPECT_EQ(r->live, kRounds);
}

TEST(ConcurrentMap, UpdateCanCreateAndRemoveAndScansSeeCopies) {
  ConcurrentMap<int, int> m;
  m.Update(1, [](std::optional<int>& v) { v = 10; });
  EXPECT_EQ(m.Load(1).value_or(0), 10);
  EXPECT_FALSE(m.UpdateIfPresent(2, [](int& v) { v = 1; }));
  EXPECT_FALSE(m.Contains(2));
  m.Store(2, 20);
  // A scan callback may write the map it scans: it works on a copy.
  m.Range([&](const int& k, const int& v) {
    m.Store(k + 100, v);
    return true;
  });
  EXPECT_EQ(m.Size(), 4u);
  m.Update(1, [](std::optional<int>& v) { v.reset(); });
  EXPECT_FALSE(m.Contains(1));
  m.ReplaceAll({{7, 70}});
  EXPECT_EQ(m.Size(), 1u);
}

}  // namespace
}  // namespace vdr::concurrent
