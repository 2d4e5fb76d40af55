// The simulated terminals' reports, built from named fields, read back by the service's
// decoder field for field.
#include <gtest/gtest.h>

#include "tools/gatewaysim/config_report.h"
#include "vodaderav/can/decode.h"

namespace vdr::gatewaysim {
namespace {

// Turns a message into what the decoder receives, padded with zeros to whole frames of 8 bytes: 13
// bytes become (13 + 7) / 8 * 8 = 16, so 2 frames. The effective count is read from the message's
// second byte, so a message needs at least two bytes.
can::ReceiveDataFrame Frame(const Bytes& m) {
  can::ReceiveDataFrame f;
  f.Address = 7;
  f.Data = m;
  f.Data.resize((m.size() + 7) / 8 * 8, 0);
  f.EffectiveCount = m[1];
  f.TotalFrameCount = static_cast<int>(f.Data.size() / 8);
  return f;
}

TEST(GatewaysimReports, BothConfigurationMessagesReadBackAsNamed) {
  TerminalConfig c;
  c.ScreenSaver = 30;
  c.Password = "12345678";
  c.IsNewDevice = true;
  c.IsNTC = false;
  c.IsCenterConsole = true;
  c.IsVoiceAssistant = true;
  c.SwitchPanelEnable = true;
  // Comes back inverted: 0 here is read as NewConsolePanelEnable being true.
  c.ConsolePanel = 0;
  c.ModelIndex = 3;
  c.IsCallAlways = true;
  c.CallColor1 = 0x001F;
  c.FinishedColor1 = 0xF800;
  c.Human2 = true;
  c.IRCEnable = true;
  // 0x07F5 is 2037 and needs two bytes, so a lost or swapped byte shows, which the small values
  // would not all reveal.
  c.DataHash = {1, 2, 3, 4, 5, 0x07F5, 7};
  c.FirmwareSize[5] = 0x1234;
  c.FirmwareSize[6] = 0x0056;

  const auto first = can::transSmartFirstConfig(Frame(FirstConfigMessage(c)));
  // Stops the test when decoding fails, since the lines below dereference the result.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Parameter.ScreenSaver, 30);
  EXPECT_EQ(first->Parameter.DefaultPassword, "12345678");
  EXPECT_TRUE(first->Config.Compatible.IsNewDevice);
  EXPECT_FALSE(first->Config.IsNTC);
  EXPECT_TRUE(first->Config.External.IsCenterConsole);
  EXPECT_TRUE(first->Config.External.IsVoiceAssistant);
  EXPECT_TRUE(first->Config.SwitchPanel.Enable);
  EXPECT_TRUE(first->Config.NewConsolePanelEnable);
  EXPECT_EQ(first->CenterConsole.ModelIndex, 3);
  EXPECT_TRUE(first->RoomLamp.IsCallAlways);
  EXPECT_EQ(first->RoomLamp.CallColor1, 31);
  EXPECT_EQ(first->RoomLamp.FinishedColor1, 0xF800);

  const auto second = can::transSmartSencondConfig(Frame(SecondConfigMessage(c)));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->Human.IsHuman2Enable);
  // Never set above, so it must read false: Human2 alone may not switch it on.
  EXPECT_FALSE(second->Human.IsHuman1Enable);
  EXPECT_TRUE(second->IRCEnable);
  EXPECT_EQ(second->DataHash, (std::array<int64_t, 7>{1, 2, 3, 4, 5, 2037, 7}));
  EXPECT_EQ(second->FirmwareSize[5], 0x1234);
  EXPECT_EQ(second->FirmwareSize[6], 0x56);
}

TEST(GatewaysimReports, ModuleStatesReadBackAsNamed) {
  ModuleStates s;
  // Four different values, so that two fields swapped between builder and decoder are noticed.
  // Relay is left out and must read 0.
  s.RoomLamp = 1;
  s.CenterConsole = 2;
  s.AllColorRoomLamp = 3;
  s.VoiceAssistant = 4;
  const auto m = can::transRecSmartModeStateRead(Frame(ModuleStateMessage(s)));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->RoomLamp, 1);
  EXPECT_EQ(m->CenterConsole, 2);
  EXPECT_EQ(m->AllColorRoomLamp, 3);
  EXPECT_EQ(m->VoiceAssistant, 4);
  EXPECT_EQ(m->Relay, 0);
}

}  // namespace
}  // namespace vdr::gatewaysim
