/*
 * Masks by byte offset: the name is cut at UTF-8 character borders, the telephone byte by byte.
 */
#include "vodaderav/work/helpers/personal_mask.h"

#include <algorithm>

namespace vdr::work {
namespace {

// Length in bytes of the UTF-8 character that starts at s[i].
size_t CharLength(const std::string& s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A character cut off by the end of the string is clamped, so the offsets in MaskName never pass
  // the end.
  return std::min(n, s.size() - i);
}

}  // namespace

std::string MaskName(const std::string& name) {
  if (name.empty()) return name;
  const size_t first = CharLength(name, 0);
  if (first >= name.size()) return name;
  const size_t second = CharLength(name, first);
  return name.substr(0, first) + "\u2605" + name.substr(first + second);
}

std::string MaskTelephone(const std::string& telephone) {
  if (telephone.size() <= 7) return telephone;
  std::string out = telephone;
  // At least 8 bytes remain here, so the unsigned subtraction can't wrap; 11 digits star indexes 3
  // to 6.
  for (size_t i = 3; i < out.size() - 4; ++i)
    if (out[i] >= '0' && out[i] <= '9') out[i] = '*';
  return out;
}

}  // namespace vdr::work
