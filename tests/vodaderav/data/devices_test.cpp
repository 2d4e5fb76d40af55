// Peripheral settings, parameter sets, scene modes and smart-task flows.
#include <gtest/gtest.h>

#include "qellib/common/jsonx/jsonx.h"
#include "tests/support/fakes/cloud.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/local/switch_template.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/data/smart_task.h"
#include "vodaderav/data/tsc_model.h"

namespace vdr::data {
namespace {

using Devices = testkit::DemoCloud;

// These endpoints nest a second result inside the standard envelope, and both levels must report
// success. The argument is pasted in as JSON text, so a string has to bring its own quotes.
std::string Accepted(const std::string& resultData) {
  return fakecloud::EnvelopeText(200, R"({"resultCode":"200","resultData":)" + resultData + "}");
}

void TouchSmart(bool doorCard, bool human2) {
  // Each call starts from a newly created configuration, so a switch set by an earlier call does
  // not carry over.
  auto panel = local::CreateTouchSmartConfig();
  panel.DoorCard.IsDoorCardEnable = doorCard;
  panel.Human.IsHuman2Enable = human2;
  local::PublishSmartConfig(panel);
}

TEST_F(Devices, PerTerminalListsKeepTheLaterRecordAndNeverRemove) {
  // Address 12 comes twice in one answer; the records are stored by address in order, so the
  // second one, with code 2, remains.
  cloud.SetJSON("GET", "/api/k7/irc-code-config",
                Accepted(R"([{"address":12,"ircEnable":false,"ircCode":1},{"address":12,"ircEnable":true,"ircCode":2}])"));
  InitIRCCodeConfig();
  EXPECT_EQ(GetIRCCodeConfigByAddress(12)->IRCCode, 2);
  cloud.SetJSON("GET", "/api/k7/irc-code-config", Accepted(R"([{"address":13,"ircEnable":true}])"));
  InitIRCCodeConfig();
  EXPECT_TRUE(GetIRCCodeConfigByAddress(12));
  // The second answer names only 13. Terminal 12 is kept beside it, which makes two.
  EXPECT_EQ(GetIRCCodeConfigs().size(), 2u);
  EXPECT_TRUE(GetFogGlassConfigs().empty());
  EXPECT_TRUE(GetBluetoothModuleConfig().empty());

  cloud.SetJSON("GET", "/api/k7/fog-glass-config",
                fakecloud::EnvelopeText(200, R"({"resultCode":"500","resultData":"设备未配置"})"));
  // A refusal is logged with the text the cloud put in resultData.
  InitFogGlassConfig();
  EXPECT_TRUE(logs.Contains("获取远端雾化玻璃配置 出现异常：设备未配置"));
  // The address has to be a number. The text x fails the conversion, the raw list goes to the log
  // and nothing is stored.
  cloud.SetJSON("GET", "/api/k7/bluetooth-module-config", Accepted(R"([{"address":"x"}])"));
  InitBluetoothModuleConfig();
  EXPECT_TRUE(logs.Contains("获取远端蓝牙音箱[[{\"address\":\"x\"}]] 转换发生错误： "));
  EXPECT_TRUE(GetBluetoothModuleConfig().empty());
}

TEST_F(Devices, DoorCardBindingFollowsTheTouchPanelSwitch) {
  EXPECT_FALSE(CheckSmartDoorCardByAddress(3));  // never loaded
  cloud.SetJSON("GET", "/api/k7/smart-door-card", Accepted(R"({"bindSwitch":2,"isAllRoom":true,"smartAddress":[]})"));
  ASSERT_TRUE(InitSmartDoorCard().ok());
  // The panel's own door card switch comes first: while it is off, even a binding for all
  // terminals has no effect.
  TouchSmart(false, false);
  EXPECT_FALSE(CheckSmartDoorCardByAddress(3));
  TouchSmart(true, false);
  EXPECT_TRUE(CheckSmartDoorCardByAddress(3));
  // With isAllRoom set, the empty address list is not consulted, so any terminal is bound.
  EXPECT_TRUE(CheckSmartDoorCardByAddress(250));

  // A failed save leaves the previous binding in force.
  cloud.SetJSON("POST", "/api/k7/smart-door-card/save", fakecloud::EnvelopeText(500, "null", "拒绝"));
  EXPECT_FALSE(SaveSmartDoorCardConfig({1, false, {7}}).ok());
  EXPECT_TRUE(SmartDoorCardConfig()->IsAllSmarts);
  cloud.SetJSON("POST", "/api/k7/smart-door-card/save", Accepted("null"));
  // An accepted save takes effect at once, without another load: terminal 7 is now bound, and 3 no
  // longer is because isAllRoom is off.
  ASSERT_TRUE(SaveSmartDoorCardConfig({1, false, {7}}).ok());
  EXPECT_TRUE(CheckSmartDoorCardByAddress(7));
  EXPECT_FALSE(CheckSmartDoorCardByAddress(3));
  auto body = cloud.Requests("POST", "/api/k7/smart-door-card/save").back().body;
  // The text is compared exactly, so the names and order of the keys are fixed. IsAllSmarts
  // travels as isAllRoom.
  EXPECT_EQ(body, R"({"bindSwitch":1,"isAllRoom":false,"smartAddress":[7]})");
}

TEST_F(Devices, PresenceSwitchingNeedsAPresenceSensorEnabled) {
  cloud.SetJSON("GET", "/api/k7/smart-control-human",
                Accepted(R"({"module1":{"switchNumbers":[1,2,3,4,5,6,7,8],"delayOffSeconds":30},
                             "Smarts":[{"roomId":"R1","address":5}]})"));
  ASSERT_TRUE(InitSmartControlHuman().ok());
  EXPECT_EQ(SmartControlHumanConfig()->Module1.DelayOffSeconds, 30);
  TouchSmart(false, false);
  EXPECT_FALSE(CheckSmartControlHumanByAddress(5));
  // The second presence sensor alone is enough. The terminal must also be listed in Smarts, which
  // is why 6 is refused below.
  TouchSmart(false, true);
  EXPECT_TRUE(CheckSmartControlHumanByAddress(5));
  EXPECT_FALSE(CheckSmartControlHumanByAddress(6));
  // The record is read from module1 but written as Module1; the 21 characters compared reach just
  // far enough to show that spelling.
  EXPECT_EQ(jsonx::Dump(jsonx::Encode(*SmartControlHumanConfig())).substr(0, 21), R"({"Module1":{"switchNu)");

  // Smarts must be a list. The text makes the whole decode fail, and the record in force is
  // replaced only after a complete decode.
  cloud.SetJSON("GET", "/api/k7/smart-control-human", Accepted(R"({"Smarts":"bad"})"));
  EXPECT_FALSE(InitSmartControlHuman().ok());
  EXPECT_TRUE(CheckSmartControlHumanByAddress(5));  // the old record stays
}

TEST_F(Devices, ParameterSetsDecodeEveryKeyWithItsTypeOverTheCurrentValues) {
  EXPECT_EQ(ShopParameterKeys().size(), 278u + 123u + 114u);
  EXPECT_EQ(SystemParameterKeys().size(), 33u + 22u + 24u + 3u);

  ParamSet shop("ShopParameter", &ShopParameterKeys());
  // Keys are matched without regard to case: ISALLOWSELECTCLIENT fills isAllowSelectClient.
  ASSERT_TRUE(jsonx::DecodeText(R"({"ISALLOWSELECTCLIENT":true,"hastenInterval":5,"httpHost":"h","skipNum":2})", shop).ok());
  EXPECT_TRUE(shop.Flag("isAllowSelectClient"));
  EXPECT_EQ(shop.Int("hastenInterval"), 5);
  EXPECT_EQ(shop.Text("httpHost"), "h");
  ASSERT_TRUE(jsonx::DecodeText(R"({"hastenInterval":7})", shop).ok());
  EXPECT_TRUE(shop.Flag("isAllowSelectClient"));  // absent keys keep their values
  EXPECT_EQ(shop.Int("hastenInterval"), 7);

  auto bad = jsonx::DecodeText(R"({"hastenInterval":7,"httpPort":8080})", shop);
  ASSERT_FALSE(bad.ok());
  // The message keeps the wording of Go's JSON decoder and names the field HTTPPort, not the key
  // httpPort, so the field names in the key table matter too.
  EXPECT_EQ(bad.ErrorText(), "json: cannot unmarshal number into Go struct field ShopParameter.HTTPPort of type string");
  EXPECT_EQ(shop.Int("hastenInterval"), 7);  // nothing of a failed decode is taken

  ParamSet sys("SystemParameter", &SystemParameterKeys());
  ASSERT_TRUE(jsonx::DecodeText(R"({"presentRebate":0.5,"crmCode":"T12","cardPassword":"s3cret","tenantID":"12"})", sys).ok());
  EXPECT_FLOAT_EQ(sys.Float("presentRebate"), 0.5f);
  EXPECT_EQ(sys.Text("crmCode"), "T12");
  auto served = jsonx::Encode(sys);
  // Blanking happens on encoding only. The key stays in the output with an empty text, and Text
  // still returns the real value, as the vendor key below shows.
  EXPECT_EQ(served["cardPassword"], "");  // secrets are never served
  ParamSet shop2("ShopParameter", &ShopParameterKeys());
  ASSERT_TRUE(jsonx::DecodeText(R"({"shouQianBaVendorKey":"k","isEmptyPasswordByHandWork":true})", shop2).ok());
  EXPECT_EQ(shop2.Text("shouQianBaVendorKey"), "k");  // held for the workflows
  EXPECT_EQ(jsonx::Encode(shop2)["shouQianBaVendorKey"], "");
  // Having Password in its name does not blank a key: this one is a flag and is served with its
  // value.
  EXPECT_EQ(jsonx::Encode(shop2)["isEmptyPasswordByHandWork"], true);
  EXPECT_EQ(served["crmCode"], "T12");
  // This key was not in the decoded text, so encoding writes keys that were never set, in the
  // order of the key table.
  EXPECT_EQ(served.begin().key(), "isPriorCheckout");  // keys written exactly, in record order
}

TEST_F(Devices, TenantCodeIsSetFromCrmCodeAfterEverySystemParameterCall) {
  cloud.SetJSON("GET", "/api/k7/system/parameter/get", fakecloud::EnvelopeText(200, R"({"crmCode":"CRM-1"})"));
  InitParameters(true);
  EXPECT_EQ(common::CurTenantCode(), "CRM-1");
  common::SetCurTenantCode("changed elsewhere");
  FailAlways("/api/k7/system/parameter/get");
  // The failed call keeps the earlier parameters and still copies their crmCode, which overwrites
  // the value set elsewhere.
  InitParameters(false);
  EXPECT_EQ(common::CurTenantCode(), "CRM-1");
}

TEST_F(Devices, ScenesLoadSortEditAndSave) {
  cloud.SetJSON("GET", "/api/k7/tsc-mode", Accepted(R"([{"index":3,"name":"C"},{"index":1,"name":"A"}])"));
  InitTscModel();
  auto res = GetAllTsModelRes();
  // The cloud sent 3 before 1; the list is returned sorted by index.
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0].Index, 1);
  EXPECT_EQ(res[1].Index, 3);

