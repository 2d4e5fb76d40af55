// Records of the infra-red and bluetooth speaker commands.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vdr::send {

// Playback control of the bluetooth speaker: control code and its argument.
struct BluetoothModuleVoiceCtl {
  int64_t Cmd = 0;
  uint8_t Value = 0;
};

// "11:22:33:44:55:66" → the six bytes; each part is a hexadecimal number of at most 64
// bits of which the low byte counts. Empty when the text does not have six parts or a
// part does not read.
std::optional<std::array<uint8_t, 6>> ParseSpeakerMac(std::string_view mac);

// The operator text of a playback control ("播放", "音量加", ...); empty for unknown pairs.
std::string VoiceCtlText(const BluetoothModuleVoiceCtl& bmc);

}  // namespace vdr::send
