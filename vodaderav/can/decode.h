// Inbound decoding: every complete terminal message is handed to receiveCmd, which takes
// the terminal's key lock, asks the busy gate, decodes the device messages and hands each
// to its entry point of the event dispatch (vodaderav/events); every other code goes
// to otherCmd, the business-command decoder.
//
// Every decoder checks that the message holds the bytes it reads: a message too short for
// its decoder is dropped with a log line, no handler is called.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "vodaderav/can/frame.h"
#include "vodaderav/service/call.h"
#include "vodaderav/events/events.h"

namespace vdr::can {

// The base-data lookups the decoders use; the registry's by default, replaceable in tests.
struct Lookups {
  std::function<std::optional<service::Call>(uint8_t index)> callByIndex;
  std::function<std::string(uint8_t kind, uint8_t category, uint8_t detail)> goodsIdByType;
  std::function<std::pair<std::string, std::string>(uint8_t address, uint8_t index)> roomIdByIndex;
};
// Installs lookups; an empty member keeps the registry's.
void SetLookups(Lookups l);
const Lookups& GetLookups();

// Decodes one message and hands it on, under the key lock of its address.
void receiveCmd(const ReceiveDataFrame& f);
// The business commands (called by receiveCmd, under its lock).
void otherCmd(const ReceiveDataFrame& f);

// --- device decoders -----------------------------------------------------------------------
events::CallCommand transCMDRecCall(const ReceiveDataFrame& f);
std::string transCMDRecCard(const ReceiveDataFrame& f);
std::string transRecSerialNumber(const ReceiveDataFrame& f);
std::pair<std::string, int64_t> transRecVersion(const ReceiveDataFrame& f);
std::string transRecTemperature(const ReceiveDataFrame& f);
std::string recUpdateBaseData(const ReceiveDataFrame& f);
events::CenterConsoleModeStatus transRecCenterConsoleState(const ReceiveDataFrame& f);
std::string recModuleUpgrade(const ReceiveDataFrame& f);
std::pair<std::string, int64_t> transCMDRecRCCall(const ReceiveDataFrame& f);
// The decoders below read past the first frame; each answers nothing for a message too short.
std::optional<events::SmartFirstFrameConfig> transSmartFirstConfig(const ReceiveDataFrame& f);
std::optional<events::SmartSencondFrameConfig> transSmartSencondConfig(const ReceiveDataFrame& f);
std::optional<std::string> transCMDRecDoorCard(const ReceiveDataFrame& f);
std::optional<events::SmartModuleState> transRecSmartModeStateRead(const ReceiveDataFrame& f);
std::optional<events::SmartPowerConsumption> transRecSmartPowerConsumption(const ReceiveDataFrame& f);
std::optional<events::TouchSmartRoomStateLamp> transRecCMDRoomStatusErrorRestn(const ReceiveDataFrame& f);

// --- business decoding ---------------------------------------------------------------------
// The elements of one business command, and its label; nothing for a code that is not one.
struct BusinessDecoded {
  const char* label = "";
  events::CommandList elements;
};
std::optional<BusinessDecoded> decodeBusiness(const ReceiveDataFrame& f);
// Packed decimal digits: lower-case hexadecimal of the bytes with every "f" removed.
std::string DigitText(const uint8_t* bytes, size_t n);

// --- renderings for the receive lines ------------------------------------------------------
std::string FirstConfigText(const events::SmartFirstFrameConfig& c);  // without the password
std::string SecondConfigText(const events::SmartSencondFrameConfig& c);
std::string RoomLampText(const events::TouchSmartRoomStateLamp& c);

}  // namespace vdr::can
