// Caller numbers through the real binary to the cloud broker's telephone topic: relayed by
// an assistant program over REST, and read from the caller-ID box (tools/callersim as
// ./SWind.so, set up through the environment).
#include <gtest/gtest.h>

#include "tests/e2e/cloud/cloud_link.h"
#include "tests/support/http_client.h"
#include "tools/assistantsim/assistantsim.h"

namespace vdr::cloude2e {
namespace {

const std::string kTelephone = "cashier/S1/telephone";
using Messages = std::vector<std::pair<std::string, std::string>>;

TEST_F(CloudLink, TheRelayedNumberReachesTheShopsTelephoneTopic) {
  auto p = StartReady();
  Watcher desk(broker->Port(), "cashier-desk", kTelephone, kUser, kPassword);
  // Without a number: refused, nothing published.
  auto none = testkit::HttpDo("GET", rest, "/qel-service/client/ask-tel");
  EXPECT_EQ(none.status, 500);
  auto r = testkit::HttpDo("GET", rest, "/qel-service/client/ask-tel?tel=0861381234567");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  // The last 11 characters, whole on the topic, masked in the log.
  EXPECT_EQ(desk.WaitFor(1), (Messages{{kTelephone, "61381234567"}})) << p->Stdout();
  EXPECT_TRUE(p->WaitForOutput("监听到小岚来电号码:613****4567"));
  EXPECT_EQ(p->Stdout().find("61381234567"), std::string::npos);
}

TEST_F(CloudLink, TheCallerBoxsNumbersReachTheShopsTelephoneTopic) {
  auto s = assistantsim::Server::Start();
  ASSERT_TRUE(s.ok());
  auto assistant = std::move(s).value();
  std::filesystem::copy_file(testkit::BinaryDir() + "/tools/callersim/libcallersim.so", dir.Path() / "SWind.so");
  // Line 1 is beyond the configured line count: never polled.
  dir.WriteFile("numbers.txt", "1 13900001111\n0 08613812345678\n0 12345678\n");
  WriteConfig(false, assistant->Port(), ",\"Caller\":{\"Enable\":true,\"LineCount\":1}");
  // The box is polled from its start-up step on and the broker keeps nothing for later,
  // so the desk subscribes before the service starts.
  Watcher desk(broker->Port(), "cashier-desk", kTelephone, kUser, kPassword);
  auto p = Start({"-debug"}, {"CALLERSIM_LINES=2", "CALLERSIM_NUMBERS=" + (dir.Path() / "numbers.txt").string()});
  ASSERT_TRUE(p->WaitForOutput("来电显示盒开始成功:共1线", 40s)) << p->Stdout();
  EXPECT_EQ(desk.WaitFor(2), (Messages{{kTelephone, "13812345678"}, {kTelephone, "12345678"}})) << p->Stdout();
  EXPECT_TRUE(p->WaitForOutput("监听到来电号码:138****5678"));
  std::this_thread::sleep_for(1500ms);  // one more poll round: nothing more comes
  EXPECT_EQ(desk.WaitFor(2).size(), 2u);
}

}  // namespace
}  // namespace vdr::cloude2e
