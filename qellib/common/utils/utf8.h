// UTF-8 stepping the way Go's utf8.DecodeRune does it: an invalid or truncated sequence
// is one byte long and reads as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vdr::utils::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
  char32_t value;
  std::size_t size;  // bytes taken, at least 1 while text remains
};

Rune Decode(std::string_view s, std::size_t pos);
void Append(std::string& out, char32_t r);

}  // namespace vdr::utils::utf8
