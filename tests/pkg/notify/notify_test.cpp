/*
 * Drives the tray code without a tray: menu actions are called directly by their position, and
 * what the user would see is read from the captured log. ExitTrap turns the end of the process
 * into an ExitCalled exception that a test can catch.
 */
#include "pkg/notify/notify.h"

#include <gtest/gtest.h>

#include "pkg/setup/setup.h"
#include "tests/support/testsupport.h"

using namespace vdr;

TEST(Tray, MenuEntriesInOrder) {
  auto menu = notify::createNotifySubMenu();
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].text, "管理服务");
  EXPECT_EQ(menu[1].text, "同步基础数据");
  EXPECT_EQ(menu[2].text, "退出服务");
}

TEST(Tray, ExitEntryEndsWithStatusZero) {
  testkit::ExitTrap trap;
  try {
    notify::createNotifySubMenu()[2].action();
    FAIL();
  } catch (const qellog::ExitCalled& e) {
    EXPECT_EQ(e.status, 0);
  }
}

TEST(Tray, ResyncRunsItsStepsThenAlwaysShowsTheBalloon) {
  testkit::FakeClockScope clk;
  testkit::LogCapture logs;
  std::vector<std::string> order;
  // By the time the third step runs, exactly one pause of 300 ms must have been recorded on the
  // fake clock. A failed ASSERT here leaves only this lambda; the action goes on.
  notify::SetResyncSteps({[&] { order.push_back("parameters"); }, [&] { order.push_back("base"); },
                          [&] {
                            order.push_back("gather");
                            ASSERT_EQ(clk->Pauses().size(), 1u);
                            EXPECT_EQ(clk->Pauses()[0], std::chrono::milliseconds(300));
                          }});
  notify::createNotifySubMenu()[1].action();
  EXPECT_EQ(order, (std::vector<std::string>{"parameters", "base", "gather"}));
  EXPECT_TRUE(logs.Contains("更新基础数据: 基础数据已同步成功"));
  // The steps outlive the test, and the lambdas hold references to its locals, so they must be
  // replaced before it ends.
  notify::SetResyncSteps({});
}

TEST(Tray, BalloonLevelsAndLeftClick) {
  testkit::LogCapture logs;
  setup::Config.BrowserPort = 8090;
  // Level 2 is logged as a warning, while level 7 leaves no trace in the log.
  notify::Message({"t", "shown", 2});
  notify::Message({"t", "hidden", 7});
  notify::LeftClick();
  EXPECT_TRUE(logs.Contains("[warning] t: shown"));
  EXPECT_FALSE(logs.Contains("hidden"));
  EXPECT_TRUE(logs.Contains("浏览器访问：http://127.0.0.1:8090"));
}

TEST(Tray, OpenersByPlatform) {
  EXPECT_EQ(notify::OpenerFor("windows"), "cmd");
  EXPECT_EQ(notify::OpenerFor("darwin"), "open");
  EXPECT_EQ(notify::OpenerFor("linux"), "xdg-open");
  // An unknown platform gives an empty name, not a default opener.
  EXPECT_EQ(notify::OpenerFor("plan9"), "");
}

TEST(Tray, MissingIconIsFatal) {
  testkit::TempWorkDir dir;
  testkit::ExitTrap trap;
  EXPECT_THROW(notify::InitWindowsNotifyIcon("./icon.ico"), qellog::ExitCalled);
}
