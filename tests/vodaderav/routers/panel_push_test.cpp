// The panel routes' delayed push through the engine on the bench clock: a save answers at
// once, and saves within 20 s lead to one push of the latest state.
#include <gtest/gtest.h>

#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/work/smart_base_data.h"
#include "vodaderav/work/smart_gate.h"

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
    httpd::Response res;
    engine.Serve(req, res);
    return res;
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

}  // namespace
}  // namespace vdr
