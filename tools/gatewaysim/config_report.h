// A simulated terminal's configuration report (0x93, two messages of 17 frames) and its
// module states (0x9D), built from named fields at the byte positions the terminals use.
// Bytes not named here are 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vdr::gatewaysim {

using Bytes = std::vector<uint8_t>;

struct TerminalConfig {
  // --- first message ---
  uint8_t Baudrate = 0, Volume = 0, Brightness = 0, ScreenSaver = 10, ScreenBrightness = 0, MsgBoxShowTime = 10;
  std::string Password = "20571346";  // one digit per byte (b10-b17)
  uint8_t OutsideVolume = 0, ScreenSaverMode = 1;
  std::array<uint8_t, 5> DataVersion{};  // goods, cards, rooms, calls, other goods
  bool IsNewRelay = false, IsNewRoomLamp = false, IsNewDevice = false, IsNTC = true;
  bool IsModbus = false, IsRoomLamp = false, IsCenterConsole = false, IsRCCall = false, IsLED = false,
       CurtainOrWarm = false, IsVoiceAssistant = false, SwitchPanelEnable = false;
  bool DoorCardSwitchEnable = false;
  uint8_t DoorCardSwitchIndex = 0;
  uint8_t ConsolePanel = 1;  // 1 the old panel, anything else the new one
  uint16_t K7FirmwareSize = 0;
  uint8_t UpgradeStatus = 0;
  uint8_t ModelIndex = 0, AirConsoleMode = 0, AirTemperature = 0;
  bool IsCallAlways = false;
  uint16_t FreeColor1 = 0, UsingColor1 = 0, CleanColor1 = 0, CallColor1 = 0, CallColor2 = 0, ReservedColor1 = 0,
           NoConsumeColor1 = 0, FinishedColor1 = 0;  // RGB565
  // --- second message ---
  std::array<uint16_t, 7> FirmwareSize{};
  std::array<uint8_t, 7> FirmwareVersion{};
  bool Human1 = false, Human2 = false;
  uint16_t Human1Delay = 5, Human2Delay = 5;
  bool DoorCardEnable = false, IRCEnable = false, PMEnable = false, BluetoothEnable = false;
  uint8_t BootLoader = 0, Eeprom = 0;
  // tea, potions, services, cards, calls, rooms, time prices; 0 means not reported
  std::array<uint16_t, 7> DataHash{};
};

struct ModuleStates {
  uint8_t RoomLamp = 0, Relay = 0, CenterConsole = 0, RCCall = 0, Human1 = 0, DoorCard = 0, Human2 = 0, IRC = 0,
          PMMonitor = 0, BlueToothAudio = 0, AllColorRoomLamp = 0, SwitchPanel = 0, VoiceAssistant = 0;
};

// 93 82 00 …, 136 bytes.
Bytes FirstConfigMessage(const TerminalConfig& c);
// 93 83 01 …, 136 bytes.
Bytes SecondConfigMessage(const TerminalConfig& c);
// 9D 0F + the thirteen states.
Bytes ModuleStateMessage(const ModuleStates& s);

}  // namespace vdr::gatewaysim
