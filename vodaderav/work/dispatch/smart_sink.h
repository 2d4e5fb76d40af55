// The sink of package work: the boundary (vodaderav/events) forwards every decoded
// terminal message to it once start-up installed it (InstallWorkSink, before the CAN step).
//
// It answers the gate, the four terminal events and the device messages, one line each,
// forwarding every one to its handler (rules/smart_gate.h, smart_receive.h, the device
// folder's files): the sink stands above all of them, so none of them includes it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vodaderav/events/events.h"

namespace vdr::work {

class WorkSink : public events::Sink {
 public:
  // --- gate (smart_gate.h) --------------------------------------------------------------
  std::pair<std::string, bool> DetectionRec(const std::vector<int64_t>& keys) override;

  // --- terminal events (smart_receive.h) --------------------------------------------------
  void ReceiveCardID(uint8_t address, const std::string& card) override;
  void ReceiveReminderBoxValue(uint8_t address, uint8_t key) override;
  void ReceiveSurfaceCode(uint8_t address, uint8_t code) override;
  void ReceiveCmd(const events::InboundCommand& cmd) override;

  // --- device messages (added by device management) --------------------------------------
  // Presence and power-on (smart_presence.h).
  void UpdateSerialNumber(uint8_t address, uint32_t devIndex, uint32_t canIndex, const std::string& serial) override;
  void UpdateSmartVersion(uint8_t address, uint32_t devIndex, uint32_t canIndex, const std::string& version,
                          int64_t versionNum) override;
  void UpdateSmartTemperature(uint8_t address, uint32_t devIndex, uint32_t canIndex,
                              const std::string& temperature) override;
  void UpdateSmartListByAddress(uint8_t address, uint32_t devIndex, uint32_t canIndex) override;
  void TerminalHeard(uint8_t address, uint32_t devIndex, uint32_t canIndex) override;
  void ChannelStarted(int64_t channelID) override;
  void RecVersion(uint8_t address) override;
  void RecConfigUpdateResult(uint8_t address) override;
  // Configuration reports, console and module states (smart_config_data.h).
  void HandleFirstConfigData(uint8_t address, const events::SmartFirstFrameConfig& config) override;
  void HandleSencondConfigData(uint8_t address, const events::SmartSencondFrameConfig& config) override;
  void HandleModeIndexFeedBack(uint8_t address, uint8_t index) override;
  void HandleFeedBack(uint8_t address, const events::CenterConsoleModeStatus& status) override;
  void HandleSmartModeStateBack(uint8_t address, uint32_t devIndex, uint32_t canIndex,
                                const events::SmartModuleState& state) override;
  // Door readers (smart_door_card.h).
  void ReceiveDoorCard(uint8_t address, const std::string& card) override;
  // Service calls and bell presses (smart_service_call.h).
  void ReceiveCallValue(uint8_t address, const events::CallCommand& call) override;
  void ReceiveRccCallMsg(const events::RccCallCommand& cmd) override;
  // Bell-id reports (smart_rcc_call.h).
  void ReceiveRccCall(uint8_t address, const std::string& bellID, int64_t mode) override;
  // Clock-hasten reminders (smart_hasten_worker.h).
  std::string RecHastenClock(uint8_t address, uint8_t slot) override;
};

// Installs one WorkSink with events::SetSink.
void InstallWorkSink();

}  // namespace vdr::work
