// Report layouts of the simulated terminals.
#include "tools/gatewaysim/config_report.h"

namespace vdr::gatewaysim {

namespace {

// Writes the high byte first, so 0x1234 at 44 becomes 0x12 in byte 44 and 0x34 in byte 45. There
// is no bounds check: the buffer must reach at + 1.
void be16(Bytes& m, size_t at, uint16_t v) {
  m[at] = static_cast<uint8_t>(v >> 8);
  m[at + 1] = static_cast<uint8_t>(v);
}

void le16(Bytes& m, size_t at, uint16_t v) {
  m[at] = static_cast<uint8_t>(v);
  m[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

Bytes FirstConfigMessage(const TerminalConfig& c) {
  Bytes m(136, 0);
  m[0] = 0x93;
  m[1] = 130;
  m[2] = 0;
  m[4] = c.Baudrate;
  m[5] = c.Volume;
  m[6] = c.Brightness;
  m[7] = c.ScreenSaver;
  m[8] = c.ScreenBrightness;
  m[9] = c.MsgBoxShowTime;
  // Each character becomes its digit value, '7' becoming 7. A shorter password leaves the rest 0,
  // and the cut at eight keeps a longer one out of the data versions, which start at byte 18.
  for (size_t i = 0; i < 8 && i < c.Password.size(); ++i) m[10 + i] = static_cast<uint8_t>(c.Password[i] - '0');
  for (size_t i = 0; i < c.DataVersion.size(); ++i) m[18 + i] = c.DataVersion[i];
  m[28] = c.OutsideVolume;
  m[29] = c.ScreenSaverMode;
  m[37] = c.DoorCardSwitchIndex;
  m[38] = c.DoorCardSwitchEnable;
  be16(m, 44, c.FreeColor1);
  be16(m, 49, c.UsingColor1);
  be16(m, 54, c.CleanColor1);
  m[58] = c.IsCallAlways ? 1 : 0;
  be16(m, 59, c.CallColor1);
  be16(m, 61, c.CallColor2);
  m[67] = c.IsNewRelay;
  m[68] = c.IsNewRoomLamp;
  m[69] = c.IsNewDevice;
  m[70] = c.IsNTC;
  be16(m, 77, c.ReservedColor1);
  m[83] = c.IsModbus;
  m[85] = c.IsRoomLamp;
  m[86] = c.IsCenterConsole;
  m[87] = c.IsRCCall;
  m[88] = c.IsLED;
  m[89] = c.CurtainOrWarm;
  m[93] = c.SwitchPanelEnable;
  m[94] = c.IsVoiceAssistant;
  be16(m, 103, c.K7FirmwareSize);
  m[105] = c.UpgradeStatus;
  m[113] = c.ModelIndex;
  m[114] = c.AirConsoleMode;
  m[115] = c.AirTemperature;
  m[121] = c.ConsolePanel;
  be16(m, 126, c.NoConsumeColor1);
  be16(m, 128, c.FinishedColor1);
  return m;
}

Bytes SecondConfigMessage(const TerminalConfig& c) {
  Bytes m(136, 0);
  m[0] = 0x93;
  m[1] = 131;
  m[2] = 1;
  // Slots 0-4 at 3, 7, 11, 15, 19; slot 6 at 23 and slot 5 at 27 (the terminals swap them).
  static constexpr size_t sizeAt[7] = {3, 7, 11, 15, 19, 27, 23};
  static constexpr size_t versionAt[7] = {5, 9, 13, 17, 21, 25, 29};
  // Only the sizes of slots 5 and 6 trade places. The versions stay in slot order, so bytes 23-24
  // hold slot 6's size while byte 25 holds slot 5's version.
  for (size_t i = 0; i < 7; ++i) {
    be16(m, sizeAt[i], c.FirmwareSize[i]);
    m[versionAt[i]] = c.FirmwareVersion[i];
  }
  // The hashes go low byte first, unlike the other 16-bit fields. The seven fill bytes 75 to 88.
  for (size_t i = 0; i < 7; ++i) le16(m, 75 + 2 * i, c.DataHash[i]);
  be16(m, 100, c.Human1Delay);
  be16(m, 102, c.Human2Delay);
  m[105] = c.Human1;
  m[106] = c.DoorCardEnable;
  m[107] = c.Human2;
  m[108] = c.IRCEnable;
  m[109] = c.PMEnable;
  m[110] = c.BluetoothEnable;
  m[129] = c.BootLoader;
  m[130] = c.Eeprom;
  return m;
}

// Byte 1 counts the whole message: two header bytes and thirteen states make 15. The states are
// placed by position, so their order here is the order on the wire.
Bytes ModuleStateMessage(const ModuleStates& s) {
  return {0x9D,       15,         s.RoomLamp, s.Relay,     s.CenterConsole,    s.RCCall,      s.Human1, s.DoorCard,
          s.Human2,   s.IRC,      s.PMMonitor, s.BlueToothAudio, s.AllColorRoomLamp, s.SwitchPanel, s.VoiceAssistant};
}

}  // namespace vdr::gatewaysim
