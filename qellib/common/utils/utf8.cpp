/*
 * Decodes, encodes and counts UTF-8 one character at a time. Count and Last advance by the size
 * Decode returns, so all three agree on what one character is, even in broken text. Decode reads
 * its first byte unchecked and so needs pos below s.size(), which the loops here ensure.
 */
#include "qellib/common/utils/utf8.h"

namespace vdr::utils::utf8 {

Rune Decode(std::string_view s, std::size_t pos) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
  std::size_t left = s.size() - pos;
  unsigned char c0 = at(0);
  if (c0 < 0x80) return {c0, 1};
  // The bound is tested before the byte is read, so a sequence cut off at the end is never read
  // past it.
  auto cont = [&](std::size_t k) { return k < left && (at(k) & 0xC0) == 0x80; };
  // C0 and C1 could only begin overlong forms of ASCII, so they fall through to the error at the
  // end. C3 A9 gives 3 << 6 | 0x29 = U+00E9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return {kRuneError, 1};
    return {static_cast<char32_t>((c0 & 0x1F) << 6 | (at(1) & 0x3F)), 2};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return {kRuneError, 1};
    char32_t r = (c0 & 0x0F) << 12 | (at(1) & 0x3F) << 6 | (at(2) & 0x3F);
    // Refuses values that fit in fewer bytes, such as E0 80 80, and the surrogate range.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
    return {r, 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return {kRuneError, 1};
    char32_t r = (c0 & 0x07) << 18 | (at(1) & 0x3F) << 12 | (at(2) & 0x3F) << 6 | (at(3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return {kRuneError, 1};
    return {r, 4};
  }
  return {kRuneError, 1};
}

void Append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    // U+96F6 becomes E9 9B B6: the top four bits, then six and six.
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::size_t Count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); pos += Decode(s, pos).size) ++n;
  return n;
}

std::string_view Last(std::string_view s, std::size_t n) {
  const std::size_t total = Count(s);
  // Returning here also keeps total - n from wrapping around in unsigned arithmetic.
  if (total <= n) return s;
  std::size_t pos = 0;
  for (std::size_t skip = total - n; skip > 0; --skip) pos += Decode(s, pos).size;
  return s.substr(pos);
}

}  // namespace vdr::utils::utf8
