// The busy guard of the new route families: the path address is read before the guard,
// which then gets it; uploads and commands are refused in sync mode before any value is read.
#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/work/rules/smart_gate.h"

using namespace vdr;

namespace {

class GuardedRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    work::ResetGateForTest();
    routers::RegisterPeripheralRoutes(engine);
    routers::RegisterFirmwareRoutes(engine);
    routers::RegisterConsoleRoutes(engine);
    routers::RegisterBellRoutes(engine);
  }
  void TearDown() override { work::ResetGateForTest(); }

  httpd::Response Do(const std::string& method, const std::string& path, const std::string& body = "",
                     const std::string& content_type = "") {
    httpd::Request req;
    req.method = method;
    req.target = req.path = path;
    req.body = body;
    // A body goes as JSON, as the console sends it, unless the case names its type.
    if (!content_type.empty() || !body.empty())
      req.headers.emplace_back("Content-Type", content_type.empty() ? "application/json" : content_type);
    httpd::Response res;
    engine.Serve(req, res);
    return res;
  }

  routers::Engine engine;
};

std::string GuardRefused(const std::string& t) { return "{\"code\":500,\"data\":\"" + t + "\",\"msg\":\"fail\"}"; }
std::string Failed(const std::string& t) { return "{\"code\":500,\"data\":\"" + t + "\",\"msg\":\"ok\"}"; }


TEST_F(GuardedRoutes, InSyncModeABadPathAddressIsStillAnAddressError) {
  work::RecModelHold sync(work::kRecModelSync);
  ASSERT_TRUE(sync.Held());
  for (const char* path : {"/fog-glass/del/abc", "/irc-code/del/3x", "/bluetooth-module/del/99999999999999999999"})
    EXPECT_EQ(Do("DELETE", path).body, Failed("地址错误")) << path;
  for (const char* path : {"/bluetooth-module/bind/x", "/bluetooth-module/bind/300", "/bluetooth-module/bind/-1"})
    EXPECT_EQ(Do("PUT", path).body, Failed("地址错误")) << path;
  // A delete takes any number: the cloud may hold a setting for it.
  for (const char* path : {"/fog-glass/del/3", "/irc-code/del/300", "/bluetooth-module/del/-1"})
    EXPECT_EQ(Do("DELETE", path).body, GuardRefused("当前处于同步模式 通讯终止")) << path;

  testkit::MultipartForm f;
  f.Field("address", "5").Field("wait", "0").Field("delay", "0").File("file", "fw.bin", "abc");
  for (const char* path : {"/smart/firmware/upgrade", "/smart/config/firmware/upgradeV3",
                                  "/smart/module/firmware/start-upgrade"})
    EXPECT_EQ(Do("POST", path, f.Body(), f.ContentType()).body, GuardRefused("当前处于同步模式 通讯终止")) << path;
  EXPECT_EQ(Do("POST", "/center-console/model/switch", "{\"index\":16}").body, GuardRefused("当前处于同步模式 通讯终止"));
  EXPECT_EQ(Do("DELETE", "/center-console/model/16").body, GuardRefused("当前处于同步模式 通讯终止"));
  // Reads are not guarded: the template read answers by its index.
  EXPECT_EQ(Do("GET", "/center-console/model/x/template").body,
            Failed("strconv.Atoi: parsing \\\"x\\\": invalid syntax"));
  EXPECT_EQ(Do("GET", "/rcc-call/reg-model").status, 200);
}

// The speaker's re-pair is a command to one terminal: address 0 would pair every terminal.
TEST_F(GuardedRoutes, ARePairForAddressZeroIsAnAddressError) {
  EXPECT_EQ(Do("PUT", "/bluetooth-module/bind/0").body, Failed("地址错误"));
}

TEST_F(GuardedRoutes, ATerminalHeldExclusivelyRefusesOnlyItsOwnPathRoutes) {
  work::TerminationHold held(3);
  const std::string exclusive = GuardRefused("当前设备处理发送独占状态，通讯终止");
  EXPECT_EQ(Do("DELETE", "/fog-glass/del/3").body, exclusive);
  EXPECT_EQ(Do("DELETE", "/irc-code/del/3").body, exclusive);
  EXPECT_EQ(Do("DELETE", "/bluetooth-module/del/3").body, exclusive);
  EXPECT_EQ(Do("PUT", "/bluetooth-module/bind/3").body, exclusive);
  // Another terminal, and the routes without a path address, pass the guard.
  EXPECT_EQ(Do("POST", "/fog-glass/batch", "[]").body, GuardRefused("保存信息不能为空"));
  EXPECT_EQ(Do("POST", "/fog-glass", "{\"address\":300}").body, GuardRefused("检测参数存在错误！"));
}

}  // namespace
