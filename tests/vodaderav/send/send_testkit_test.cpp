// The send bench itself: its clock stays usable after the bench is gone, because threads
// that outlive a test (the assistant link, pool workers) still pause on a clock they
// fetched while the test ran.
#include <gtest/gtest.h>

#include <memory>

#include "tests/vodaderav/send/send_testkit.h"

namespace vdr::send {
namespace {

struct GoneBench : testing::Bench {
  void TestBody() override {}
  using Bench::AddChannel;
  using Bench::SetUp;
  using Bench::TearDown;
};

TEST(SendBenchClock, PausesAfterItsBenchIsDestroyed) {
  auto bench = std::make_unique<GoneBench>();
  bench->SetUp();
  bench->AddChannel(1, 4, 0, 1);
  auto held = clock::GetSource();  // what a thread holds while it pauses
  bench->TearDown();
  bench.reset();
  const auto before = held->Now();
  held->Sleep(std::chrono::milliseconds(5));
  EXPECT_EQ(held->Now(), before);
}

}  // namespace
}  // namespace vdr::send
