// The bound of a reply that peers grow: a list is cut to the items that fit, whole, a log
// tail to its last lines that fit; each cut logged once per episode and route.
#include "vodaderav/routers/reply_bound.h"

#include <gtest/gtest.h>

#include "pkg/setup/setup.h"
#include "tests/support/testsupport.h"

namespace vdr::routers {
namespace {

class ReplyBound : public ::testing::Test {
 protected:
  void SetUp() override { setup::Config.Rest.ReplyKiB = 1; }
  void TearDown() override { setup::Config.Rest.ReplyKiB = 0; }
};

TEST_F(ReplyBound, AListIsCutToWholeItemsAndTheCutLoggedOncePerEpisode) {
  testkit::LogCapture log;
  const std::vector<std::string> ids(100, std::string(98, 'c'));  // 100 bytes of JSON each
  const auto kept = BoundedList(ids, "/qel-service/online-client/get");
  EXPECT_EQ(kept.size(), 10u);
  EXPECT_LE(jsonx::Dump(jsonx::Encode(kept)).size(), 1024u);
  (void)BoundedList(ids, "/qel-service/online-client/get");
  EXPECT_EQ(log.Count("/qel-service/online-client/get 回复过大（1024 字节），只回复前 10 项（共 100 项）"), 1);
  // A reply that fits ends the episode; the next cut is logged again.
  EXPECT_EQ(BoundedList(std::vector<std::string>(3, "x"), "/qel-service/online-client/get").size(), 3u);
  (void)BoundedList(ids, "/qel-service/online-client/get");
  EXPECT_EQ(log.Count("回复过大"), 2);
}

TEST_F(ReplyBound, ALogTailKeepsItsLastWholeLines) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + std::string(40, '.') + "\n";
  const std::string tail = BoundedTail(text, "/logs");
  EXPECT_LE(tail.size(), 1024u);
  EXPECT_GT(tail.size(), 900u);
  EXPECT_EQ(tail.rfind("line ", 0), 0u);
  EXPECT_TRUE(text.ends_with(tail));
  EXPECT_EQ(BoundedTail("short\n", "/logs"), "short\n");
}

}  // namespace
}  // namespace vdr::routers
