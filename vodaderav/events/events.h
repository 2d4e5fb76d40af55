// The entry points of the terminal event dispatch that the inbound decoding calls, one per
// decoded terminal message, plus the busy gate and the operator line.
//
// Every call goes to the installed Sink. The event dispatch installs its handlers with
// SetSink at start-up; tests install a recording sink. The default sink answers nothing:
// it writes the operator lines (PublishAndPrintLog as an Info line, the presence line of
// ReceiveHumanCheck), reports "not busy" and an empty hasten answer, and drops every other
// event.
//
// Each handler runs in the caller's task, under the key lock of the sending terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vodaderav/data/smart_state.h"
#include "vodaderav/data/local/snapshot.h"
#include "vodaderav/events/records.h"

namespace vdr::events {

using local::SmartFirstFrameConfig;
using local::SmartSencondFrameConfig;
using data::SmartModuleState;
using local::TouchSmartRoomStateLamp;

class Sink {
 public:
  virtual ~Sink() = default;

  // --- gate, timing, operator line --------------------------------------------------------
  // (reason, busy) for the terminals at these addresses.
  virtual std::pair<std::string, bool> DetectionRec(const std::vector<int64_t>& keys);
  // Logs a non-empty text at Info and publishes {"type","content"} on kUsbCanMsgTopic
  // through the local-topic seam (local_topic.h).
  virtual void PublishAndPrintLog(int type, const std::string& text);

  // --- presence ---------------------------------------------------------------------------
  // Every message that reaches the inbound handler, before it is decoded: the terminal at
  // `address` was heard on the channel of `devIndex` and `canIndex`.
  virtual void TerminalHeard(uint8_t /*address*/, uint32_t /*devIndex*/, uint32_t /*canIndex*/) {}
  // A channel's loops have started (a gateway that connected or reconnected; the USB
  // channels at start-up), its queues ready for messages; called on the channel's receive
  // loop, under no terminal's lock.
  virtual void ChannelStarted(int64_t /*channelID*/) {}

  // --- decoded terminal messages ----------------------------------------------------------
  virtual void ReceiveCardID(uint8_t /*address*/, const std::string& /*card*/) {}
  virtual void ReceiveReminderBoxValue(uint8_t /*address*/, uint8_t /*key*/) {}
  virtual void ReceiveSurfaceCode(uint8_t /*address*/, uint8_t /*code*/) {}
  virtual void ReceiveCallValue(uint8_t /*address*/, const CallCommand& /*call*/) {}
  virtual void UpdateSerialNumber(uint8_t /*address*/, uint32_t /*devIndex*/, uint32_t /*canIndex*/,
                                  const std::string& /*serial*/) {}
  virtual void UpdateSmartVersion(uint8_t /*address*/, uint32_t /*devIndex*/, uint32_t /*canIndex*/,
                                  const std::string& /*version*/, int64_t /*versionNum*/) {}
  virtual void UpdateSmartTemperature(uint8_t /*address*/, uint32_t /*devIndex*/, uint32_t /*canIndex*/,
                                      const std::string& /*temperature*/) {}
  virtual void UpdateSmartListByAddress(uint8_t /*address*/, uint32_t /*devIndex*/, uint32_t /*canIndex*/) {}
  virtual void RecVersion(uint8_t /*address*/) {}
  // The answer text for the operator line; empty when the slot holds no reminder.
  virtual std::string RecHastenClock(uint8_t /*address*/, uint8_t /*slot*/) { return {}; }
  virtual void HandleFeedBack(uint8_t /*address*/, const CenterConsoleModeStatus& /*status*/) {}
  virtual void HandleModeIndexFeedBack(uint8_t /*address*/, uint8_t /*index*/) {}
  virtual void ReceiveRccCall(uint8_t /*address*/, const std::string& /*bellID*/, int64_t /*mode*/) {}
  virtual void ReceiveRccCallMsg(const RccCallCommand& /*cmd*/) {}
  virtual void RecConfigUpdateResult(uint8_t /*address*/) {}
  virtual void HandleFirstConfigData(uint8_t /*address*/, const SmartFirstFrameConfig& /*config*/) {}
  virtual void HandleSencondConfigData(uint8_t /*address*/, const SmartSencondFrameConfig& /*config*/) {}
  virtual void ReceiveDoorCard(uint8_t /*address*/, const std::string& /*card*/) {}
  virtual void HandleSmartModeStateBack(uint8_t /*address*/, uint32_t /*devIndex*/, uint32_t /*canIndex*/,
                                        const SmartModuleState& /*state*/) {}
  virtual void ReceiveCmd(const InboundCommand& /*cmd*/) {}
  // Sensor 0 or 1; writes "[设备:%d] 人体感应:%d  检测到:%s" as an operator line.
  virtual void ReceiveHumanCheck(int sensor, uint8_t address, uint8_t presence);
};

// Installs the sink (nullptr restores the default one). Safe while events are delivered;
// a call already running finishes on the sink it started with.
void SetSink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> GetSink();

// The entry points, forwarded to the installed sink.
std::pair<std::string, bool> DetectionRec(const std::vector<int64_t>& keys);
void PublishAndPrintLog(int type, const std::string& text);
void TerminalHeard(uint8_t address, uint32_t devIndex, uint32_t canIndex);
void ChannelStarted(int64_t channelID);
void ReceiveCardID(uint8_t address, const std::string& card);
void ReceiveReminderBoxValue(uint8_t address, uint8_t key);
void ReceiveSurfaceCode(uint8_t address, uint8_t code);
void ReceiveCallValue(uint8_t address, const CallCommand& call);
void UpdateSerialNumber(uint8_t address, uint32_t devIndex, uint32_t canIndex, const std::string& serial);
void UpdateSmartVersion(uint8_t address, uint32_t devIndex, uint32_t canIndex, const std::string& version,
                        int64_t versionNum);
void UpdateSmartTemperature(uint8_t address, uint32_t devIndex, uint32_t canIndex, const std::string& temperature);
void UpdateSmartListByAddress(uint8_t address, uint32_t devIndex, uint32_t canIndex);
void RecVersion(uint8_t address);
std::string RecHastenClock(uint8_t address, uint8_t slot);
void HandleFeedBack(uint8_t address, const CenterConsoleModeStatus& status);
void HandleModeIndexFeedBack(uint8_t address, uint8_t index);
void ReceiveRccCall(uint8_t address, const std::string& bellID, int64_t mode);
void ReceiveRccCallMsg(const RccCallCommand& cmd);
void RecConfigUpdateResult(uint8_t address);
void HandleFirstConfigData(uint8_t address, const SmartFirstFrameConfig& config);
void HandleSencondConfigData(uint8_t address, const SmartSencondFrameConfig& config);
void ReceiveDoorCard(uint8_t address, const std::string& card);
void HandleSmartModeStateBack(uint8_t address, uint32_t devIndex, uint32_t canIndex, const SmartModuleState& state);
void ReceiveCmd(const InboundCommand& cmd);
void ReceiveHumanCheck(int sensor, uint8_t address, uint8_t presence);

}  // namespace vdr::events
