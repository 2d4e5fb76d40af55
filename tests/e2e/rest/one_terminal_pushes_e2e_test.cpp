// Pushes meant for one terminal over the real binary: when the terminal cannot be reached
// (it is not registered, or its channel is not connected) nothing reaches any terminal,
// although terminal 1 has settings that a push to every terminal would send it.
#include <atomic>
#include <string>
#include <thread>

#include "tests/e2e/rest/rest_service.h"

using namespace vdr;
using namespace vdr::resttest;
using testkit::HttpDo;

namespace {

// Terminal 1 has an infra-red remote, a bluetooth speaker and the door-card lamp; the
// all-terminals forms of those pushes send to it, the human-sensor push to everyone.
class OneTerminal : public RestService {
 protected:
  void SetUp() override {
    RestService::SetUp();
    if (HasFatalFailure()) return;
    Hardware("/api/k7/irc-code-config", R"([{"ircEnable":true,"ircCode":12,"address":1,"ctrlType":0}])");
    Hardware("/api/k7/bluetooth-module-config",
             R"([{"address":1,"enable":true,"signalSource":1,"mac":"11:22:33:44:55:66"}])");
    Hardware("/api/k7/smart-door-card", R"({"bindSwitch":2,"isAllRoom":false,"smartAddress":[1]})");
    Hardware("/api/k7/smart-control-human",
             R"({"Module1":{"switchNumbers":[1,2,0,0,0,0,0,0],"delayOffSeconds":30},"Smarts":[{"RoomId":"R001","Address":1}]})");
  }
  // The start-up gathering of every terminal's configuration would reach the bus in the
  // middle of a slow (sanitizer) run and be taken for a push.
  std::string ExtraConfig() const override { return R"(,"Sync":{"AutoSyn":"no"})"; }
  void Hardware(const std::string& path, const std::string& record) {
    cloud.SetJSON("GET", path, R"({"code":200,"msg":"","data":{"resultCode":"200","resultData":)" + record + "}}");
  }
  // The configuration pushes of one terminal that have an all-terminals form.
  static constexpr int kPushTypes[] = {4, 5, 9, 11};
  std::string SyncBody(int address, int type) const {
    return "{\"address\":" + std::to_string(address) + ",\"type\":" + std::to_string(type) + "}";
  }
  // Waits (up to 10 s) until standard output holds `needle` `n` times.
  static bool WaitForCount(const testkit::Process& p, const std::string& needle, int n) {
    for (int k = 0; k < 1000; ++k) {
      const std::string out = p.Stdout();
      int c = 0;
      for (auto at = out.find(needle); at != std::string::npos; at = out.find(needle, at + needle.size())) ++c;
      if (c >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(OneTerminal, AnUnregisteredAddressReachesNoTerminal) {
  auto p = Start();
  ASSERT_TRUE(gw);
  // The settings reached the service: a push to every terminal does send terminal 1's.
  const int irc = Count(0, "92 05 02 01 01");
  auto all = HttpDo("POST", port, "/smart/config/sync", SyncBody(0, 9));
  EXPECT_EQ(all.body, Ok("\"参数配置完成[所有设备]\""));
  EXPECT_EQ(WaitCount(0, "92 05 02 01 01", irc + 1), irc + 1);

  const std::size_t before = QuietRecords();
  const std::size_t logged = p->Stdout().size();
  for (int type : kPushTypes) {
    SCOPED_TRACE(type);
    // The answer is the route's; what matters here is that nothing goes out.
    EXPECT_NE(HttpDo("POST", port, "/smart/config/sync", SyncBody(99, type)).status, 0);
  }
  // The unregistered terminal's own data request is dropped before any push.
  ASSERT_TRUE(gw->Send(0, 99, gatewaysim::DataRequestMessage(3)).ok());
  EXPECT_TRUE(p->WaitForOutput("地址: 99  未在系统中注册", 5s)) << p->Stdout();
  EXPECT_EQ(QuietRecords(), before);
  EXPECT_EQ(p->Stdout().find("发送IRC红外遥控设置到设备:0", logged), std::string::npos);
}

TEST_F(OneTerminal, ATerminalWhoseChannelIsDownGetsNothingAndNoOtherTerminalDoes) {
  firstChannelOnly = true;  // terminal 5's channel stays unconnected
  auto p = Start();
  ASSERT_TRUE(gw);
  const std::size_t before = QuietRecords();
  for (int type : kPushTypes) {
    SCOPED_TRACE(type);
    // The route refuses a terminal it cannot reach with the lookup's text.
    const auto r = HttpDo("POST", port, "/smart/config/sync", SyncBody(5, type));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"code":500,"data":"CAN:0 通道1 没有连接成功或没有接任何设备","msg":"fail"})");
  }
  EXPECT_EQ(QuietRecords(), before);

  // Terminal 5 asks, on the channel that is up, for its peripherals and then for everything.
  ASSERT_TRUE(gw->Send(0, 5, gatewaysim::DataRequestMessage(3)).ok());
  EXPECT_TRUE(WaitForCount(*p, "发送固件兼容数据到设备:5", 1)) << p->Stdout();
  EXPECT_EQ(QuietRecords(), before);
  ASSERT_TRUE(gw->Send(0, 5, gatewaysim::DataRequestMessage(1)).ok());
  EXPECT_TRUE(WaitForCount(*p, "发送固件兼容数据到设备:5", 2)) << p->Stdout();
  EXPECT_EQ(QuietRecords(), before);
  EXPECT_TRUE(p->WaitForOutput("没有连接成功或没有接任何设备", 1s)) << p->Stdout();
}

// A refresh of terminal 5 pushes what changed since the last push to every terminal to it
// alone, holding only terminal 5: terminal 1 swiping a card every 100 ms meanwhile has every
// swipe answered, and no route of another host is refused.
TEST_F(OneTerminal, ARefreshOfOneTerminalHoldsOnlyThatTerminal) {
  auto p = Start();
  ASSERT_TRUE(gw);
  // Every category differs from what the file says was pushed last (a one-terminal push
  // leaves the file as it is, so every refresh finds them again).
  dir.WriteFile("tempdata/RecListVersion.json",
                R"({"roomHash":-1,"teaHash":-1,"goodsHash":-1,"priceTimeHash":-1,"serveHash":-1,"cardHash":-1,"callHash":-1})");
  QuietRecords();
  auto toOne = [&] {
    int n = 0;
    for (const auto& m : gw->Messages()) n += m.channel == 0 && m.address == 1;
    return n;
  };
  const std::size_t logged = p->Stdout().size();
  const int before = toOne();
  // One swipe answered alone: how many messages one answer is.
  ASSERT_TRUE(gw->SendCard(0, 1, "0011110001").ok());
  for (int k = 0; k < 500 && toOne() == before; ++k) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);
  const int perSwipe = toOne() - before;
  ASSERT_GT(perSwipe, 0);

  std::atomic<bool> refreshed{false};
  std::thread refresh([&] {
    EXPECT_EQ(HttpDo("GET", port, "/smart/status/refresh?address=5").body, Ok("null"));
    refreshed = true;
  });
  constexpr int kSwipes = 30;
  int refusals = 0;
  const int start = toOne();
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kSwipes; ++i) {
    ASSERT_TRUE(gw->SendCard(0, 1, "0011110001").ok());
    // Another host's guarded route is served meanwhile.
    refusals += HttpDo("POST", port, "/smart/screen/mode", R"({"address":1,"mode":1})").body != Ok("\"设置中...\"");
    next += 100ms;
    std::this_thread::sleep_until(next);
  }
  refresh.join();
  EXPECT_TRUE(refreshed);
  // The pushes went to terminal 5 only (the refresh's own line names it).
  EXPECT_NE(p->Stdout().find("发送房间列表到设备【5】", logged), std::string::npos) << p->Stdout().substr(logged);
  EXPECT_EQ(p->Stdout().find("CAN通讯终止", logged), std::string::npos) << p->Stdout().substr(logged);
  EXPECT_EQ(refusals, 0);
  // Every swipe answered, besides the screen mode each route call sends.
  const int want = start + kSwipes * (perSwipe + 1);
  for (int k = 0; k < 1000 && toOne() < want; ++k) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(toOne(), want);
}

}  // namespace
