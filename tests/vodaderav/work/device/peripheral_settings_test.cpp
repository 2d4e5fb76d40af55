// Infra-red, fog-glass and bluetooth settings over the fake cloud's hardware service: the
// cloud first, then the terminals and the copy in memory; refusals without a cloud call.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/work/device/smart_bluetooth_module.h"
#include "vodaderav/work/device/smart_fog_glass.h"
#include "vodaderav/work/device/smart_irc_code.h"

namespace vdr::work {
namespace {

using nlohmann::json;
using testing::Strings;

// The tests fill the registry, the rooms or the global setting maps, call a settings function on
// their own thread, and then compare three records: the requests the fake cloud got, the bus trace
// and the maps. SetUp() makes the cloud accept saves and deletes; a test that needs a failure
// replaces the answer for single paths afterwards. The list tests seed the maps directly, without
// going through a save.
const std::string kAccepted = fakecloud::EnvelopeText(200, R"({"resultCode":"200","resultData":null})");

class Peripherals : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    AddChannel(1, 4, 0, 1);
    // The maps outlive a test, and a leftover entry would change list sizes or turn a "does not
    // exist" refusal into a real delete.
    data::IRCCodeConfigMap.Clear();
    data::FogGlassConfigMap.Clear();
    data::BluetoothModuleConfigMap.Clear();
    for (const char* path : {"/api/k7/irc-code-config/save", "/api/k7/fog-glass-config/save",
                             "/api/k7/bluetooth-module-config/save"})
      cloud.SetJSON("POST", path, kAccepted);
    // The wildcard serves deletes of whatever address; an answer set later for an exact path takes
    // its place for that path.
    cloud.SetJSON("DELETE", "/api/k7/*", kAccepted);
  }
  int CloudCalls() {
    int n = 0;
    for (const auto& r : cloud.Requests()) n += r.method != "GET";
    return n;
  }
  // The aggregate's order is enable, code, address, control type, unlike the address-first order
  // of these parameters; the control type is fixed at 3.
  static data::IRCCodeConfig Irc(int64_t address, bool on, int64_t code) { return {on, code, address, 3}; }
};

TEST_F(Peripherals, InfraRedBatchPostsOneArrayThenSixCommandsInOrder) {
  for (uint8_t a : {3, 4, 5}) Terminal(a, "");
  ASSERT_TRUE(BatchSaveIRCCodeConfigs({Irc(3, true, 0x1234), Irc(4, false, 7), Irc(5, true, 12)}).ok());
  const auto posts = cloud.Requests("POST", "/api/k7/irc-code-config/save");
  ASSERT_EQ(posts.size(), 1u);
  const auto body = json::parse(posts[0].body);
  ASSERT_TRUE(body.is_array());
  ASSERT_EQ(body.size(), 3u);
  EXPECT_EQ(body[0], (json{{"ircEnable", true}, {"ircCode", 0x1234}, {"address", 3}, {"ctrlType", 3}}));
  // Each terminal gets its enable command and then its code, high byte first: 0x1234 gives 12 34,
  // and 12 gives 00 0C. Terminal 4 is disabled yet still receives its code 7.
  EXPECT_EQ(Trace(), (Strings{"pause 50ms", "3 92 05 02 01 01 00 00 00", "pause 50ms", "3 92 06 02 02 12 34 00 00",
                              "pause 50ms", "4 92 05 02 01 00 00 00 00", "pause 50ms", "4 92 06 02 02 00 07 00 00",
                              "pause 50ms", "5 92 05 02 01 01 00 00 00", "pause 50ms", "5 92 06 02 02 00 0C 00 00"}));
  ASSERT_TRUE(data::GetIRCCodeConfigByAddress(4));
  EXPECT_EQ(data::GetIRCCodeConfigByAddress(4)->IRCCode, 7);
}

