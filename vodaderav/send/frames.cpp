/*
 * Cuts a message's bytes into 8-byte frames and converts hexadecimal text to bytes and back. Bytes
 * pass through framesItemAdd, which works on a position, a partial frame and a list of full frames
 * owned by the caller; the three belong together for the whole message, and MessageBuilder holds
 * one such set. Finish comes last, because a partial frame is not in the list until then. The text
 * readers rest on ParseHexPair and differ in how they treat a bad pair: replace it, refuse the
 * text or skip it.
 */
#include "vodaderav/send/frames.h"

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/strconv/strconv.h"

namespace vdr::send {
namespace {

// Entry i is the CRC of the single byte i after eight shifts, worked out at compile time; entry 1
// comes to 0xC0C1.
constexpr std::array<uint16_t, 256> BuildMbTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    t[i] = crc;
  }
  return t;
}

constexpr std::array<uint16_t, 256> MbTable = BuildMbTable();

}  // namespace

// Between calls pos stays within 0 to 7. Clearing data after a push is what makes the unused tail
// of a short last frame zero.
void framesItemAdd(uint8_t b, int& pos, TransmitData& data, Frames& frames) {
  data[static_cast<std::size_t>(pos)] = b;
  if (pos == 7) {
    frames.push_back(data);
    data.fill(0);
    pos = 0;
  } else {
    ++pos;
  }
}

void framesAddWithOutEnd(std::span<const uint8_t> bytes, int& pos, TransmitData& data, Frames& frames) {
  for (uint8_t b : bytes) framesItemAdd(b, pos, data, frames);
}

void framesAdd(std::span<const uint8_t> bytes, int& pos, TransmitData& data, Frames& frames) {
  framesAddWithOutEnd(bytes, pos, data, frames);
  framesItemAdd(kTerminator, pos, data, frames);
}

// The CRC covers the bytes as they stand now, so a length field must hold its final value before
// this call.
void framesAddCRC16(int& pos, TransmitData& data, Frames& frames) {
  Bytes all;
  all.reserve(frames.size() * 8 + static_cast<std::size_t>(pos));
  for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
  all.insert(all.end(), data.begin(), data.begin() + pos);
  uint16_t crc = checkSumCRC16(all);
  framesItemAdd(static_cast<uint8_t>(crc >> 8), pos, data, frames);
  framesItemAdd(static_cast<uint8_t>(crc), pos, data, frames);
}

uint16_t checkSumCRC16(std::span<const uint8_t> bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) crc = static_cast<uint16_t>((crc >> 8) ^ MbTable[(crc ^ b) & 0xFF]);
  return crc;
}

// The total is read before the partial frame is pushed, since Written would then count its fill:
// 13 bytes give total 13 in 2 frames, while 16 bytes add no empty frame.
MessageBuilder::Message MessageBuilder::Finish() {
  Message m;
  m.total = Written();
  if (pos_ > 0) {
    frames_.push_back(data_);
    data_.fill(0);
    pos_ = 0;
  }
  m.frames = std::move(frames_);
  frames_.clear();
  return m;
}

bool ParseHexPair(std::string_view pair, uint8_t& out) {
  if (pair.size() != 2) return false;
  const auto v = strconv::ParseUint(pair, 16, 8);
  if (!v.ok()) return false;
  out = static_cast<uint8_t>(v.value);
  return true;
}

// The bounds test matters because substr throws when it starts past the end. "12A" read into three
// bytes gives 12, fallback, fallback.
void ReadHexPairs(std::string_view text, std::span<uint8_t> out, uint8_t fallback) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string_view pair = i * 2 < text.size() ? text.substr(i * 2, 2) : std::string_view{};
    if (!ParseHexPair(pair, out[i])) out[i] = fallback;
  }
}

std::optional<std::array<uint8_t, 3>> BellIdBytes(std::string_view id) {
  if (id.size() != 6) return std::nullopt;
  std::array<uint8_t, 3> out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!ParseHexPair(id.substr(i * 2, 2), out[i])) return std::nullopt;
  return out;
}

// "123" is padded to "FFF123" and gives FF F1 23; a longer text keeps its first six bytes.
std::array<uint8_t, 3> transStrValue(std::string_view text) {
  if (text == "男") return {0x00, 0xFF, 0xFF};
  if (text == "女") return {0x01, 0xFF, 0xFF};
  if (text == "随意") return {0x02, 0xFF, 0xFF};
  std::array<uint8_t, 3> out{0xFF, 0xFF, 0xFF};
  if (text.empty()) return out;
  if (text.size() > 6) text = text.substr(0, 6);
  std::string nibbles(6 - text.size(), 'F');
  nibbles.append(text);
  ReadHexPairs(nibbles, out, 0xFF);  // a pair that does not read stays FF
  return out;
}

std::vector<std::string> framesHexShow(const TransmitData& data) {
  std::vector<std::string> out;
  out.reserve(data.size());
  for (uint8_t b : data) out.push_back(gofmt::Sprintf("%02X", b));
  return out;
}

std::string HexList(const TransmitData& data) { return gofmt::Sprintf("%v", framesHexShow(data)); }

Frames ParseRawFrames(std::string_view text) {
  Bytes bytes;
  std::size_t start = 0;
  // Doubled blanks yield empty pieces, which ParseHexPair refuses.
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    uint8_t b;
    if (ParseHexPair(text.substr(start, end - start), b)) bytes.push_back(b);
    start = end + 1;
  }
  MessageBuilder m;
  m.Raw(bytes);
  return m.Finish().frames;
}

}  // namespace vdr::send
