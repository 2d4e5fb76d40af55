// The real binary in test mode with the assistant server of a desk PC on loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "qellib/common/utils/utils.h"
#include "tests/support/http_client.h"
#include "tests/support/service_config.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"
#include "tools/assistantsim/assistantsim.h"
#include "tools/fakecloud/fakecloud.h"

using namespace vdr;

namespace {

// Text touches the closing dashes with no space between, while a space precedes it, so a search
// for the result matches the banner line and not a looser mention of the same words.
std::string BannerOf(const std::string& text) { return "- - - - - - - - - - " + text + "- - - - - - - - - -"; }

// Both simulated servers live in the fixture, while each test holds the service process as a
// local. The process is therefore destroyed before the servers and the working directory it uses.
class AssistantLink : public ::testing::Test {
 protected:
  // The cloud and the assistant server must be up before a test calls Start, because the config is
  // built from the cloud's base URL and the assistant's port.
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
    // Same launch with no additional environment variables.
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


TEST_F(AssistantLink, StartsAfterTheCanStepAndAnswersTheProbeWithTheDefaultType) {
  auto p = Start("");
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", std::chrono::seconds(30)));
  const std::string out = p->Stdout();
  // If this banner were missing, `can` would be npos, the largest value, and the comparison with
  // `link` below would fail. That is why only `link` gets its own npos check.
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
  // The count includes the line ending: 17 characters of the default type plus CR and LF make 19.
  EXPECT_TRUE(p->WaitForOutput("SEND：19"));
}

TEST_F(AssistantLink, ConfiguredTypeAnswersTheProbe) {
  // Type is a member of the TCP section, so it goes in through the second argument. The first
  // would put it at the top level.
  auto p = Start("", ",\"Type\":\"Desk7\"");
  ASSERT_TRUE(assistant->WaitConnections(1, std::chrono::seconds(30))) << p->Stdout() << p->Stderr();
  ASSERT_TRUE(assistant->Send("WHOISQEL\r\n"));
  ASSERT_TRUE(assistant->WaitLines(1));
  EXPECT_EQ(assistant->Lines()[0], "Desk7\r\n");
}

TEST_F(AssistantLink, NewTcpLeavesTheLinkOff) {
  auto p = Start(",\"NewTCP\":true");
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", std::chrono::seconds(30)));
  // Nothing signals that a connection will not come, so the test leaves time for a late one before
  // it checks for none.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(p->Stdout().find("初始化通讯-小岚辅助"), std::string::npos);
  EXPECT_EQ(assistant->Connections(), 0);
}

// The caller-ID box: the simulated library as ./SWind.so, set up through the environment.
TEST_F(AssistantLink, CallerBoxPollsItsLinesInTheService) {
  // The library and the number list must be in place before the process starts.
  std::filesystem::copy_file(testkit::BinaryDir() + "/tools/callersim/libcallersim.so", dir.Path() / "SWind.so");
  dir.WriteFile("numbers.txt", "0 08613812345678\n");
  // The simulator offers two lines but LineCount is 1. The expected message reports one line,
  // which shows that the configured count decides.
  auto p = StartWith(",\"Caller\":{\"Enable\":true,\"LineCount\":1}",
                     {"CALLERSIM_LINES=2", "CALLERSIM_NUMBERS=" + (dir.Path() / "numbers.txt").string()});
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", std::chrono::seconds(30)));
  EXPECT_TRUE(p->WaitForOutput(BannerOf("启动来电显示盒")));
  EXPECT_TRUE(p->WaitForOutput("来电显示盒开始成功:共1线"));
  // The number is cut to its last 11 characters and then masked: 08613812345678 becomes
  // 13812345678, logged as 138****5678.
  EXPECT_TRUE(p->WaitForOutput("监听到来电号码:138****5678"));
}

TEST_F(AssistantLink, WithoutTheCallerLibraryTheServiceRunsOn) {
  // No SWind.so is copied into the directory here, so loading the library fails although the box
  // is enabled.
  auto p = Start(",\"Caller\":{\"Enable\":true}");
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", std::chrono::seconds(30)));
  EXPECT_TRUE(p->WaitForOutput("来电显示盒初始化失败! 请检查DLL文件"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(p->Running(), true);
  const std::string out = p->Stdout();
  // The first and last occurrence are at the same position, so the failure was printed once. The
  // pause above gives a repeated attempt time to show up.
  EXPECT_EQ(out.find("来电显示盒初始化失败"), out.rfind("来电显示盒初始化失败"));
}

TEST_F(AssistantLink, NewTcpLeavesTheCallerBoxOff) {
  // The box is enabled on purpose: NewTCP has to win over Caller.Enable.
  auto p = Start(",\"NewTCP\":true,\"Caller\":{\"Enable\":true}");
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", std::chrono::seconds(30)));
  EXPECT_EQ(p->Stdout().find("启动来电显示盒"), std::string::npos);
}

// A free-text announcement posted to the REST API: one job per sound card of the reminder
// set-up, in the set-up's order, at the assistant server.
TEST_F(AssistantLink, AnnouncementPostSendsOneJobPerSoundCard) {
  // The replies are set before the service starts. The cards are listed as S1, S2 here and as S2,
  // S1 in the set-up, so the order of the jobs shows which list is followed.
  cloud.SetJSON("GET", "/api/k7/sound/get",
                R"({"code":200,"msg":"","data":[{"autoId":"S1","name":"前台","soundName":"声卡A","shopId":"1001",)"
                R"("computerName":"FRONT-PC","available":1},{"autoId":"S2","name":"楼层","soundName":"声卡B",)"
                R"("shopId":"1001","computerName":"FLOOR-PC","available":1}]})");
  cloud.SetJSON("GET", "/api/k7/sound/setup/get",
                R"({"code":200,"msg":"","data":[{"autoId":3,"type":"提醒","sounds":"S2,S1","shopId":"1001","time":7,)"
                R"("palyType":4,"remark":"提醒"}]})");
  const int port = testkit::FreePort();
  auto p = Start(",\"Port\":" + std::to_string(port));
  ASSERT_TRUE(p->WaitForOutput("管理服务启动成功", std::chrono::seconds(30)));
  ASSERT_TRUE(assistant->WaitConnections(1, std::chrono::seconds(30)));
  ASSERT_TRUE(assistant->Send("WHOISQEL\r\n"));
  // The probe's answer takes index 0 of the received lines, which leaves the two jobs at 1 and 2.
  ASSERT_TRUE(assistant->WaitLines(1));
  // The REST port may open after the start-up line, so the request is repeated while its status is
  // 0, pausing 20 ms between tries.
  for (int k = 0; k < 1000 && testkit::HttpDo("GET", port, "/version").status == 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  auto reply = testkit::HttpDo("POST", port, "/play/qel-service/voice",
                               R"({"playType":1,"command":8,"voiceFormat":"请到前台","voiceParams":[]})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"code":200,"data":"语音播报中..","msg":"ok"})");
  ASSERT_TRUE(assistant->WaitLines(3));
  // Leaves time for a surplus job to arrive before the exact count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto lines = assistant->Lines();
  ASSERT_EQ(lines.size(), 3u);
  // Expected in set-up order: S2 is card 声卡B on FLOOR-PC, S1 is card 声卡A on FRONT-PC.
  const char* cards[] = {"声卡B", "声卡A"};
  const char* computers[] = {"FLOOR-PC", "FRONT-PC"};
  for (int k = 0; k < 2; ++k) {
    // Jobs travel as GBK, so the line is decoded before its Chinese card name can be compared. The
    // Content element holds Base64 of the UTF-8 text.
    auto [job, ok] = utils::GBKDecoder(lines[k + 1]);
    ASSERT_TRUE(ok);
    EXPECT_NE(job.find(std::string("<SoundDevice>") + cards[k] + "</SoundDevice>"), std::string::npos) << job;
    EXPECT_NE(job.find(std::string(computers[k])), std::string::npos) << job;
    EXPECT_NE(job.find("<Content>" + utils::Base64Encode("请到前台") + "</Content>"), std::string::npos) << job;
    // The job's command differs from the posted one: 8 goes in, 21 comes out.
    EXPECT_NE(job.find("<Command>21</Command>"), std::string::npos) << job;
    // Equals the time of 7 in the set-up reply above.
    EXPECT_NE(job.find("<PlaySyc>7</PlaySyc>"), std::string::npos) << job;
  }
}

}  // namespace
