// Outbound message layout: 8-byte frames, frame builders, CRC-16 and the packed code.
//
// A message is a run of bytes cut into consecutive 8-byte frames. Byte 0 is the command,
// then the total length (one byte in the short form, 16 bits big-endian in the long form),
// then the payload; the bytes left over in the last frame are 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vdr::send {

// One frame payload, always 8 bytes.
using TransmitData = std::array<uint8_t, 8>;
using Frames = std::vector<TransmitData>;
using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kTerminator = 0xFF;

// Writes one byte at `pos`; a full frame is appended to `frames` and a fresh one begun.
void framesItemAdd(uint8_t b, int& pos, TransmitData& data, Frames& frames);
// Adds every byte.
void framesAddWithOutEnd(std::span<const uint8_t> bytes, int& pos, TransmitData& data, Frames& frames);
// Adds every byte, then the terminator 0xFF.
void framesAdd(std::span<const uint8_t> bytes, int& pos, TransmitData& data, Frames& frames);
// Adds the CRC-16 of everything written so far, high byte first.
void framesAddCRC16(int& pos, TransmitData& data, Frames& frames);

// CRC-16/MODBUS (init 0xFFFF, reflected polynomial 0xA001, no final xor), table driven.
uint16_t checkSumCRC16(std::span<const uint8_t> bytes);

// Collects one message's bytes into frames; the free functions above do the work.
class MessageBuilder {
 public:
  MessageBuilder& Byte(uint8_t b) {
    framesItemAdd(b, pos_, data_, frames_);
    return *this;
  }
  MessageBuilder& Raw(std::span<const uint8_t> bytes) {
    framesAddWithOutEnd(bytes, pos_, data_, frames_);
    return *this;
  }
  // The bytes, then 0xFF.
  MessageBuilder& Terminated(std::span<const uint8_t> bytes) {
    framesAdd(bytes, pos_, data_, frames_);
    return *this;
  }
  MessageBuilder& BE16(unsigned v) {
    Byte(static_cast<uint8_t>(v >> 8));
    return Byte(static_cast<uint8_t>(v));
  }
  MessageBuilder& CRC16() {
    framesAddCRC16(pos_, data_, frames_);
    return *this;
  }
  // Bytes written so far, header included, zero fill excluded.
  std::size_t Written() const { return frames_.size() * 8 + static_cast<std::size_t>(pos_); }

  struct Message {
    Frames frames;
    std::size_t total = 0;  // bytes written
  };
  // Appends the partly filled last frame (if any) and hands the message over.
  Message Finish();

 private:
  int pos_ = 0;
  TransmitData data_{};
  Frames frames_;
};

// Worker and wristband numbers as three bytes: "男"/"女"/"随意" → 00/01/02 FF FF, "" → FF FF FF,
// otherwise up to six hexadecimal digits right-aligned and padded on the left with F.
std::array<uint8_t, 3> transStrValue(std::string_view text);

// The eight bytes as two upper-case hexadecimal digits each.
std::vector<std::string> framesHexShow(const TransmitData& data);
// "[AB 08 ...]": how a frame prints in the log lines.
std::string HexList(const TransmitData& data);

// Operator text of blank-separated hexadecimal pairs → frames. Pieces that are not exactly
// two hexadecimal digits are skipped; the last frame is zero-filled.
Frames ParseRawFrames(std::string_view text);

// Reads exactly two hexadecimal digits.
bool ParseHexPair(std::string_view pair, uint8_t& out);
// The first 2 × out.size() characters of `text` as hexadecimal pairs, one byte each; a pair
// that does not read (or is cut short by the end of the text) gives `fallback`.
void ReadHexPairs(std::string_view text, std::span<uint8_t> out, uint8_t fallback);

// A call-bell id of six hexadecimal characters ("12AB3C") as the three bytes a bind
// carries (12 AB 3C). Empty for a text that is not six characters long or holds a pair
// that is not hexadecimal: such an id names no bell and is not bound (reading the pair as
// 0 would bind another bell's id).
std::optional<std::array<uint8_t, 3>> BellIdBytes(std::string_view id);

}  // namespace vdr::send
