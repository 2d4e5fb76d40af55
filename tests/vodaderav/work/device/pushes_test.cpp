// The configuration pushes on the send bench: commands, pauses and lines in order, for the
// edge cases of each push.
#include <gtest/gtest.h>

#include "qellib/common/jsonx/jsonx.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/data/local/room_state_work.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/work/device/smart_base_data.h"

namespace vdr::work {
namespace {

using testing::Strings;

// Fixture for the push tests. Settings and peripheral records live outside the fixture, so SetUp
// resets them and no test inherits what an earlier one published. Tests publish what they need
// first and then run the push, which reads it at that moment.
class Pushes : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    Standard();  // terminal 5 on channel 401
    local::ResetSmartConfig();
    local::ResetRoomStateWork();
    data::ResetPeripheralRecordsForTest();
  }
  // Puts the record behind the hardware endpoint and loads it through the real parser, so a test
  // covers the JSON form as well as the push. A failed ASSERT here leaves the helper, not the
  // calling test.
  void DoorCard(const std::string& record) {
    Hardware("/api/k7/smart-door-card", record);
    ASSERT_TRUE(data::InitSmartDoorCard().ok());
  }
  void Human(const std::string& record) {
    Hardware("/api/k7/smart-control-human", record);
    ASSERT_TRUE(data::InitSmartControlHuman().ok());
  }
};

// The gap as the trace shows it. Whole traces are compared, so an added, lost or moved pause fails
// a test just as a wrong frame does.
constexpr const char* P = "pause 100ms";

// 0 and 10 both count as invalid switch indexes. The enable frame has already gone out by then,
// with 00 because the door card is off by default, and no pause follows since no bind frame comes
// after it.
TEST_F(Pushes, DoorCardBindSwitchOutOfRangeSendsOnlyTheEnable) {
  for (int bind : {0, 10}) {
    DoorCard(R"({"bindSwitch":)" + std::to_string(bind) + R"(,"isAllRoom":false,"smartAddress":[]})");
    auto s = Sender(5);
    HandleDoorCard(s);
    EXPECT_EQ(Trace(), (Strings{"5 94 04 03 00 00 00 00 00"})) << bind;
    EXPECT_TRUE(logs.Contains("发送刷卡灯配置到设备:5  绑定的开关索引无效：" + std::to_string(bind)));
    events_->Clear();
  }
}

// The bind for switch 4 is first sent to address 0 with flag 00, then to 3 and 7 with 01. That
// order matters: a shop-wide 00 sent last would follow the individual 01s. 300 does not fit the
// one-byte address (cut down it would be 44), so it is skipped without a pause.
TEST_F(Pushes, DoorCardForAllWithListedTerminals) {
  AddTerminal(3, 1);
  AddTerminal(7, 1);
  DoorCard(R"({"bindSwitch":4,"isAllRoom":false,"smartAddress":[3,300,7]})");
  auto s = Sender(0);
  HandleDoorCard(s);
  EXPECT_EQ(Trace(), (Strings{"0 94 04 03 00 00 00 00 00", P, "0 94 05 05 04 00 00 00 00", P,
                              "3 94 05 05 04 01 00 00 00", P, "7 94 05 05 04 01 00 00 00"}));
  EXPECT_TRUE(logs.Contains("设备地址[300]无效，跳过"));
}

// One terminal gets no shop-wide frame. Its flag comes from the list: 5 is listed, so the bind for
// switch 2 ends in 01. The 01 of the enable frame comes from the published setting.
TEST_F(Pushes, DoorCardForOneTerminalBindsByTheList) {
  auto c = local::CreateTouchSmartConfig();
  c.DoorCard.IsDoorCardEnable = true;
  local::PublishSmartConfig(c);
  DoorCard(R"({"bindSwitch":2,"isAllRoom":false,"smartAddress":[5]})");
  auto s = Sender(5);
  HandleDoorCard(s);
  EXPECT_EQ(Trace(), (Strings{"5 94 04 03 01 00 00 00 00", P, "5 94 05 05 02 01 00 00 00"}));
}

