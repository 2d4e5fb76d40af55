// scripts/demo over this build's programs (BIN_DIR: nothing installed or built).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/process.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"

namespace {

// A program that holds the console's port and answers there as a console would: the demo
// does not take it for the service's console, and says that the service ended and why.
TEST(Demo, AServiceThatEndsBeforeItsConsoleAnswersIsReported) {
  vdr::fakecloud::FakeCloud holder;
  holder.SetRoute("GET", "/", vdr::fakecloud::Reply{200, "<html>another program</html>", "text/html"});
  ASSERT_TRUE(holder.Start().ok());
  vdr::testkit::TempWorkDir dir;
  const auto port = [](int p) { return std::to_string(p); };
  std::vector<std::string> env = {
      "BIN_DIR=" + vdr::testkit::BinaryDir(),
      "CONSOLE_PORT=" + port(holder.Port()),
      "REST_PORT=" + port(vdr::testkit::FreePort()),
      "CAN1_PORT=" + port(vdr::testkit::FreePort()),
      "CAN2_PORT=" + port(vdr::testkit::FreePort()),
      "BROKER_PORT=" + port(vdr::testkit::FreePort()),
      "BROKER_WS_PORT=" + port(vdr::testkit::FreePort()),
      "TMPDIR=" + dir.Path().string(),
  };
  vdr::testkit::Process demo({"/bin/bash", vdr::testkit::SourceDir() + "/scripts/demo"}, dir.Path().string(), env);
  EXPECT_EQ(demo.Wait(std::chrono::seconds(45)), 1) << demo.Stdout() << demo.Stderr();
  const std::string err = demo.Stderr();
  EXPECT_NE(err.find("the service ended; the last lines of "), std::string::npos) << err;
  EXPECT_NE(err.find("开启管理服务失败！检查是否重复运行"), std::string::npos) << err;
  EXPECT_EQ(demo.Stdout().find("Ctrl-C stops the demo."), std::string::npos) << demo.Stdout();
  // The demo's own working folder.
  const std::string out = demo.Stdout(), mark = "demo stopped; its files are in ";
  const auto at = out.find(mark);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string run = out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
  if (run.starts_with("/tmp/vodaderav-demo.")) std::filesystem::remove_all(run);
}

}  // namespace
