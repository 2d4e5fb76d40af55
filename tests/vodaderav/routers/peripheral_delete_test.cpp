// The settings' deletes through the engine against the fake cloud: any address the cloud
// lists can be deleted, while the re-pair, a command to one terminal, refuses those that
// name no single terminal.
#include <gtest/gtest.h>

#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/work/device/smart_irc_code.h"
#include "vodaderav/work/rules/smart_gate.h"

namespace vdr {
namespace {

class PeripheralDelete : public work::testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    work::ResetGateForTest();
    AddChannel(1, 4, 0, 1);
    AddTerminal(5, 1);
    data::IRCCodeConfigMap.Clear();
    data::FogGlassConfigMap.Clear();
    data::BluetoothModuleConfigMap.Clear();
    routers::RegisterPeripheralRoutes(engine);
    cloud.SetJSON("DELETE", "/api/k7/*", fakecloud::EnvelopeText(200, R"({"resultCode":"200","resultData":null})"));
  }
  void TearDown() override {
    data::IRCCodeConfigMap.Clear();
    data::FogGlassConfigMap.Clear();
    data::BluetoothModuleConfigMap.Clear();
    DeviceBench::TearDown();
  }
  std::string Do(const std::string& method, const std::string& path) {
    httpd::Request req;
    req.method = method;
    req.target = req.path = path;
    httpd::Response res;
    engine.Serve(req, res);
    return res.body;
  }

  routers::Engine engine;
};

const std::string kDeleted = R"({"code":200,"data":"删除成功","msg":"ok"})";
const std::string kBadAddress = R"({"code":500,"data":"地址错误","msg":"ok"})";

TEST_F(PeripheralDelete, ASettingTheCloudListsBeyond255IsDeletedWithNothingOnTheBus) {
  data::IRCCodeConfigMap.Store(300, data::IRCCodeConfig{true, 13, 300, 0});
  data::BluetoothModuleConfigMap.Store(300, data::BluetoothModuleConfig{300, true, 0, "11:22:33:44:55:66"});
  data::FogGlassConfigMap.Store(300, data::FogGlassConfig{1, 300, "", 0, 1});
  ASSERT_EQ(work::GetIRCCodeConfigDTOs("").size(), 1u);
  EXPECT_EQ(Do("PUT", "/bluetooth-module/bind/300"), kBadAddress);
  for (const char* family : {"irc-code", "bluetooth-module", "fog-glass"})
    EXPECT_EQ(Do("DELETE", std::string("/") + family + "/del/300"), kDeleted) << family;
  EXPECT_EQ(cloud.Count("DELETE", "/api/k7/irc-code-config/delete/300"), 1);
  EXPECT_FALSE(data::GetIRCCodeConfigByAddress(300));
  EXPECT_FALSE(data::GetBluetoothModuleConfigByAddress(300));
  EXPECT_TRUE(work::GetIRCCodeConfigDTOs("").empty());
  EXPECT_TRUE(Trace().empty());
  // Gone, the address is one without a setting; a path that is no number is no address.
  EXPECT_EQ(Do("DELETE", "/irc-code/del/300"), R"({"code":500,"data":"红外配置的设备:300 不存在！","msg":"ok"})");
  EXPECT_EQ(Do("DELETE", "/irc-code/del/x"), kBadAddress);
}

}  // namespace
}  // namespace vdr