  cloud.SetJSON("GET", "/api/k7/tsc-mode", Accepted(R"([{"index":1,"name":"A2"}])"));
  InitTscModel();
  EXPECT_TRUE(GetTscModelByIndex(3));  // not removed by a load

  // The editor of a new scene: every switch on and enabled, 21 degrees, brightness 80.
  auto fresh = GetTscModelTemplateRes(-1);
  // Index -1 stands for a scene not yet saved and gives a default template. Any other index must
  // already be kept, so 9 is an error below.
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(fresh->Index, -1);
  const auto image = fresh->Template.GetConsoleData();
  EXPECT_EQ(image.Temperature, 21);
  EXPECT_EQ(image.Bright, 80);
  EXPECT_EQ(image.BrightFour, 80);
  EXPECT_EQ(image.BrightTwoEnable, 1);
  auto missing = GetTscModelTemplateRes(9);
  EXPECT_EQ(missing.ErrorText(), "情景模式 9索引不存在");

  // The cloud assigns the index: the request carries -1, and the scene is then kept under the 7 of
  // the answer.
  cloud.SetJSON("POST", "/api/k7/tsc-mode/save", Accepted(R"({"index":7})"));
  // Temperatures from 16 to 31 are kept. The values just outside, 15 and 32, are replaced by 21
  // and do not make the save fail.
  for (int64_t t : {15, 32, 16, 31}) {
    TscModelTemplateRes req{-1, "新", local::createSwitchTemplate()};
    auto d = req.Template.GetConsoleData();
    d.Temperature = t;
    req.Template.SetConsoleData(d);
    ASSERT_TRUE(SaveTscModel(req).ok());
    EXPECT_EQ(GetTscModelByIndex(7)->Temperature, (t < 16 || t > 31) ? 21 : t) << t;
  }
  EXPECT_EQ(GetTscModelByIndex(7)->Name, "新");

