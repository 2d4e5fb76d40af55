// Records of the device set-up commands.
#pragma once

#include <cstdint>

namespace vdr::send {

// Every member has an initializer, so a default-constructed record holds false and zero throughout
// and a field left unset never carries an indeterminate value.
struct THumanEnable {
  bool IsHuman1Enable = false;
  bool IsHuman2Enable = false;
  uint8_t Human1Delay = 0;
  uint8_t Human2Delay = 0;
};

struct TExternalEnable {
  bool IsModbus = false;
  bool IsRelay = false;
  bool IsRoomLamp = false;
  bool IsCenterConsole = false;
  bool IsRCCall = false;
  bool IsLED = false;
  bool CurtainOrWarm = false;
  bool IsVoiceAssistant = false;
};

}  // namespace vdr::send
