// The caller-ID poll over the simulated box library, loaded as ./SWind.so.
#include "vodaderav/work/caller/caller.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "pkg/common/common.h"
#include "qellib/common/utils/utils.h"
#include "tests/support/testsupport.h"
#include "tools/callersim/callersim.h"

namespace vdr::caller {
namespace {

using namespace std::chrono_literals;

class CallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_->SetRealPause(2ms);
    callersim_reset();
    common::SetCurShopCode("S001");
    SetPublisher([this](const std::string& topic, const std::string& payload) {
      std::lock_guard lk(mu_);
      published_.emplace_back(topic, payload);
    });
  }
  // A poll runs for ever: this test's ends before the next test's box is set up.
  void TearDown() override { StopPollsForTest(); }
  void LinkLibrary() {
    std::filesystem::create_symlink(testkit::BinaryDir() + "/tools/callersim/libcallersim.so", dir_.Path() / "SWind.so");
  }
  // Starts the poll and waits until it has polled line 0 `polls` times.
  void Start(int lineCount, int polls = 3) {
    std::thread([lineCount] { InitCaller(lineCount); }).detach();
    for (int k = 0; k < 1000 && callersim_receive_calls(0) < polls; ++k) std::this_thread::sleep_for(2ms);
  }
  std::vector<std::pair<std::string, std::string>> Published() {
    std::lock_guard lk(mu_);
    return published_;
  }

  testkit::TempWorkDir dir_;
  testkit::FakeClockScope clock_;
  testkit::LogCapture logs_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> published_;
};

TEST_F(CallerTest, PollsTheConfiguredLinesOnly) {
  LinkLibrary();
  callersim_set_line_count(2);
  Start(1);
  EXPECT_TRUE(logs_.Contains("来电显示盒开始成功:共1线"));
  EXPECT_EQ(callersim_set_type_arg(), 1);
  EXPECT_GE(callersim_receive_calls(0), 3);
  EXPECT_EQ(callersim_receive_calls(1), 0);
  EXPECT_EQ(CallerCount.load(), 2);
  // Once a second.
  auto pauses = clock_->Pauses();
  ASSERT_FALSE(pauses.empty());
  EXPECT_EQ(pauses.front(), clock::Duration(1s));
}

TEST_F(CallerTest, ALineCountBelowOnePollsOneLine) {
  LinkLibrary();
  callersim_set_line_count(2);
  Start(-3);
  EXPECT_TRUE(logs_.Contains("来电显示盒开始成功:共1线"));
  EXPECT_EQ(callersim_set_type_arg(), 1);
  EXPECT_GE(callersim_receive_calls(0), 3);
}

TEST_F(CallerTest, NumbersArePublishedOnTheShopsTopic) {
  LinkLibrary();
  callersim_queue(0, "08613812345678", 1);
  callersim_queue(0, "", 1);  // a call without a number
  callersim_queue(0, "87654321", 1);
  callersim_queue(0, "13900000000", 0);  // no new number on the line
  callersim_queue(1, "02155556666", 1);
  Start(2, 6);
  EXPECT_EQ(Published(), (std::vector<std::pair<std::string, std::string>>{{"cashier/S001/telephone", "13812345678"},
                                                                           {"cashier/S001/telephone", "02155556666"},
                                                                           {"cashier/S001/telephone", "87654321"}}));
  // The log shows the numbers masked.
  EXPECT_TRUE(logs_.Contains("监听到来电号码:138****5678"));
  EXPECT_TRUE(logs_.Contains("监听到来电号码:876*4321"));
  EXPECT_FALSE(logs_.Contains("13812345678"));
}

TEST_F(CallerTest, WithoutTheLibraryTheFailureIsLoggedOnce) {
  // A library once loaded stays loaded under its name, and the box would then poll for good:
  // after a test that loaded it this one needs a process of its own, as ctest runs it.
  if (void* loaded = ::dlopen(kLibraryPath, RTLD_NOW | RTLD_NOLOAD)) {
    ::dlclose(loaded);
    GTEST_SKIP() << "the box's library was loaded by an earlier test of this process";
  }
  InitCaller(1);  // returns: the box cannot be used
  EXPECT_EQ(logs_.Count("来电显示盒初始化失败! 请检查DLL文件"), 1);
}

TEST_F(CallerTest, FailedOpeningOrNoLineEndsThePoll) {
  LinkLibrary();
  callersim_set_init_result(0);
  InitCaller(1);
  EXPECT_TRUE(logs_.Contains("来电显示盒初始化失败! 请检查DLL文件"));
  callersim_set_init_result(1);
  callersim_set_line_count(0);
  InitCaller(0);
  EXPECT_TRUE(logs_.Contains("来电显示盒开始成功:未连接电话"));
  EXPECT_EQ(callersim_receive_calls(0), 0);
}

TEST(CallerNumber, ConversionAndLength) {
  EXPECT_EQ(CallerNumber("08613812345678"), "13812345678");
  EXPECT_EQ(CallerNumber("13812345678"), "13812345678");
  EXPECT_EQ(CallerNumber("1234"), "1234");
  EXPECT_EQ(CallerNumber(utils::GBKEncoder("号码一二三四五六七八九十零").first), "一二三四五六七八九十零");
  EXPECT_EQ(CallerNumber("\xFF\xFF"), "");  // not GBK
  EXPECT_EQ(MaskNumber("13812345678"), "138****5678");
  EXPECT_EQ(MaskNumber("1234"), "**34");
  EXPECT_EQ(MaskNumber(""), "");
  EXPECT_EQ(MaskNumber("一二三四五六七八"), "一二三*五六七八");  // characters, not bytes
  EXPECT_EQ(MaskNumber("号码12"), "**12");
}

}  // namespace
}  // namespace vdr::caller