  cloud.SetJSON("POST", "/api/k7/tsc-mode/save", fakecloud::EnvelopeText(500, "null", "x"));
  EXPECT_EQ(SaveTscModel({1, "A", local::createSwitchTemplate()}).ErrorText(), "服务器访问异常！");
  cloud.SetJSON("DELETE", "/api/k7/tsc-mode/delete/*", fakecloud::EnvelopeText(500, "null", "x"));
  EXPECT_EQ(DeleteTscModelByIndex(7).ErrorText(), "服务器访问异常！");
  // The cloud deletes first. When it refuses, the local scene stays, so both sides still agree.
  EXPECT_TRUE(GetTscModelByIndex(7));
  cloud.SetJSON("DELETE", "/api/k7/tsc-mode/delete/*", Accepted("null"));
  ASSERT_TRUE(DeleteTscModelByIndex(7).ok());
  EXPECT_FALSE(GetTscModelByIndex(7));
}

TEST_F(Devices, ScenesOutsideZeroToFifteenAreNeverKept) {
  // Scenes are only ever added by a load, so the map is emptied first to make the counts below
  // exact.
  TscModelMap.Clear();
  cloud.SetJSON("GET", "/api/k7/tsc-mode",
                Accepted(R"([{"index":-1,"name":"N"},{"index":16,"name":"X"},{"index":15,"name":"L"}])"));
  InitTscModel();
  auto res = GetAllTsModelRes();
  ASSERT_EQ(res.size(), 1u);
  // Index 15 is the highest a scene may have; -1 and 16 lie just outside and are dropped without
  // affecting it.
  EXPECT_EQ(res[0].Index, 15);

  // A save the cloud answers without a record keeps the index sent: a new scene (-1) then
  // has none a console can hold.
  cloud.SetJSON("POST", "/api/k7/tsc-mode/save", Accepted("null"));
  EXPECT_EQ(SaveTscModel({-1, "新", local::createSwitchTemplate()}).ErrorText(), "服务器访问异常！");
  // An index assigned by the cloud has to pass the same range check: 255 is refused as a failed
  // save, and no scene is added.
  cloud.SetJSON("POST", "/api/k7/tsc-mode/save", Accepted(R"({"index":255})"));
  EXPECT_EQ(SaveTscModel({-1, "新", local::createSwitchTemplate()}).ErrorText(), "服务器访问异常！");
  EXPECT_EQ(GetAllTsModelRes().size(), 1u);

  // A scene that is not kept is not deleted in the cloud either.
  const std::size_t asked = cloud.Requests().size();
  EXPECT_EQ(DeleteTscModelByIndex(13).ErrorText(), "情景模式 13索引不存在");
  // The unchanged number of requests shows that the local check ended the call before anything was
  // sent.
  EXPECT_EQ(cloud.Requests().size(), asked);
}

