/*
 * Passes each event from the boundary to a free function in namespace work, with the arguments
 * unchanged and in the same order. Nothing is checked, queued or caught here: a handler runs in
 * the caller's thread, and its exceptions travel back to that caller. WorkSink declares no fields,
 * so handlers share nothing through it and any locking is up to them. InstallWorkSink connects the
 * class to the boundary.
 */
#include "vodaderav/work/dispatch/smart_sink.h"

#include <memory>

#include "vodaderav/work/device/smart_config_data.h"
#include "vodaderav/work/device/smart_door_card.h"
#include "vodaderav/work/device/smart_hasten_worker.h"
#include "vodaderav/work/device/smart_presence.h"
#include "vodaderav/work/device/smart_rcc_call.h"
#include "vodaderav/work/device/smart_service_call.h"
#include "vodaderav/work/dispatch/smart_receive.h"
#include "vodaderav/work/rules/smart_gate.h"

namespace vdr::work {

// The work:: qualifier is essential here and in the forwards below. Inside the class the bare name
// finds the member first, so without it the method would call itself without end. The pair goes
// back to the boundary as the handler made it.
std::pair<std::string, bool> WorkSink::DetectionRec(const std::vector<int64_t>& keys) {
  return work::DetectionRec(keys);
}

void WorkSink::ReceiveCardID(uint8_t address, const std::string& card) { work::ReceiveCardID(address, card); }
void WorkSink::ReceiveReminderBoxValue(uint8_t address, uint8_t key) { work::ReceiveReminderBoxValue(address, key); }
void WorkSink::ReceiveSurfaceCode(uint8_t address, uint8_t code) { work::ReceiveSurfaceCode(address, code); }
void WorkSink::ReceiveCmd(const events::InboundCommand& cmd) { work::ReceiveCmd(cmd); }

// --- device messages (smart_presence.h) ---
void WorkSink::UpdateSerialNumber(uint8_t address, uint32_t devIndex, uint32_t canIndex, const std::string& serial) {
  // devIndex and canIndex have the same type, so swapping them would still compile; keep the order
  // address, devIndex, canIndex in all of these forwards.
  work::UpdateSerialNumber(address, devIndex, canIndex, serial);
}
void WorkSink::UpdateSmartVersion(uint8_t address, uint32_t devIndex, uint32_t canIndex, const std::string& version,
                                  int64_t versionNum) {
  work::UpdateSmartVersion(address, devIndex, canIndex, version, versionNum);
}
void WorkSink::UpdateSmartTemperature(uint8_t address, uint32_t devIndex, uint32_t canIndex,
                                      const std::string& temperature) {
  work::UpdateSmartTemperature(address, devIndex, canIndex, temperature);
}
void WorkSink::UpdateSmartListByAddress(uint8_t address, uint32_t devIndex, uint32_t canIndex) {
  work::UpdateSmartListByAddress(address, devIndex, canIndex);
}
void WorkSink::TerminalHeard(uint8_t address, uint32_t devIndex, uint32_t canIndex) {
  work::TerminalHeard(address, devIndex, canIndex);
}
// The one forward whose handler has a different name: a started channel leads to ProbeChannel,
// which gets the channel and no terminal address.
void WorkSink::ChannelStarted(int64_t channelID) { work::ProbeChannel(channelID); }
void WorkSink::RecVersion(uint8_t address) { work::RecVersion(address); }
void WorkSink::RecConfigUpdateResult(uint8_t address) { work::RecConfigUpdateResult(address); }

// --- device messages (smart_config_data.h) ---
void WorkSink::HandleFirstConfigData(uint8_t address, const events::SmartFirstFrameConfig& config) {
  work::HandleFirstConfigData(address, config);
}
void WorkSink::HandleSencondConfigData(uint8_t address, const events::SmartSencondFrameConfig& config) {
  work::HandleSencondConfigData(address, config);
}
void WorkSink::HandleModeIndexFeedBack(uint8_t address, uint8_t index) { work::HandleModeIndexFeedBack(address, index); }
void WorkSink::HandleFeedBack(uint8_t address, const events::CenterConsoleModeStatus& status) {
  work::HandleFeedBack(address, status);
}
void WorkSink::HandleSmartModeStateBack(uint8_t address, uint32_t devIndex, uint32_t canIndex,
                                        const events::SmartModuleState& state) {
  work::HandleSmartModeStateBack(address, devIndex, canIndex, state);
}

// --- device messages (smart_rcc_call.h) ---
void WorkSink::ReceiveRccCall(uint8_t address, const std::string& bellID, int64_t mode) {
  work::ReceiveRccCall(address, bellID, mode);
}

// --- device messages (smart_hasten_worker.h) ---
std::string WorkSink::RecHastenClock(uint8_t address, uint8_t slot) { return work::RecHastenClock(address, slot); }

// --- device messages (smart_door_card.h) ---
void WorkSink::ReceiveDoorCard(uint8_t address, const std::string& card) { work::ReceiveDoorCard(address, card); }

// --- device messages (smart_service_call.h) ---
void WorkSink::ReceiveCallValue(uint8_t address, const events::CallCommand& call) {
  work::ReceiveCallValue(address, call);
}
// Easily confused with ReceiveRccCall above: this one takes a whole command and belongs to the
// service calls, the other takes a bell id and a mode.
void WorkSink::ReceiveRccCallMsg(const events::RccCallCommand& cmd) { work::ReceiveRccCallMsg(cmd); }

// Each call makes a new WorkSink and hands it over as a shared_ptr, so no reference to it is kept
// here.
void InstallWorkSink() { events::SetSink(std::make_shared<WorkSink>()); }

}  // namespace vdr::work