TEST_F(Peripherals, ASaveTheCloudRefusesReturnsItsErrorAndSendsNothing) {
  Terminal(5, "");
  cloud.SetJSON("POST", "/api/k7/irc-code-config/save", fakecloud::EnvelopeText(500, "null", "保存失败"));
  cloud.SetJSON("POST", "/api/k7/bluetooth-module-config/save", fakecloud::EnvelopeText(500, "null", "蓝牙失败"));
  cloud.SetJSON("POST", "/api/k7/fog-glass-config/save", fakecloud::EnvelopeText(500, "null", "雾化失败"));
  EXPECT_EQ(UpdateIRCCodeConfig(Irc(5, true, 1)).ErrorText(), "保存失败");
  EXPECT_EQ(SaveBluetoothModuleConfig({5, true, 1, "11:22:33:44:55:66"}).ErrorText(), "蓝牙失败");
  EXPECT_EQ(UpdateFogGlassConfig({1, 5, "R1", 0, 1}).ErrorText(), "雾化失败");
  EXPECT_TRUE(Trace().empty());
  EXPECT_FALSE(data::GetIRCCodeConfigByAddress(5));
  EXPECT_FALSE(data::GetBluetoothModuleConfigByAddress(5));
  EXPECT_FALSE(data::GetFogGlassConfigByAddress(5));
}