// Having no stored setting still sends an explicit 00. Unlike the door card push, this one pauses
// before its first frame too.
TEST_F(Pushes, InfraRedWithoutSettingDisables) {
  auto s = Sender(5);
  HandleTIRC(s);
  EXPECT_EQ(Trace(), (Strings{P, "5 92 05 02 01 00 00 00 00"}));
}

// The code 0x1234 travels high byte first, as 12 34, after the enabling frame. The entry for
// address 0 must be dropped, because a frame to 0 addresses all terminals.
TEST_F(Pushes, InfraRedForAllWalksTheSettings) {
  data::IRCCodeConfigMap.Store(5, data::IRCCodeConfig{true, 0x1234, 5, 0});
  data::IRCCodeConfigMap.Store(0, data::IRCCodeConfig{true, 1, 0, 0});  // no terminal of its own
  auto s = Sender(0);
  HandleTIRC(s);
  EXPECT_EQ(Trace(), (Strings{P, "5 92 05 02 01 01 00 00 00", P, "5 92 06 02 02 12 34 00 00"}));
  EXPECT_TRUE(logs.Contains("设备地址[0]无效，跳过"));
}

// 77 is a possible address, so unlike 0 it is turned down for not being registered. The trace
// equals that of terminal 5 alone, which shows the skip happens before the pause.
TEST_F(Pushes, AWholeShopPushSkipsAStaleAddressWithOneLineAndNoPause) {
  data::IRCCodeConfigMap.Store(5, data::IRCCodeConfig{true, 0x1234, 5, 0});
  data::IRCCodeConfigMap.Store(77, data::IRCCodeConfig{true, 1, 77, 0});  // no longer registered
  auto s = Sender(0);
  HandleTIRC(s);
  EXPECT_EQ(Trace(), (Strings{P, "5 92 05 02 01 01 00 00 00", P, "5 92 06 02 02 12 34 00 00"}));
  EXPECT_EQ(logs.Count("星澜台 地址77 的设备未注册 ，跳过"), 1);
  // A leftover setting is an ordinary condition, so nothing in this push may be logged as an
  // error.
  for (const auto& [level, text] : logs.Entries()) EXPECT_NE(level, qellog::Level::Error) << text;
}

TEST_F(Pushes, SwitchPanelEnabledWithoutSwitchesSendsOnlyTheEnable) {
  auto c = local::CreateTouchSmartConfig();
  c.SwitchPanel.Enable = true;
  local::PublishSmartConfig(c);
  auto s = Sender(5);
  HandleSwitchPanel(s);
  EXPECT_EQ(Trace(), (Strings{P, "5 A2 04 10 01 00 00 00 00"}));
}

// Nine entries are four frames with three pauses between them, then two clears that follow without
// a pause.
TEST_F(Pushes, HumanForAllWithoutBoundTerminals) {
  auto s = Sender(0);
  HandleHuman(s);
  const Strings t = Trace();
  ASSERT_EQ(t.size(), 9u);
  EXPECT_EQ(t[0], "0 91 05 02 00 00 00 00 00");
  EXPECT_EQ(t[2], "0 91 05 02 02 05 00 00 00");
  EXPECT_EQ(t[4], "0 95 05 02 00 00 00 00 00");
  EXPECT_EQ(t[6], "0 95 05 02 02 05 00 00 00");
  EXPECT_EQ(t[1], P);
  EXPECT_EQ(t[3], P);
  EXPECT_EQ(t[5], P);
  EXPECT_EQ(t[7].substr(0, 4), "0 91");  // the two clears, one item each
  EXPECT_EQ(t[8].substr(0, 4), "0 95");
}

TEST_F(Pushes, HumanForOneUnboundTerminalClearsBothGroups) {
  auto s = Sender(5);
  HandleHuman(s);
  const Strings t = Trace();
  ASSERT_EQ(t.size(), 9u);
  // Equal frames would mean that one group was cleared twice and the other not at all.
  EXPECT_NE(t[7], t[8]);  // group 1, then group 2
}

