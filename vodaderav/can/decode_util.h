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

// A decimal numeral with an optional sign, as strconv.Atoi reads it; 0 when it is none.
inline int64_t Atoi(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return 0;
  int64_t v = 0;
  for (size_t j = i; j < s.size(); ++j) {
    if (s[j] < '0' || s[j] > '9') return 0;
    v = v * 10 + (s[j] - '0');
  }
  return s[0] == '-' ? -v : v;
}

}  // namespace vdr::can
