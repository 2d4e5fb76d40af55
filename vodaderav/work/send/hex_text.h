// Hexadecimal numbers in settings and operator texts (voice mask, colours, MAC parts).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vdr::send {

enum class HexError { kNone, kSyntax, kRange };

// The whole text as an unsigned hexadecimal number of at most 64 bits (no sign, no
// prefix). Empty text or a non-digit is kSyntax; more than 64 bits is kRange.
std::optional<uint64_t> ParseHexU64(std::string_view text, HexError* err = nullptr);

}  // namespace vdr::send
