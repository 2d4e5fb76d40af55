/*
 * Parses strict hexadecimal text in one pass, four bits per digit, and reports failure through an
 * empty optional plus an optional error code.
 */
#include "vodaderav/work/send/hex_text.h"

namespace vdr::send {

std::optional<uint64_t> ParseHexU64(std::string_view text, HexError* err) {
  auto fail = [&](HexError e) -> std::optional<uint64_t> {
    if (err) *err = e;
    return std::nullopt;
  };
  if (text.empty()) return fail(HexError::kSyntax);
  uint64_t v = 0;
  bool range = false;
  for (char c : text) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return fail(HexError::kSyntax);
    // Tested before the shift: a value above 2^60-1 would lose its top bits. Leading zeros never
    // trip it.
    if (v > (UINT64_MAX >> 4)) range = true;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  // Reported only after the loop, so a bad digit after an overflow still gives kSyntax.
  if (range) return fail(HexError::kRange);
  if (err) *err = HexError::kNone;
  return v;
}

}  // namespace vdr::send
