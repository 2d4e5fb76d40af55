// scripts/demo over this build's programs (BIN_DIR: nothing installed or built).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"

namespace {

// The demo over this build in `dir`, each port but the console's a free one; the console's
// is `console`, or the demo's own pick when 0.
std::unique_ptr<vdr::testkit::Process> StartDemo(const vdr::testkit::TempWorkDir& dir, int console) {
  const auto port = [](int p) { return std::to_string(p); };
  std::vector<std::string> env = {
      "BIN_DIR=" + vdr::testkit::BinaryDir(),
      "REST_PORT=" + port(vdr::testkit::FreePort()),
      "CAN1_PORT=" + port(vdr::testkit::FreePort()),
      "CAN2_PORT=" + port(vdr::testkit::FreePort()),
      "BROKER_PORT=" + port(vdr::testkit::FreePort()),
      "BROKER_WS_PORT=" + port(vdr::testkit::FreePort()),
      "TMPDIR=" + dir.Path().string(),
  };
  if (console != 0) env.push_back("CONSOLE_PORT=" + port(console));
  return std::make_unique<vdr::testkit::Process>(
      std::vector<std::string>{"/bin/bash", vdr::testkit::SourceDir() + "/scripts/demo"}, dir.Path().string(), env);
}

// Removes the demo's own working folder that its output names; false when it names none.
bool RemoveRunFolder(const std::string& out) {
  const std::string mark = "demo stopped; its files are in ";
  const auto at = out.find(mark);
  if (at == std::string::npos) return false;
  const std::string run = out.substr(at + mark.size(), out.find('\n', at) - at - mark.size());
  if (run.starts_with("/tmp/vodaderav-demo.")) std::filesystem::remove_all(run);
  return true;
}

// A program that holds the console's port and answers there as a console would: the demo
// does not take it for the service's console, and says that the service ended and why.
TEST(Demo, AServiceThatEndsBeforeItsConsoleAnswersIsReported) {
  vdr::fakecloud::FakeCloud holder;
  holder.SetRoute("GET", "/", vdr::fakecloud::Reply{200, "<html>another program</html>", "text/html"});
  ASSERT_TRUE(holder.Start().ok());
  vdr::testkit::TempWorkDir dir;
  auto started = StartDemo(dir, holder.Port());
  auto& demo = *started;
  EXPECT_EQ(demo.Wait(std::chrono::seconds(45)), 1) << demo.Stdout() << demo.Stderr();
  const std::string err = demo.Stderr();
  EXPECT_NE(err.find("the service ended; the last lines of "), std::string::npos) << err;
  EXPECT_NE(err.find("开启管理服务失败！检查是否重复运行"), std::string::npos) << err;
  EXPECT_EQ(demo.Stdout().find("Ctrl-C stops the demo."), std::string::npos) << demo.Stdout();
  EXPECT_TRUE(RemoveRunFolder(demo.Stdout())) << demo.Stdout();
}

// The console's usual port held by a program on another local address only: the service
// binds every address, so the demo takes another port for it and the service serves there.
TEST(Demo, APortHeldOnAnotherLocalAddressIsNotTaken) {
  const int usual = 18088;
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(usual);
  a.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
  if (::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(held, 4) != 0) {
    ::close(held);
    GTEST_SKIP() << "port " << usual << " is in use on this machine";
  }
  vdr::testkit::TempWorkDir dir;
  auto run = StartDemo(dir, 0);
  auto& demo = *run;
  const bool started = demo.WaitForOutput("Ctrl-C stops the demo.", std::chrono::seconds(45));
  ::close(held);
  demo.Signal(SIGINT);
  EXPECT_GE(demo.Wait(std::chrono::seconds(20)), 0);
  ASSERT_TRUE(started) << demo.Stdout() << demo.Stderr();
  const std::string out = demo.Stdout(), mark = "web console: http://127.0.0.1:";
  const auto at = out.find(mark);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(std::stoi(out.substr(at + mark.size())), usual) << out;
  EXPECT_EQ(demo.Stderr().find("开启管理服务失败"), std::string::npos) << demo.Stderr();
  RemoveRunFolder(demo.Stdout());
}

}  // namespace