TEST_F(Peripherals, RefusalsMakeNoCloudCall) {
  // The MAC cases separate two checks. Five parts fail the count and give the format message; 3G,
  // 133 (0x133 is 307, above 255) and the empty part in 11::33 all leave six parts, pass the count
  // and fail on the part's value with the other message. Address 9 has no entry in the maps, so
  // its deletes and its bind fail on the lookup in memory.
  struct Case {
    const char* name;
    std::function<Status()> run;
    std::string error;
  } cases[] = {
      {"five MAC parts", [] { return SaveBluetoothModuleConfig({5, true, 0, "11:22:33:44:55"}); },
       "mac地址格式无效：11:22:33:44:55"},
      {"a part not hexadecimal", [] { return SaveBluetoothModuleConfig({5, true, 0, "11:22:3G:44:55:66"}); },
       "错误的mac地址：11:22:3G:44:55:66"},
      {"a part above FF", [] { return SaveBluetoothModuleConfig({5, true, 0, "11:22:133:44:55:66"}); },
       "错误的mac地址：11:22:133:44:55:66"},
      {"an empty part", [] { return SaveBluetoothModuleConfig({5, true, 0, "11::33:44:55:66"}); },
       "错误的mac地址：11::33:44:55:66"},
      {"bluetooth address 0", [] { return SaveBluetoothModuleConfig({0, true, 0, "11:22:33:44:55:66"}); },
       "检测参数存在错误！"},
      {"infra-red address 256", [] { return BatchSaveIRCCodeConfigs({Irc(5, true, 1), Irc(256, true, 1)}); },
       "检测参数存在错误！"},
      {"fog glass address -1", [] { return UpdateFogGlassConfig({1, -1, "", 0, 0}); }, "检测参数存在错误！"},
      {"delete a missing bluetooth setting", [] { return DeleteBluetoothModuleConfig(9); },
       "蓝牙音箱配置的设备:9 不存在！"},
      {"delete a missing infra-red setting", [] { return DeleteIRCCodeConfig(9); }, "红外配置的设备:9 不存在！"},
      {"delete a missing fog-glass setting", [] { return DeleteFogGlassConfig(9); }, "雾化玻璃配置的设备:9 不存在！"},
      {"bind a missing setting", [] { return BindBluetoothModuleConfig(9); }, "蓝牙音箱配置的设备:9 不存在！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run().ErrorText(), c.error);
  }
  // A total over all cases. In the infra-red batch the valid address 5 comes before 256, so zero
  // calls also shows that the batch is checked in full before anything is posted.
  EXPECT_EQ(CloudCalls(), 0);
  EXPECT_TRUE(Trace().empty());
}

TEST_F(Peripherals, BluetoothSaveThenBindSendsOnlyThePairing) {
  Terminal(5, "");
  ASSERT_TRUE(SaveBluetoothModuleConfig({5, true, 1, "11:22:33:44:55:66"}).ok());
  const auto body = json::parse(cloud.Requests("POST", "/api/k7/bluetooth-module-config/save").at(0).body);
  EXPECT_EQ(body, (json{{"address", 5}, {"enable", true}, {"signalSource", 1}, {"mac", "11:22:33:44:55:66"}}));
  const Strings saved = Trace();
  ASSERT_EQ(saved.size(), 6u);
  EXPECT_EQ(saved[0], "pause 100ms");
  EXPECT_EQ(saved[1], "5 9B 04 08 01 00 00 00 00");
  EXPECT_EQ(saved[2], "pause 100ms");
  EXPECT_EQ(saved[3], "5 9B 04 09 01 00 00 00 00");
  EXPECT_EQ(saved[4], "pause 100ms");
  // Kept as sent, so the bind is compared with what the save put on the bus instead of with a
  // spelled-out frame.
  const std::string pairing = saved[5];
  {
    // The block releases the lock before the bind below records its own events.
    std::lock_guard lock(events_->mu);
    events_->list.clear();
  }
  ASSERT_TRUE(BindBluetoothModuleConfig(5).ok());
  EXPECT_EQ(Trace(), Strings{pairing});
  // Still the save's post: binding works from the setting in memory and writes nothing to the
  // cloud.
  EXPECT_EQ(CloudCalls(), 1);
}

TEST_F(Peripherals, DeletesGoToTheCloudThenSwitchOff) {
  Terminal(5, "");
  data::IRCCodeConfigMap.Store(5, Irc(5, true, 1));
  data::BluetoothModuleConfigMap.Store(5, {5, true, 0, "11:22:33:44:55:66"});
  data::FogGlassConfigMap.Store(5, {1, 5, "R1", 0, 1});
  cloud.SetJSON("DELETE", "/api/k7/fog-glass-config/delete/5", fakecloud::EnvelopeText(500, "null", "删不掉"));
  ASSERT_TRUE(DeleteIRCCodeConfig(5).ok());
  ASSERT_TRUE(DeleteBluetoothModuleConfig(5).ok());
  EXPECT_EQ(DeleteFogGlassConfig(5).ErrorText(), "删不掉");
  EXPECT_EQ(cloud.Count("DELETE", "/api/k7/irc-code-config/delete/5"), 1);
  EXPECT_EQ(cloud.Count("DELETE", "/api/k7/bluetooth-module-config/delete/5"), 1);
  EXPECT_FALSE(data::GetIRCCodeConfigByAddress(5));
  EXPECT_FALSE(data::GetBluetoothModuleConfigByAddress(5));
  EXPECT_TRUE(data::GetFogGlassConfigByAddress(5));  // the cloud kept it
  // These are the commands that carry 01 when a save enables the setting, here with 00. The
  // refused fog-glass delete adds no frame.
  EXPECT_EQ(Trace(), (Strings{"5 92 05 02 01 00 00 00 00", "5 9B 04 08 00 00 00 00 00"}));
}

TEST_F(Peripherals, InfraRedListForTwelveGivesTheThreeKindsOfMatch) {
  // R8 shows 30 and holds terminal 12; R7 shows 12 and holds terminal 40. Their codes 1 and 2 keep
  // these two from matching by code, and address 61 with code 13 matches in no way.
  Room("R7", "12", 1, "空闲");
  Room("R8", "30", 2, "空闲");
  Terminal(12, "R8");
  Terminal(40, "R7");
  for (auto c : {Irc(12, true, 1), Irc(40, true, 2), Irc(60, true, 12), Irc(61, true, 13)})
    data::IRCCodeConfigMap.Store(c.Address, c);
  const auto rows = GetIRCCodeConfigDTOs("12");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Address, 12);  // by address
  EXPECT_EQ(rows[0].RoomID, "R8");
  EXPECT_EQ(rows[0].RoomShowID, "30");
  EXPECT_EQ(rows[1].Address, 40);  // the terminal of room "12"
  EXPECT_EQ(rows[1].RoomShowID, "12");
  EXPECT_EQ(rows[2].Address, 60);  // by code
  EXPECT_EQ(rows[2].RoomID, "");
  EXPECT_EQ(GetIRCCodeConfigDTOs("").size(), 4u);
  // The four entries before it have codes 1, 2, 12 and 13, so only this one can match a filter
  // that is read as 0.
  data::IRCCodeConfigMap.Store(70, Irc(70, false, 0));
  const auto zero = GetIRCCodeConfigDTOs("nope");  // no number, no room: code 0
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].Address, 70);
  EXPECT_EQ(jsonx::Dump(jsonx::Encode(rows[0])),
            R"({"ircEnable":true,"ircCode":1,"address":12,"ctrlType":3,"roomID":"R8","roomShowID":"30"})");
}

