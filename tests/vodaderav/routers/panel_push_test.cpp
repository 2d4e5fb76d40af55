// The panel routes' delayed push through the engine on the bench clock: a save answers at
// once, and saves within 20 s lead to one push of the latest state.
#include <gtest/gtest.h>

#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/work/device/smart_base_data.h"
#include "vodaderav/work/rules/smart_gate.h"

namespace vdr {
namespace {

using work::testing::Strings;

class PanelPush : public work::testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    work::ResetGateForTest();
    AddChannel(1, 4, 0, 1);
    for (uint8_t a : {1, 2}) AddTerminal(a, 1);
    routers::RegisterPanelRoutes(engine);
    cloud.SetJSON("POST", "/api/k7/smart-control-human/save",
                  fakecloud::EnvelopeText(200, R"({"resultCode":"200","resultData":null})"));
    auto panel = *local::SmartConfig();
    panel.Human.IsHuman1Enable = true;
    local::PublishSmartConfig(panel);
  }
  void TearDown() override {
    local::ResetSmartConfig();
    data::ResetPeripheralRecordsForTest();
    DeviceBench::TearDown();
  }

  httpd::Response Post(const std::string& path, const std::string& body) {
    httpd::Request req;
    req.method = "POST";
    req.target = req.path = path;
    req.body = body;
    req.headers.emplace_back("Content-Type", "application/json");
    httpd::Response res;
    engine.Serve(req, res);
    return res;
  }
  httpd::Response Get(const std::string& path) {
    httpd::Request req;
    req.method = "GET";
    req.target = req.path = path;
    httpd::Response res;
    engine.Serve(req, res);
    return res;
  }
  // A human-presence record whose module 1 has `numbers` (JSON list) and module 2 none.
  static std::string HumanWith(const std::string& numbers) {
    return R"({"Module1":{"switchNumbers":)" + numbers + R"(,"delayOffSeconds":30},)"
           R"("Module2":{"switchNumbers":[],"delayOffSeconds":0},"Smarts":[]})";
  }
  // Module 1 drives switches 1 and 2 of the terminal `bound`.
  static std::string Human(int bound) {
    return R"({"Module1":{"switchNumbers":[1,2,0,0,0,0,0,0],"delayOffSeconds":30},)"
           R"("Module2":{"switchNumbers":[0,0,0,0,0,0,0,0],"delayOffSeconds":0},)"
           R"("Smarts":[{"RoomId":"R1","Address":)" + std::to_string(bound) + "}]}";
  }
  void ClearTrace() {
    DrainQueues();
    std::lock_guard lock(events_->mu);
    events_->list.clear();
  }

  routers::Engine engine;
};

TEST_F(PanelPush, HumanConfigSavedTwiceFiveSecondsApartPushesTheSecondStateOnce) {
  Wheel();
  const std::string ok = R"({"code":200,"data":null,"msg":"ok"})";
  EXPECT_EQ(Post("/smart/human-config", Human(1)).body, ok);
  Advance(5);
  EXPECT_EQ(Post("/smart/human-config", Human(2)).body, ok);
  EXPECT_TRUE(logs.Contains("此任务SendSmartHuman_0不能重复加入"));

  // What the second state sends, taken before the push and then cleared from the trace.
  auto s = send::InitUsnSend(0);
  work::HandleHuman(s);
  const Strings second = Trace();
  ASSERT_FALSE(second.empty());
  ClearTrace();
  const int lines = logs.Count("发送人体感应设置到设备:0");

  Advance(14);  // 19 s after the first save
  EXPECT_EQ(logs.Count("发送人体感应设置到设备:0"), lines);
  EXPECT_TRUE(Trace().empty());
  Advance(1);
  WaitFor([&] { return Trace() == second; });
  Advance(25);
  EXPECT_EQ(logs.Count("发送人体感应设置到设备:0"), lines + 1);
  EXPECT_EQ(Trace(), second);
  EXPECT_EQ(cloud.Count("POST", "/api/k7/smart-control-human/save"), 2);
}

// A sensor group has exactly eight switch numbers: what the cloud holds is served padded
// with 0 (or cut to eight), a console save of fewer is padded before it goes to the cloud,
// and a save of more is refused with the route's parameter text.
TEST_F(PanelPush, HumanConfigSwitchNumbersAreExactlyEight) {
  const std::string none = "[0,0,0,0,0,0,0,0]";
  struct Read {
    const char* cloud;
    std::string served;
  };
  for (const Read& c : {Read{"[]", none}, Read{"[1,2,3,4,5,6,7,8]", "[1,2,3,4,5,6,7,8]"},
                        Read{"[1,2,3,4,5,6,7,8,9,10]", "[1,2,3,4,5,6,7,8]"}}) {
    SCOPED_TRACE(c.cloud);
    data::ResetPeripheralRecordsForTest();
    Hardware("/api/k7/smart-control-human", HumanWith(c.cloud));
    const auto got = Get("/smart/human-config");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, R"({"code":200,"data":)" +
                            std::string(R"({"Module1":{"switchNumbers":)") + c.served +
                            R"(,"delayOffSeconds":30},"Module2":{"switchNumbers":)" + none +
                            R"(,"delayOffSeconds":0},"Smarts":[]},"msg":"ok"})");
  }

  Wheel();
  EXPECT_EQ(Post("/smart/human-config", HumanWith("[1,2,3,4,5,6,7]")).body, R"({"code":200,"data":null,"msg":"ok"})");
  const auto saved = cloud.Requests("POST", "/api/k7/smart-control-human/save");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.back().body, R"({"Module1":{"switchNumbers":[1,2,3,4,5,6,7,0],"delayOffSeconds":30},)"
                               R"("Module2":{"switchNumbers":)" + none + R"(,"delayOffSeconds":0},"Smarts":[]})");
  EXPECT_NE(Get("/smart/human-config").body.find(R"("switchNumbers":[1,2,3,4,5,6,7,0])"), std::string::npos);

  const auto refused = Post("/smart/human-config", HumanWith("[1,2,3,4,5,6,7,8,9]"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, R"({"code":500,"data":"参数不正确","msg":"fail"})");
  EXPECT_EQ(cloud.Count("POST", "/api/k7/smart-control-human/save"), 1);
  EXPECT_NE(Get("/smart/human-config").body.find(R"("switchNumbers":[1,2,3,4,5,6,7,0])"), std::string::npos);
}

}  // namespace
}  // namespace vdr
