// Inbound reassembly: CAN frames from one channel become complete terminal messages.
//
// The header rule: a message whose command (byte 0) is 0x20 or below carries its total
// length big-endian in bytes 1 and 2, any other command in byte 1; single-frame messages
// follow the same rule. The frame count is the length divided by 8 rounded up (1 for
// length 0); a message of more than 30 frames is dropped. Frames carry no sequence
// numbers: a frame from an address with a message under way is its next frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qellib/common/clock/clock.h"
#include "vci/records.h"

namespace vdr::can {

inline constexpr int kMaxMessageFrames = 30;
// A partial message whose last frame is older than this is dropped.
inline constexpr auto kPartialExpiry = std::chrono::seconds(1);

// One complete inbound message.
struct ReceiveDataFrame {
  uint8_t Address = 0;        // the sending terminal: the frames' identifier
  std::vector<uint8_t> Data;  // 8 bytes per frame, header included
  int EffectiveCount = 0;     // declared length
  int TotalFrameCount = 0;
  uint32_t DevIndex = 0;  // receiving channel
  uint32_t CanIndex = 0;
};

// The declared length of a message from its first frame's bytes.
int DeclaredLength(const uint8_t (&data)[8]);
// Frames a declared length spans.
int FrameCount(int length);

// The messages under way on one channel, one per address. Used by one receive loop only.
class Reassembler {
 public:
  Reassembler(uint32_t devIndex, uint32_t canIndex) : devIndex_(devIndex), canIndex_(canIndex) {}

  // Drops every partial whose last frame came more than 1 s (strictly) before `now`.
  void Sweep(clock::TimePoint now);
  // Adds one frame; a message it completes is returned. Remote frames are skipped; every
  // frame contributes its 8 data bytes whatever its DataLen.
  std::optional<ReceiveDataFrame> Feed(const vci::VCI_CAN_OBJ& frame, clock::TimePoint now);
  // Drops the message under way from `address`, if any: a frame of it was lost.
  void Drop(uint8_t address);
  // Messages under way.
  int Pending() const;

 private:
  struct Partial {
    std::vector<uint8_t> Data;
    int TotalFrameCount = 0;
    int CurFrameCount = 0;
    int EffectiveCount = 0;
    clock::TimePoint LastReceiveTime;
  };
  ReceiveDataFrame Complete(uint8_t address, std::vector<uint8_t> data, int length, int frames) const;

  uint32_t devIndex_, canIndex_;
  std::array<std::optional<Partial>, 256> partials_;
  int pending_ = 0;
};

}  // namespace vdr::can
