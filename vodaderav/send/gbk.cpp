/*
 * Encodes texts to GBK bytes and fits them into fixed-width fields.
 */
#include "vodaderav/send/gbk.h"

#include "qellib/common/utils/utils.h"

namespace vdr::send {
namespace {

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

Bytes GbkWhole(std::string_view utf8, bool* ok) {
  auto [gbk, good] = utils::GBKEncoder(utf8);
  if (ok) *ok = good;
  return ToBytes(gbk);
}

Bytes GbkChars(std::string_view utf8, std::size_t chars) {
  return ToBytes(utils::GBKEncoderUseLen(utf8, static_cast<int64_t>(chars)).first);
}

// Walks whole characters from the start: three two-byte characters with a limit of 5 give 4.
std::size_t GbkFit(const Bytes& gbk, std::size_t limit) {
  std::size_t i = 0;
  while (i < gbk.size()) {
    std::size_t step = gbk[i] >= 0x81 ? 2 : 1;  // a GBK lead byte starts a two-byte character
    if (i + step > limit) break;
    i += step;
  }
  return i;
}

Bytes GbkField(std::string_view utf8, std::size_t chars, std::size_t width) {
  Bytes b = GbkChars(utf8, chars);
  // Cutting comes before padding, as resizing straight to width could split a two-byte character.
  b.resize(GbkFit(b, width));
  b.resize(width, 0);
  return b;
}

}  // namespace vdr::send
