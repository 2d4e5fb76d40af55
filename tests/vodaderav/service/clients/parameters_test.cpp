/*
 * Drives ParametersService against the fake cloud with a small set that the tests own. The service
 * reads the current set through one callback, lays the reply's keys over it and hands the result
 * to a second callback, so set_ and replaced_ show what was applied and how often. The last bool
 * argument chooses between a single attempt whose failure is logged and a start-up mode that
 * retries and finally ends the process.
 */
#include <gtest/gtest.h>

#include "qellib/common/jsonx/jsonx.h"
#include "tests/support/fakes/cloud.h"
#include "vodaderav/service/parameters.h"

namespace vdr::service {
namespace {

using testkit::CloudTest;

// A small stand-in for a parameter set: keys absent from a reply must keep their values.
struct DemoSet {
  bool EnableA = false;
  int64_t Minutes = 0;
  std::string Code;
};
VDR_JSON_NAMED(DemoSet, (EnableA, "enableA"), (Minutes, "minutes"), (Code, "code"))

class ParametersTest : public CloudTest {
 protected:
  std::function<DemoSet()> Current() {
    return [this] { return set_; };
  }
  // The count tells a set that was handed over unchanged from one that was not handed over at all.
  std::function<void(DemoSet)> Replace() {
    return [this](DemoSet s) {
      set_ = std::move(s);
      ++replaced_;
    };
  }
  ParametersService Service() const { return ParametersService{ShopClient{"12", "S1"}}; }

  DemoSet set_;
  int replaced_ = 0;
};

TEST_F(ParametersTest, RefreshMergesPresentKeysAndKeepsTheOthers) {
  set_ = DemoSet{true, 5, "old"};
  // MINUTES still lands in Minutes because keys match without regard to case: {true, 5, old}
  // becomes {true, 9, old}.
  Serve("/api/k7/shop/parameter/get", 200, R"({"MINUTES":9})");
  Service().GetShopPrrameters<DemoSet>("1001", Current(), Replace(), false);
  EXPECT_TRUE(set_.EnableA);
  EXPECT_EQ(set_.Minutes, 9);
  EXPECT_EQ(set_.Code, "old");
  EXPECT_EQ(replaced_, 1);
  EXPECT_EQ(cloud.Requests().back().target, "/api/k7/shop/parameter/get?shopid=1001");
}

TEST_F(ParametersTest, FailedReplyDataIsAppliedAndTheFailureLogged) {
  testkit::LogCapture logs;
  set_ = DemoSet{false, 1, "x"};
  Serve("/api/k7/system/parameter/get", 500, R"({"code":"new"})", "忙");
  Service().GetPrrameters<DemoSet>(Current(), Replace(), false);
  EXPECT_EQ(set_.Code, "new");
  EXPECT_EQ(set_.Minutes, 1);
  EXPECT_EQ(cloud.Count("GET", "/api/k7/system/parameter/get"), 1);
  EXPECT_TRUE(logs.Contains("访问 " + URL("/api/k7/system/parameter/get") + " 发生失败 忙 "));
}

TEST_F(ParametersTest, NullDataChangesNothing) {
  set_ = DemoSet{true, 3, "keep"};
  Serve("/api/k7/system/parameter/get", 200, "null");
  Service().GetPrrameters<DemoSet>(Current(), Replace(), false);
  EXPECT_EQ(replaced_, 0);
  EXPECT_EQ(set_.Code, "keep");
}

TEST_F(ParametersTest, StartupRetriesTenMoreTimesThenEndsTheProcess) {
  testkit::LogCapture logs;
  testkit::ExitTrap trap;
  Serve("/api/k7/shop/parameter/get", 500, "null", "维护中");
  bool ended = false;
  try {
    Service().GetShopPrrameters<DemoSet>("1001", Current(), Replace(), true);
  } catch (const qellog::ExitCalled& e) {
    ended = true;
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_TRUE(ended);
  // One first attempt and ten retries make 11 requests.
  EXPECT_EQ(cloud.Count("GET", "/api/k7/shop/parameter/get"), 11);
  const std::string failure = "访问 " + URL("/api/k7/shop/parameter/get?shopid=1001") + " 发生失败 维护中 ";
  EXPECT_EQ(logs.Count("更新基础数据 shopParameters 出现异常" + failure + " 尝试修复访问机制"), 1);
  EXPECT_EQ(logs.Count("更新基础数据 shopParameters 出现异常：" + failure), 1);
}

TEST_F(ParametersTest, StartupCarriesOnAfterTwoFailures) {
  testkit::LogCapture logs;
  Serve("/api/k7/system/parameter/get", 200, R"({"minutes":30})");
  // The first two requests get an empty body, which is not JSON; the third reaches the reply
  // served above. Two failures still log the repair notice once.
  cloud.Fail("GET", "/api/k7/system/parameter/get", fakecloud::Reply{200, ""}, 2);
  Service().GetPrrameters<DemoSet>(Current(), Replace(), true);
  EXPECT_EQ(cloud.Count("GET", "/api/k7/system/parameter/get"), 3);
  EXPECT_EQ(set_.Minutes, 30);
  EXPECT_EQ(logs.Count("更新基础数据 sysParameters 出现异常"), 1);
  EXPECT_EQ(logs.Count("尝试修复访问机制"), 1);
}

TEST_F(ParametersTest, WronglyTypedKeyLeavesTheSetAsItWas) {
  set_ = DemoSet{false, 2, "a"};
  // The code key is valid by itself, yet the text in minutes rejects the whole reply, so a
  // half-merged set is not handed over.
  Serve("/api/k7/system/parameter/get", 200, R"({"code":"b","minutes":"ten"})");
  Service().GetPrrameters<DemoSet>(Current(), Replace(), false);
  EXPECT_EQ(replaced_, 0);
  EXPECT_EQ(set_.Code, "a");
}

}  // namespace
}  // namespace vdr::service