TEST_F(Devices, SmartTaskFlowsAreRegroupedPerRegisteredTerminal) {
  CanSmartMap.Store("5", Smart{"5", 0, "R5", 4, 0, "", "", 1, "", {}});
  CanSmartMap.Store("6", Smart{"6", 0, "R6", 4, 0, "", "", 1, "", {}});
  // The first flow applies to all terminals but has neither music nor switches available, so it is
  // given to none. The second names terminal 5 and the unregistered 77; the third applies to all.
  cloud.SetJSON("GET", "/api/k7/smart-task-config/get", Accepted(R"([
    {"flowID":"开单","isAll":true,"musicAvailable":false,"switchAvailable":false},
    {"flowID":"起钟","isAll":false,"addressInfos":[{"Address":5},{"Address":77}],"musicAvailable":true},
    {"flowID":"下钟","isAll":true,"switchAvailable":true,"switchTask":{"SwitchType":1,"SwitchInfos":[{"SwitchIndex":2}]}}])"));
  InitSmartTaskConfig();
  auto five = GetSmartTaskConfigByAddress(5);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->RoomId, "R5");
  // Terminal 5 gets the flow that names it and the one for all, in the order of the cloud's list.
  // Terminal 6 gets only the latter.
  ASSERT_EQ(five->FlowConfigs.size(), 2u);
  EXPECT_EQ(five->FlowConfigs[0].FlowID, "起钟");
  EXPECT_EQ(five->FlowConfigs[1].FlowID, "下钟");
  EXPECT_EQ(five->FlowConfigs[1].Switch.SwitchInfos[0].SwitchIndex, 2);
  EXPECT_EQ(GetSmartTaskConfigByAddress(6)->FlowConfigs.size(), 1u);
  // Being named in a flow is not enough: entries are built from the registered terminals, and 77
  // is not among them.
  EXPECT_FALSE(GetSmartTaskConfigByAddress(77));

  // An empty list is accepted but removes nothing, so the flows of a terminal last until a later
  // load replaces them.
  cloud.SetJSON("GET", "/api/k7/smart-task-config/get", Accepted("[]"));
  InitSmartTaskConfig();
  EXPECT_TRUE(GetSmartTaskConfigByAddress(5));  // left in place

  // The tracks arrive as 3, 1, 2 and are returned by musicIndex, while a single track is looked up
  // by its musicId.
  cloud.SetJSON("GET", "/api/k7/smart-task-base-music/get",
                Accepted(R"([{"musicId":"m3","musicIndex":3},{"musicId":"m1","musicIndex":1},{"musicId":"m2","musicIndex":2}])"));
  InitSmartTaskBaseMusic();
  auto music = GetAllTaskBaseMusics();
  ASSERT_EQ(music.size(), 3u);
  EXPECT_EQ(music[0].MusicId, "m1");
  EXPECT_EQ(music[2].MusicId, "m3");
  EXPECT_EQ(GetSmartTaskBaseMusicByMusicId("m2")->MusicIndex, 2);
}

}  // namespace
}  // namespace vdr::data
