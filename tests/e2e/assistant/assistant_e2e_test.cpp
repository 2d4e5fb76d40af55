// The real binary in test mode with the assistant server of a desk PC on loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/service_config.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"
#include "tools/assistantsim/assistantsim.h"
#include "tools/fakecloud/fakecloud.h"

using namespace vdr;

namespace {

std::string BannerOf(const std::string& text) { return "- - - - - - - - - - " + text + "- - - - - - - - - -"; }

class AssistantLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo").ok());
    ASSERT_TRUE(cloud.Start().ok());
    auto s = assistantsim::Server::Start();
    ASSERT_TRUE(s.ok());
    assistant = std::move(s).value();
    browser_port = testkit::FreePort();
  }
  // `tcp` goes into the TCP section, `extra` after it.
  std::unique_ptr<testkit::Process> Start(const std::string& extra, const std::string& tcp = "") {
    return StartWith(extra, {}, tcp);
  }
  std::unique_ptr<testkit::Process> StartWith(const std::string& extra, std::vector<std::string> env,
                                              const std::string& tcp = "") {
    const std::string base = cloud.BaseURL();
    dir.WriteFile("config.json",
                  testkit::DemoServiceConfig(base, browser_port, testkit::FreePort(), testkit::FreePort(),
                                             testkit::FreeBrokerPorts() + ",\"TCP\":{\"Host\":\"127.0.0.1\",\"Port\":\"" +
                                                 std::to_string(assistant->Port()) + "\"" + tcp + "}" + extra));
    return std::make_unique<testkit::Process>(std::vector<std::string>{testkit::BuiltProgram("vodaderav/vodaderav"), "-debug"},
                                              dir.Path().string(), std::move(env));
  }

  fakecloud::FakeCloud cloud;
  testkit::TempWorkDir dir;
  std::unique_ptr<assistantsim::Server> assistant;
  int browser_port = 0;
};

}  // namespace

TEST_F(AssistantLink, StartsAfterTheCanStepAndAnswersTheProbeWithTheDefaultType) {
  auto p = Start("");
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", std::chrono::seconds(30)));
  const std::string out = p->Stdout();
  auto can = out.find(BannerOf("初始化CAN通讯"));
  auto link = out.find(BannerOf("初始化通讯-小岚辅助"));
  ASSERT_NE(link, std::string::npos) << out;
  EXPECT_LT(can, link);
  EXPECT_LT(link, out.find("管理服务启动成功"));
  ASSERT_TRUE(assistant->WaitConnections(1, std::chrono::seconds(30)));
  EXPECT_TRUE(p->WaitForOutput("连接 127.0.0.1:" + std::to_string(assistant->Port()) + " 小岚"));
  ASSERT_TRUE(assistant->Send("WHOISQEL\r\n"));
  ASSERT_TRUE(assistant->WaitLines(1));
  EXPECT_EQ(assistant->Lines()[0], "ZadadedIvozirediz\r\n");
  EXPECT_TRUE(p->WaitForOutput("SEND：19"));
}

TEST_F(AssistantLink, ConfiguredTypeAnswersTheProbe) {
  auto p = Start("", ",\"Type\":\"Desk7\"");
  ASSERT_TRUE(assistant->WaitConnections(1, std::chrono::seconds(30)));
  ASSERT_TRUE(assistant->Send("WHOISQEL\r\n"));
  ASSERT_TRUE(assistant->WaitLines(1));
  EXPECT_EQ(assistant->Lines()[0], "Desk7\r\n");
}

TEST_F(AssistantLink, NewTcpLeavesTheLinkOff) {
  auto p = Start(",\"NewTCP\":true");
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(p->Stdout().find("初始化通讯-小岚辅助"), std::string::npos);
  EXPECT_EQ(assistant->Connections(), 0);
}

// The caller-ID box: the simulated library as ./SWind.so, set up through the environment.
TEST_F(AssistantLink, CallerBoxPollsItsLinesInTheService) {
  std::filesystem::copy_file(testkit::BinaryDir() + "/tools/callersim/libcallersim.so", dir.Path() / "SWind.so");
  dir.WriteFile("numbers.txt", "0 08613812345678\n");
  auto p = StartWith(",\"Caller\":{\"Enable\":true,\"LineCount\":1}",
                     {"CALLERSIM_LINES=2", "CALLERSIM_NUMBERS=" + (dir.Path() / "numbers.txt").string()});
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", std::chrono::seconds(30)));
  EXPECT_TRUE(p->WaitForOutput(BannerOf("启动来电显示盒")));
  EXPECT_TRUE(p->WaitForOutput("来电显示盒开始成功:共1线"));
  EXPECT_TRUE(p->WaitForOutput("监听到来电号码:138****5678"));
}

TEST_F(AssistantLink, WithoutTheCallerLibraryTheServiceRunsOn) {
  auto p = Start(",\"Caller\":{\"Enable\":true}");
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", std::chrono::seconds(30)));
  EXPECT_TRUE(p->WaitForOutput("来电显示盒初始化失败! 请检查DLL文件"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(p->Running(), true);
  const std::string out = p->Stdout();
  EXPECT_EQ(out.find("来电显示盒初始化失败"), out.rfind("来电显示盒初始化失败"));
}

TEST_F(AssistantLink, NewTcpLeavesTheCallerBoxOff) {
  auto p = Start(",\"NewTCP\":true,\"Caller\":{\"Enable\":true}");
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", std::chrono::seconds(30)));
  EXPECT_EQ(p->Stdout().find("启动来电显示盒"), std::string::npos);
}
