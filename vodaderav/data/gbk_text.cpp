/*
 * Converts UTF-8 text to GBK with iconv, giving either the whole result or an empty string.
 * GbkPrefix cuts the text by characters first and converts only that piece, so an unencodable
 * character after the cut does not matter.
 */
#include "vodaderav/data/gbk_text.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace vdr::data {
namespace {

bool Encode(std::string_view in, std::string& out) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // GBK needs at most two bytes per character, so twice the input size is enough.
  std::vector<char> buf(in.size() * 2 + 8);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = buf.data();
  size_t dst_left = buf.size();
  const size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || src_left != 0) return false;
  out.assign(buf.data(), buf.size() - dst_left);
  return true;
}

// Byte length of the first `chars` UTF-8 characters.
size_t PrefixBytes(std::string_view s, size_t chars) {
  size_t i = 0;
  while (i < s.size() && chars > 0) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i += len;
    --chars;
  }
  // A last character cut short can push i past the end.
  return i < s.size() ? i : s.size();
}

}  // namespace

std::string GbkWhole(std::string_view utf8) {
  std::string out;
  return Encode(utf8, out) ? out : std::string();
}

std::string GbkPrefix(std::string_view utf8, size_t chars) { return GbkWhole(utf8.substr(0, PrefixBytes(utf8, chars))); }

}  // namespace vdr::data