// "12AB" is too short, and "00GG00" has the right length but is not hexadecimal. The valid address
// 0000FF becomes the bytes 00 00 FF, followed by its number 3. The pause comes before the check,
// so the two rejected bells still leave their pauses at the end of the trace.
TEST_F(Pushes, BellsBindSixHexCharactersOnly) {
  std::vector<service::RccCall> bells = {{"a", "5", "0000FF", 3, "", ""},
                                         {"b", "5", "12AB", 4, "", ""},
                                         {"c", "5", "00GG00", 5, "", ""}};
  bindRccCall(5, bells);
  EXPECT_EQ(Trace(), (Strings{"5 8F 06 FF FE AA 55 00 00", P, "5 8D 06 00 00 FF 03 00 00", P, P}));
  EXPECT_TRUE(logs.Contains("设备[5] - 铃地址[12AB] 无效"));
  EXPECT_TRUE(logs.Contains("设备[5] - 铃地址[00GG00] 无效"));
}

TEST_F(Pushes, BellsOfATerminalWithoutRegistrationsOnlyClear) {
  HandleRccCall(5);
  EXPECT_EQ(Trace(), (Strings{"5 8F 06 FF FE AA 55 00 00"}));
}

// The shop-wide clear is followed by a clear and the binds for terminal 5. "256" must not wrap
// round to 0, which would bind the bell everywhere, and "x" is no number at all.
TEST_F(Pushes, BellsForAllSkipAddressesOutsideTheBus) {
  data::RccCallMap.Store("0000FF", {"a", "5", "0000FF", 1, "", ""});
  data::RccCallMap.Store("000100", {"b", "256", "000100", 1, "", ""});
  data::RccCallMap.Store("000200", {"c", "x", "000200", 1, "", ""});
  HandleRccCall(0);
  EXPECT_EQ(Trace(), (Strings{"0 8F 06 FF FE AA 55 00 00", P, "5 8F 06 FF FE AA 55 00 00", P,
                              "5 8D 06 00 00 FF 01 00 00"}));
  EXPECT_TRUE(logs.Contains("设备地址[256]无效，跳过"));
}

TEST_F(Pushes, RoomQrCodeFallsBackToTheFirstLink) {
  data::CanSmartMap.UpdateIfPresent("5", [](data::Smart& s) { s.RoomID = "R1"; });
  data::roomQrCodeMap.Store("R1", service::RoomQrCode{"R1", "8", "http://a", ""});
  HandleRoomQrCode(5);
  const Strings t = Trace();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].substr(0, 4), "5 78");
  // The expected frame is made by the sender itself from the first link, so the test does not
  // depend on how the link is encoded. t is a copy and outlives the Clear.
  send::UsbCanSend probe = Sender(5);
  events_->Clear();
  probe.QrCodeToDevice(0, "http://a", "8");
  EXPECT_EQ(Trace(), t);
}

// Colours are packed into 16 bits: FFFFFF becomes FF FF. A free colour 2 of 00FF00 would show as
// 07 E0, but F8 00 is repeated instead. The flag byte stays 01 for free although IsFreeAlways is
// false, while call sends 00.
TEST_F(Pushes, RoomLampOnlyTheCallStateTakesItsSecondColourAndFlag) {
  auto w = local::CreateRoomStateWorkConfig();
  w.RoomLamp.FreeColor2 = "00FF00";
  w.RoomLamp.IsFreeAlways = false;
  w.RoomLamp.CallColor1 = "FFFFFF";
  w.RoomLamp.CallColor2 = "000000";
  w.RoomLamp.IsCallAlways = false;
  local::PublishRoomStateWork(w);
  auto s = Sender(5);
  HandleRoomLamp(s);
  const Strings t = Trace();
  ASSERT_EQ(t.size(), 13u);  // seven commands, a pause between each two
  EXPECT_EQ(t[0], "5 82 08 01 01 F8 00 F8 00");  // free: colour 1 twice, flashing
  EXPECT_EQ(t[6], "5 82 08 04 00 FF FF 00 00");  // call: both colours, its own flag
  for (int i = 1; i < 13; i += 2) EXPECT_EQ(t[i], P);
}

TEST_F(Pushes, ParametersPushThePasswordButNeverLogIt) {
  auto c = local::CreateConfig();
  c.Parameter.DefaultPassword = "13572468";
  local::PublishConfig(c);
  HandleSmartParameter(5);
  const Strings t = Trace();
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[2], "5 24 04 04 0A 00 00 00 00");
  EXPECT_EQ(t[4], "5 24 04 06 0A 00 00 00 00");
  // Just the start of the password frame is compared; the loop below then searches every logged
  // message for the digits.
  EXPECT_EQ(t[6].substr(0, 10), "5 24 07 07");
  for (const auto& m : logs.Messages()) EXPECT_EQ(m.find("13572468"), std::string::npos) << m;
  EXPECT_TRUE(logs.Contains("发送[设备:5]基础配置{"));
}

