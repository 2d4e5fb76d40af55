// Delivery of built messages to the CAN channels.
//
// A message goes either, as one item, into the send queue of every target channel (the
// channel's transmitter writes it with a pause after every frame), or straight to the
// adapter library / gateway server frame by frame with the frame pause after each frame.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qellib/tools/query/query.h"
#include "vci/records.h"
#include "qellib/common/concurrent/concurrent_map.h"
#include "vodaderav/send/frames.h"
#include "vodaderav/send/transmit_queue.h"

namespace vdr::send {

// One target channel.
struct TransmitDrive {
  uint32_t CanIndex = 0;  // channel index on the device
  uint32_t DevType = 0;   // 17: network gateway; anything else: adapter of the adapter library
  uint32_t DevIndex = 0;  // device index; a gateway's connection id
  // Decimal device type, device index and channel index joined: (4, 0, 1) → "401".
  std::string GetKey() const;
  bool IsGateway() const { return DevType == vci::kNetGatewayDevType; }
};

// The resolved target of one sender.
struct TransmitMode {
  uint8_t Address = 0;  // CAN identifier of every frame; 0 addresses all terminals
  bool IsNetCan = false;
  std::vector<TransmitDrive> CanInfo;  // at least one
};

// Channel key → send queue. The CAN channel creates the entry when it opens the channel;
// senders only look queues up, and a channel without a queue gets nothing.
using TransmitQueueMap = concurrent::ConcurrentMap<std::string, std::shared_ptr<TransmitQueue>>;
TransmitQueueMap& TransmitDataFrameMap();

// Direct writing through the adapter library binding.
class AdapterWriter {
 public:
  virtual ~AdapterWriter() = default;
  // The number of frames the library accepted; 0 is a failure.
  virtual uint32_t VciTransmit(uint32_t dev_type, uint32_t dev_index, uint32_t can_index, vci::VCI_CAN_OBJ* frames,
                               uint32_t count) = 0;
};

// Direct writing through the network gateway server.
class GatewayWriter {
 public:
  virtual ~GatewayWriter() = default;
  // 1 when a gateway connection with that id exists and took the frame, 0 otherwise.
  virtual int Transmit(int64_t conn_id, const vci::VCI_CAN_OBJ& frame) = 0;
  // Writes the frame to every connected gateway.
  virtual void Broadcast(const vci::VCI_CAN_OBJ& frame) = 0;
};

// The adapter writer starts as the process-wide adapter binding (vci::Ctl()); the gateway
// writer is installed by the gateway server at start-up. Tests install stand-ins; nullptr
// removes. Without a writer, a direct write counts as failed.
void SetAdapterWriter(std::shared_ptr<AdapterWriter> w);
void SetGatewayWriter(std::shared_ptr<GatewayWriter> w);
std::shared_ptr<AdapterWriter> GetAdapterWriter();
std::shared_ptr<GatewayWriter> GetGatewayWriter();

// The frame record written for one payload: the address, the adapter settings' frame
// format and type, 8 data bytes.
vci::VCI_CAN_OBJ BuildFrame(uint8_t address, const TransmitData& data);

// Largest total the short (one byte) and long (16-bit) length headers can carry.
inline constexpr std::size_t kShortFormMax = 0xFF;
inline constexpr std::size_t kLongFormMax = 0xFFFF;

// One single-frame command: queued as an item of one frame, or written directly.
void sendData(const TransmitMode& mode, const TransmitData& data);
// Long form: total length big-endian in bytes 1 and 2 of the first frame, then delivered.
void framesSend(const TransmitMode& mode, Frames frames, std::size_t total);
// Short form: total length in byte 1.
void framesSend1(const TransmitMode& mode, Frames frames, std::size_t total);
// Offers the same item to the queue of every channel of the mode, in order.
void postFramesToQueue(const TransmitMode& mode, const TransmitItem& item);
// Writes every frame directly, in order (firmware blocks, and everything with the queue off).
void framesBatchSend(const TransmitMode& mode, const Frames& frames);
// Writes one frame to every channel of the mode, then pauses the frame delay once.
void framesSingleSend(const TransmitMode& mode, const TransmitData& data);

}  // namespace vdr::send
