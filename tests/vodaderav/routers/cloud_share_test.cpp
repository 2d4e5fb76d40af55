// A cloud-bound family's share: at most its limit at once, the refusals logged once per
// episode; and the route table's families over the engine.
#include "vodaderav/routers/cloud_share.h"

#include <gtest/gtest.h>

#include "tests/support/testsupport.h"
#include "vodaderav/routers/routers.h"

namespace vdr::routers {
namespace {

TEST(CloudShare, AtMostItsLimitAndOneLinePerEpisode) {
  testkit::LogCapture log;
  CloudShare s("reception", 4);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.TryEnter());
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(s.TryEnter());
  EXPECT_EQ(s.Running(), 4);
  EXPECT_EQ(log.Count("云端调用已满：reception 同时 4 个，新请求答 503"), 1);
  s.Leave();
  EXPECT_TRUE(s.TryEnter());  // a place again, but the family is not yet back at half
  EXPECT_EQ(log.Count("云端调用回落"), 0);
  for (int i = 0; i < 3; ++i) s.Leave();
  EXPECT_TRUE(s.TryEnter());
  EXPECT_EQ(log.Count("云端调用回落：reception 共拒绝 10 个请求"), 1);
}

TEST(CloudShare, TheRouteTableNamesTheFamilies) {
  InitRouter(false);
  const auto& e = Api();
  auto family = [&](const char* method, const char* path) {
    const auto* row = e.Match(method, path);
    return row && row->share ? row->share->Family() + (row->share_method.empty() ? "" : "/" + row->share_method)
                             : std::string();
  };
  EXPECT_EQ(family("GET", "/qel-service/cabinet-lock/open"), "reception");
  EXPECT_EQ(family("GET", "/api/GateService/SwipeCard"), "reception/SearchCardAcs");
  EXPECT_EQ(family("POST", "/do-update"), "release");
  EXPECT_EQ(family("DELETE", "/rcc-call/del/7"), "bell-registry");
  // Local routes wait on no peer.
  for (const char* p : {"/version", "/logs", "/smart/get", "/iclock/getrequest", "/qel-service/online-client/get"})
    EXPECT_EQ(family("GET", p), "") << p;
  EXPECT_EQ(family("POST", "/api/face/face"), "");
  // One share per family, whatever number of routes it has.
  EXPECT_EQ(e.Match("GET", "/qel-service/cabinet-lock/open")->share,
            e.Match("GET", "/qel-service/cabinet-lock/collect")->share);
}

}  // namespace
}  // namespace vdr::routers
