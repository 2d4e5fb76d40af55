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

// The number of characters (code points) of s, an invalid byte counting as one: what a
// length "in characters" measures.
std::size_t Count(std::string_view s);
// The last n characters of s; the whole of s when it has no more.
std::string_view Last(std::string_view s, std::size_t n);

}  // namespace vdr::utils::utf8