TEST_F(Pushes, HandleAllEndsWithTheConfirmationBox) {
  HandleAll(5);
  const Strings t = Trace();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().substr(0, 4), "5 31");
  EXPECT_TRUE(logs.Contains("发送主体数据到地址:[5]"));
  EXPECT_TRUE(logs.Contains("发送固件兼容数据到设备:5"));
}

TEST_F(Pushes, SettingsAddressOfAnUnknownTerminalSendsNothing) {
  data::BluetoothModuleConfigMap.Store(9, data::BluetoothModuleConfig{9, true, 1, "11:22:33:44:55:66"});
  auto s = Sender(0);
  HandleBluetoothModule(s);
  // Frames to other addresses are allowed here, so the test looks for the prefix "9 " rather than
  // an empty trace.
  for (const auto& e : Trace()) EXPECT_EQ(e.rfind("9 ", 0), std::string::npos) << e;  // 9 is not registered
}


// A sender that does not resolve reads address 0; the per-terminal pushes must not take the
// all-terminals form over it. Every terminal has a setting that the all-terminals form
// would send: an unregistered address and a terminal whose channel is down get nothing.
TEST_F(Pushes, ASenderWithoutTargetSendsNothingInsteadOfPushingToAll) {
  AddChannel(2, 4, 0, 2, /*conn=*/false);
  AddTerminal(7, 2);  // registered, its channel not connected
  auto panel = local::CreateTouchSmartConfig();
  panel.Human.IsHuman1Enable = true;
  panel.DoorCard.IsDoorCardEnable = true;
  local::PublishSmartConfig(panel);
  Human(R"({"Module1":{"switchNumbers":[1,2,0,0,0,0,0,0],"delayOffSeconds":30},"Smarts":[{"RoomId":"R1","Address":5}]})");
  DoorCard(R"({"bindSwitch":2,"isAllRoom":false,"smartAddress":[5]})");
  data::IRCCodeConfigMap.Store(5, data::IRCCodeConfig{true, 0x1234, 5, 0});
  data::BluetoothModuleConfigMap.Store(5, data::BluetoothModuleConfig{5, true, 1, "11:22:33:44:55:66"});
  struct Push {
    const char* name;
    void (*run)(send::UsbCanSend&);
  };
  const Push pushes[] = {{"human", HandleHuman},
                         {"door card", HandleDoorCard},
                         {"infra-red", HandleTIRC},
                         {"bluetooth", HandleBluetoothModule}};
  // Two ways to have no target: 99 was never registered, and 7 is registered on a channel that is
  // down.
  for (uint8_t address : {99, 7}) {
    for (const auto& push : pushes) {
      SCOPED_TRACE(std::string(push.name) + " for " + std::to_string(address));
      events_->Clear();
      auto s = Sender(address);
      // Without this precondition the empty traces below would prove nothing about senders that do
      // not resolve.
      ASSERT_FALSE(s.Mode);
      push.run(s);
      EXPECT_EQ(Trace(), Strings{});
    }
    // A terminal's own data request for its peripherals, or for everything, sends nothing.
    SCOPED_TRACE(address);
    events_->Clear();
    // These two take the address instead of a sender. Channel 401 is connected, so a push that
    // fell back to address 0 would show there.
    HandleExternal(address);
    HandleAll(address);
    EXPECT_EQ(Sent("401"), Strings{});
    EXPECT_EQ(Sent("402"), Strings{});
  }
  // The same settings do go out to a terminal that resolves.
  events_->Clear();
  // Counter-check: the silence above came from the missing target, not from settings that had
  // nothing to send.
  auto five = Sender(5);
  HandleTIRC(five);
  EXPECT_EQ(Trace(), (Strings{P, "5 92 05 02 01 01 00 00 00", P, "5 92 06 02 02 12 34 00 00"}));
}

}  // namespace
}  // namespace vdr::work
