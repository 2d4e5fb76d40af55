// The device-message decoders: fixed byte positions of the terminal protocol.
#include <cstdio>
#include <string>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/strconv/strconv.h"
#include "vodaderav/can/decode.h"
#include "vodaderav/can/decode_util.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/rooms.h"

namespace vdr::can {
namespace {

// One object serves both SetLookups and GetLookups, built on first use with the data functions as
// defaults. References from GetLookups see later replacements, and no lock guards them, so install
// test lookups before decoding starts.
Lookups& Current() {
  static Lookups l{
      [](uint8_t i) { return data::GetCallByIndex(i); },
      [](uint8_t k, uint8_t c, uint8_t d) { return data::GetGoodsIdByType(k, c, d); },
      [](uint8_t a, uint8_t i) { return data::GetRoomIdByIndex(a, i); },
  };
  return l;
}

// A decimal number written as "X.Y" and read back.
double PointNumber(uint64_t x, uint64_t y) { return std::stod(std::to_string(x) + "." + std::to_string(y)); }

}  // namespace

void SetLookups(Lookups l) {
  Lookups& cur = Current();
  if (l.callByIndex) cur.callByIndex = std::move(l.callByIndex);
  if (l.goodsIdByType) cur.goodsIdByType = std::move(l.goodsIdByType);
  if (l.roomIdByIndex) cur.roomIdByIndex = std::move(l.roomIdByIndex);
}

const Lookups& GetLookups() { return Current(); }

events::CallCommand transCMDRecCall(const ReceiveDataFrame& f) {
  // An index the lookup does not know is answered as a cancel, with an empty sound text and a
  // final 1. A known call gets that 1 only when its ShowName is the cancel name.
  auto call = GetLookups().callByIndex(At(f, 2));
  if (!call) return {"", service::kCancelCallName, false, 1};
  return {call->SoundMsg, call->ShowName, call->Type == "3", call->ShowName == service::kCancelCallName ? 1 : 0};
}

std::string transCMDRecCard(const ReceiveDataFrame& f) { return HexText(f, 2, 5, false); }

std::string transRecSerialNumber(const ReceiveDataFrame& f) {
  // The size test comes before the subtraction because size() is unsigned and would wrap below 2.
  // The text runs to the end of Data, so padding in the last frame is included: 8 bytes give 12
  // digits.
  return f.Data.size() > 2 ? HexText(f, 2, f.Data.size() - 2, false) : std::string();
}

std::pair<std::string, int64_t> transRecVersion(const ReceiveDataFrame& f) {
  std::string text;
  for (size_t i = 2; i <= 7; ++i) text += static_cast<char>(At(f, i));
  // Byte 4 is left out of the number but kept in the text: the characters V1.234 in bytes 2 to 7
  // give the number 1234.
  const std::string digits{static_cast<char>(At(f, 3)), static_cast<char>(At(f, 5)), static_cast<char>(At(f, 6)),
                           static_cast<char>(At(f, 7))};
  return {text, strconv::Atoi(digits).value};  // 0 when the four are not digits
}

std::string transRecTemperature(const ReceiveDataFrame& f) {
  const unsigned v = BE16(At(f, 2), At(f, 3));
  // The value counts tenths: 253 gives 25.3, while 250 gives 25 because a zero tenth is not
  // written.
  std::string out = std::to_string(v / 10);
  if (v % 10 != 0) out += "." + std::to_string(v % 10);
  return out;
}

std::string recUpdateBaseData(const ReceiveDataFrame& f) {
  static const char* const kinds[] = {"茶水", "药水", "服务", "卡类"};
  const uint8_t k = At(f, 2);
  return gofmt::Sprintf("%s更新数量:%d", k < 4 ? kinds[k] : "其他", At(f, 3));
}

events::CenterConsoleModeStatus transRecCenterConsoleState(const ReceiveDataFrame& f) {
  events::CenterConsoleModeStatus s;
  s.StatusOne = At(f, 2);
  s.StatusTwo = At(f, 3);
  s.StatusThree = At(f, 4);
  s.ModeIndex = At(f, 5);
  s.Bright = At(f, 6);
  s.Temperature = At(f, 7);
  // With eight bytes per frame, more than 8 means a second frame came, which holds bytes 8 to 11.
  // Otherwise these four fields keep their defaults.
  if (f.Data.size() > 8) {
    s.BrightOne = At(f, 8);
    s.BrightTwo = At(f, 9);
    s.BrightThree = At(f, 10);
    s.Status = At(f, 11);
  }
  return s;
}

std::string recModuleUpgrade(const ReceiveDataFrame& f) {
  static const char* const results[] = {"无错误", "设备离线", "效验错误", "设备响应超时"};
  const char* phase = nullptr;
  switch (At(f, 2)) {
    case 0: phase = "升级失败"; break;
    case 1: phase = "模块开始升级"; break;
    case 3: phase = "模块升级成功"; break;
    // Phase 2 ends here as well as codes above 3, so the caller gets an empty text.
    default: return "";
  }
  const uint8_t r = At(f, 3);
  if (r > 3) return "";
  return gofmt::Sprintf("%s:[%s]", phase, results[r]);
}

std::pair<std::string, int64_t> transCMDRecRCCall(const ReceiveDataFrame& f) {
  return {HexText(f, 2, 3, true), At(f, 5)};
}

std::optional<std::string> transCMDRecDoorCard(const ReceiveDataFrame& f) {
  if (!Holds(f, 12)) return std::nullopt;
  // Ten bytes are copied as raw characters, not as hexadecimal like transCMDRecCard; the iterator
  // range keeps zero bytes in the string. They span two frames, hence the length test.
  return std::string(f.Data.begin() + 2, f.Data.begin() + 12);
}

std::optional<events::SmartModuleState> transRecSmartModeStateRead(const ReceiveDataFrame& f) {
  if (!Holds(f, 13)) return std::nullopt;
  events::SmartModuleState s;
  s.RoomLamp = At(f, 2);
  s.Relay = At(f, 3);
  s.CenterConsole = At(f, 4);
  s.RCCall = At(f, 5);
  s.Human1 = At(f, 6);
  s.DoorCard = At(f, 7);
  s.Human2 = At(f, 8);
  s.IRC = At(f, 9);
  s.PMMonitor = At(f, 10);
  s.BlueToothAudio = At(f, 11);
  s.AllColorRoomLamp = At(f, 12);
  // The declared length, not Data.size(), decides whether the optional bytes count, because Data
  // is filled up to whole frames: a length of 13 still brings 16 bytes.
  const uint8_t l = At(f, 1);
  if (l >= 15) {
    s.SwitchPanel = At(f, 13);
    s.VoiceAssistant = At(f, 14);
  }
  if (l >= 16 && At(f, 15) != 0)
    qellog::Infof(">>>>>>>>>>>>>>>>>>>>>>>设备：%d 调试心跳 eproom：%d<<<<<<<<<<<<<<<<<<<<<<<<<", f.Address,
                  At(f, 15));
  // Byte 16 is in a third frame; At gives 0 if it did not arrive, so nothing is logged. A value of
  // 8 is silent too.
  if (l >= 17 && At(f, 16) != 0 && At(f, 16) != 8)
    qellog::Infof(">>>>>>>>>>>>>>>>>>>>>>>设备：%d 调试心跳 spiflash：%d<<<<<<<<<<<<<<<<<<<<<<<<<",
                  f.Address, At(f, 16));
  return s;
}

std::optional<events::SmartPowerConsumption> transRecSmartPowerConsumption(const ReceiveDataFrame& f) {
  if (!Holds(f, 24)) return std::nullopt;
  auto w = [&](size_t i) { return static_cast<uint64_t>(BE16(At(f, i), At(f, i + 1))); };
  events::SmartPowerConsumption p;
  // Two words hold the whole part and the decimal digits: 220 and 5 give 220.5.
  p.Voltage = PointNumber(w(2), w(4));
  p.ElectricCurrent = PointNumber(w(6), w(8));
  p.ActivePower = PointNumber(w(10), w(12));
  p.ApparentPower = p.ActivePower;
  p.PowerFactor = static_cast<int64_t>(w(14));
  // The whole part spans three words, lowest first, though each word is big-endian: w(16) = 1,
  // w(18) = 2 and w(20) = 0 give 2 * 65536 + 1 = 131073. The shift by 32 needs the 64-bit type
  // that w returns.
  p.QuantityOfElectricity = PointNumber((w(20) << 32) + (w(18) << 16) + w(16), w(22));
  return p;
}

std::optional<events::TouchSmartRoomStateLamp> transRecCMDRoomStatusErrorRestn(const ReceiveDataFrame& f) {
  if (!Holds(f, 26)) return std::nullopt;
  events::TouchSmartRoomStateLamp l;
  l.IsCallAlways = At(f, 20) == 1;
  // This colour is read high byte first, the others low byte first: bytes 12 34 give 0x1234 here
  // and 0x3412 below.
  l.FreeColor1 = BE16(At(f, 3), At(f, 4));
  l.UsingColor1 = LE16(At(f, 10), At(f, 11));
  l.CleanColor1 = LE16(At(f, 16), At(f, 17));
  l.CallColor1 = LE16(At(f, 22), At(f, 23));
  l.CallColor2 = LE16(At(f, 24), At(f, 25));
  return l;
}

std::optional<events::SmartFirstFrameConfig> transSmartFirstConfig(const ReceiveDataFrame& f) {
  if (!Holds(f, 130)) return std::nullopt;
  auto b = [&](size_t i) -> int64_t { return At(f, i); };
  auto on = [&](size_t i) { return At(f, i) != 0; };
  events::SmartFirstFrameConfig c;
  auto& p = c.Parameter;
  p.Baudrate = b(4);
  // The top bit is masked off: 0xB2 gives 50.
  p.Volume = b(5) & 0x7F;
  p.Brightness = b(6);
  p.ScreenSaver = b(7);
  p.ScreenBrightness = b(8);
  p.MsgBoxShowTime = b(9);
  // Each byte is appended as a decimal number, so a byte above 9 adds more than one character.
  for (size_t i = 10; i <= 17; ++i) p.DefaultPassword += std::to_string(b(i));
  p.OutsideVolume = b(28);
  p.ScreenSaverMode = b(29);
  c.DataVersion = {b(18), b(19), b(20), b(21), b(22)};
  auto& k = c.Config;
  k.Compatible = {on(67), on(68), on(69)};
  k.IsNTC = on(70);
  k.External = {on(83), false, on(85), on(86), on(87), on(88), on(89), false, on(94)};
  // Fixed values, as are the IRC and Bluetooth switches below; transSmartSencondConfig reads all
  // of these from its own message.
  k.Human = {false, false, 120, 120};
  k.SwitchPanel = local::TouchSmartSwitchPanel{};
  k.SwitchPanel.Enable = on(93);
  k.SwitchPanel.Switch1 = {};
  k.SwitchPanel.Switch2 = {};
  k.DoorCard = {false, on(38), b(37)};
  k.IRCEnable = false;
  k.BluetoothModuleEnable = false;
  // Inverted: 1 switches it off, 0 or another value on.
  k.NewConsolePanelEnable = b(121) != 1;
  k.GradientLightTime = {};
  c.K7FirmwareSize = BE16(At(f, 103), At(f, 104));
  c.UpgradeStatus = b(105);
  c.CenterConsole = {b(113), b(114), b(115)};
  auto be = [&](size_t i) -> int64_t { return BE16(At(f, i), At(f, i + 1)); };
  // Filled by position, so the order must match the struct's fields. These colours are big-endian,
  // unlike UsingColor1 in the room status message.
  c.RoomLamp = {At(f, 58) == 1, be(44), be(49), be(54), be(59), be(61), be(77), be(126), be(128)};
  return c;
}

std::optional<events::SmartSencondFrameConfig> transSmartSencondConfig(const ReceiveDataFrame& f) {
  if (!Holds(f, 131)) return std::nullopt;
  auto be = [&](size_t i) -> int64_t { return BE16(At(f, i), At(f, i + 1)); };
  // 0xFF is stored as 0, so a resulting 0 may stand for either byte value. Eeprom below bypasses
  // this and keeps 0xFF.
  auto notFF = [&](size_t i) -> int64_t { return At(f, i) == 0xFF ? 0 : At(f, i); };
  events::SmartSencondFrameConfig c;
  static constexpr size_t sizes[7] = {3, 7, 11, 15, 19, 27, 23};
  static constexpr size_t versions[7] = {5, 9, 13, 17, 21, 25, 29};
  for (int i = 0; i < 7; ++i) {
    c.FirmwareSize[i] = be(sizes[i]);
    c.FirmwareVersion[i] = notFF(versions[i]);
    // Hashes are low byte first, unlike the sizes; entry 6 reads bytes 87 and 88.
    c.DataHash[i] = LE16(At(f, 75 + 2 * i), At(f, 76 + 2 * i));
  }
  c.Human = {At(f, 105) != 0, At(f, 107) != 0, be(100), be(102)};
  c.IsDoorCardEnable = At(f, 106) != 0;
  c.IRCEnable = At(f, 108) != 0;
  c.IsPMEnable = At(f, 109) != 0;
  c.BluetoothModuleEnable = At(f, 110) != 0;
  c.BootLoader = notFF(129);
  c.Eeprom = At(f, 130);
  return c;
}

// --- renderings ----------------------------------------------------------------------------
using gofmt::Record;

std::string RoomLampText(const events::TouchSmartRoomStateLamp& l) {
  // The last three fields are not set by transRecCMDRoomStatusErrorRestn, so its lines show their
  // defaults; the first configuration fills all nine.
  return Record(l.IsCallAlways, l.FreeColor1, l.UsingColor1, l.CleanColor1, l.CallColor1, l.CallColor2,
                l.ReservedColor1, l.NoConsumeColor1, l.FinishedColor1);
}

namespace {
std::string HumanText(const local::HumanEnable& h) {
  return Record(h.IsHuman1Enable, h.IsHuman2Enable, h.Human1Delay, h.Human2Delay);
}
}  // namespace

std::string FirstConfigText(const events::SmartFirstFrameConfig& c) {
  const auto& p = c.Parameter;
  const auto& k = c.Config;
  const auto& e = k.External;
  const auto& s = k.SwitchPanel;
  const auto& g = k.GradientLightTime;
  // Of the Parameter fields that transSmartFirstConfig fills, DefaultPassword alone is omitted.
  // Fields are listed by hand, so a new one stays out of the text until it is added here.
  return Record(
      Record(p.Baudrate, p.Volume, p.Brightness, p.ScreenSaver, p.ScreenBrightness, p.MsgBoxShowTime, p.OutsideVolume,
             p.ScreenSaverMode),
      Record(c.DataVersion.Goods, c.DataVersion.Card, c.DataVersion.Room, c.DataVersion.Call, c.DataVersion.Money),
      Record(Record(k.Compatible.IsNewRelay, k.Compatible.IsNewRoomLamp, k.Compatible.IsNewDevice), k.IsNTC,
             Record(e.IsModbus, e.IsRelay, e.IsRoomLamp, e.IsCenterConsole, e.IsRCCall, e.IsLED, e.CurtainOrWarm,
                    e.IsFourWayGradient, e.IsVoiceAssistant),
             HumanText(k.Human),
             Record(s.Enable, Record(s.Switch1.CtrlType, s.Switch1.Value), Record(s.Switch2.CtrlType, s.Switch2.Value)),
             Record(k.DoorCard.IsDoorCardEnable, k.DoorCard.DoorCardSwitchEnable, k.DoorCard.DoorCardSwitchIndex),
             k.IRCEnable, k.BluetoothModuleEnable, k.NewConsolePanelEnable,
             Record(g.GradientLightTimeOne, g.GradientLightTimeTwo, g.GradientLightTimeThree, g.GradientLightTimeFour)),
      c.K7FirmwareSize, c.UpgradeStatus,
      Record(c.CenterConsole.ModelIndex, c.CenterConsole.AirConsoleMode, c.CenterConsole.AirTemperature),
      RoomLampText(c.RoomLamp));
}

std::string SecondConfigText(const events::SmartSencondFrameConfig& c) {
  return Record(c.FirmwareSize, c.FirmwareVersion, HumanText(c.Human), c.IRCEnable, c.BluetoothModuleEnable,
                c.IsPMEnable, c.IsDoorCardEnable, c.BootLoader, c.Eeprom, c.DataHash);
}

}  // namespace vdr::can