TEST_F(Peripherals, FogGlassRowsAndCandidates) {
  Room("R7", "12", 1, "空闲");
  Terminal(5, "R7");
  data::FogGlassConfigMap.Store(9, {2, 9, "R7", 1, 0});
  data::FogGlassConfigMap.Store(5, {1, 5, "RX", 0, 1});
  const auto rows = GetFogGlassConfigDTOs("");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Address, 5);
  EXPECT_EQ(rows[0].RoomID, "R7");  // the terminal's room over the stored one
  EXPECT_EQ(rows[0].UseState, 1);
  EXPECT_EQ(rows[1].RoomID, "R7");  // no terminal: the stored room
  EXPECT_EQ(rows[1].FreeState, 1);
  // The room id is spelled roomId here but roomID in the infra-red rows, so the two encodings are
  // not interchangeable.
  EXPECT_EQ(jsonx::Dump(jsonx::Encode(rows[0])),
            R"({"switchIndex":1,"address":5,"roomId":"R7","roomShowID":"12","freeState":0,"useState":1})");
  // These candidates come from the stored settings: address 9 has no terminal and is still listed,
  // and address 5 is looked up by its stored room RX, although its terminal is in R7. The test
  // relies on no order, hence the sort.
  auto candidates = GetAllFogGlassConfigSmarts();
  std::sort(candidates.begin(), candidates.end(), [](auto& a, auto& b) { return a.Address < b.Address; });
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].RoomID, "");  // "RX" is no known room
  EXPECT_EQ(candidates[1].RoomShowID, "12");
}

TEST_F(Peripherals, CandidatesWalkTheRegistry) {
  Room("R7", "12", 1, "空闲");
  Terminal(5, "R7");
  Terminal(6, "");
  // Each setting belongs to one terminal only: both terminals must appear in both lists, with code
  // 0 or an empty MAC where there is no setting.
  data::IRCCodeConfigMap.Store(5, Irc(5, true, 77));
  data::BluetoothModuleConfigMap.Store(6, {6, true, 0, "AA:BB:CC:DD:EE:FF"});
  auto irc = GetAllIRCCodeConfigSmarts();
  auto bt = GetAllBluetoothModuleConfigSmarts();
  std::sort(irc.begin(), irc.end(), [](auto& a, auto& b) { return a.Address < b.Address; });
  std::sort(bt.begin(), bt.end(), [](auto& a, auto& b) { return a.Address < b.Address; });
  ASSERT_EQ(irc.size(), 2u);
  EXPECT_EQ(irc[0].RoomShowID, "12");
  EXPECT_EQ(irc[0].RegisteredCode, 77);
  EXPECT_EQ(irc[1].RegisteredCode, 0);
  ASSERT_EQ(bt.size(), 2u);
  EXPECT_EQ(bt[0].BindMac, "");
  EXPECT_EQ(bt[1].BindMac, "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(jsonx::Dump(jsonx::Encode(bt[1])), R"({"address":6,"roomShowID":"","bindMac":"AA:BB:CC:DD:EE:FF"})");
}

// A setting the cloud listed for address 0 (or beyond 255) names no single terminal: the
// delete forgets it with nothing on the bus, and the re-pair is refused.
TEST_F(Peripherals, SettingsHeldForNoSingleTerminalPutNothingOnTheBus) {
  // A registered terminal, so that an empty trace cannot come from an empty registry.
  Terminal(5, "");
  // 300 cut to one byte would be 44, the address of some other terminal.
  for (int64_t address : {0, 300}) {
    SCOPED_TRACE(address);
    // Put straight into the maps, since the checks on a save turn down such addresses.
    data::IRCCodeConfigMap.Store(address, Irc(address, true, 1));
    data::BluetoothModuleConfigMap.Store(address, {address, true, 0, "11:22:33:44:55:66"});
    // Comes before the deletes: with the entry gone, the bind would fail as not existing instead
    // of on its address.
    EXPECT_EQ(BindBluetoothModuleConfig(address).ErrorText(), "检测参数存在错误！");
    ASSERT_TRUE(DeleteIRCCodeConfig(address).ok());
    ASSERT_TRUE(DeleteBluetoothModuleConfig(address).ok());
    EXPECT_EQ(cloud.Count("DELETE", "/api/k7/irc-code-config/delete/" + std::to_string(address)), 1);
    EXPECT_EQ(cloud.Count("DELETE", "/api/k7/bluetooth-module-config/delete/" + std::to_string(address)), 1);
    EXPECT_FALSE(data::GetIRCCodeConfigByAddress(address));
    EXPECT_FALSE(data::GetBluetoothModuleConfigByAddress(address));
    EXPECT_TRUE(Trace().empty());
  }
}

}  // namespace
}  // namespace vdr::work
