// Byte access shared by the decoders.
#pragma once

#include <cstdint>
#include <string>

#include "vodaderav/can/frame.h"

namespace vdr::can {

// Byte i of the message, 0 past its end.
inline uint8_t At(const ReceiveDataFrame& f, size_t i) { return i < f.Data.size() ? f.Data[i] : 0; }
// Whether the message holds at least n bytes.
inline bool Holds(const ReceiveDataFrame& f, size_t n) { return f.Data.size() >= n; }
inline unsigned BE16(uint8_t hi, uint8_t lo) { return (unsigned{hi} << 8) | lo; }
inline unsigned LE16(uint8_t lo, uint8_t hi) { return (unsigned{hi} << 8) | lo; }

// Hexadecimal text of n bytes from `from` (bytes past the end are left out).
inline std::string HexText(const ReceiveDataFrame& f, size_t from, size_t n, bool upper) {
  static const char* lowerDigits = "0123456789abcdef";
  static const char* upperDigits = "0123456789ABCDEF";
  const char* d = upper ? upperDigits : lowerDigits;
  std::string out;
  for (size_t i = from; i < from + n && i < f.Data.size(); ++i) {
    out += d[f.Data[i] >> 4];
    out += d[f.Data[i] & 0xF];
  }
  return out;
}

}  // namespace vdr::can
