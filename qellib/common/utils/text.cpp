/*
 * Small helpers for colour texts, separated lists, rounding and numerals, with no state kept
 * between calls. Where single characters matter, the code steps with utf8::Decode, which moves on
 * by at least one byte, so the loops end on invalid input too.
 */
#include <cmath>

#include "qellib/common/strconv/strconv.h"
#include "qellib/common/utils/utf8.h"
#include "qellib/common/utils/utils.h"

namespace vdr::utils {

namespace {

std::string_view Part(std::string_view s, std::size_t from, std::size_t len) {
  // substr throws when the start lies past the end; an empty part lets a short colour text such as
  // "FF" read as 255, 0, 0.
  if (from >= s.size()) return {};
  return s.substr(from, len);
}

}  // namespace

RGB ColorHex::HEX2RGB() const {
  std::string_view s = Str;
  // Each part as Go's strconv.ParseInt(part, 16, 32) with the error ignored: bad syntax
  // gives 0, an out-of-range part the nearest 32-bit bound.
  auto part = [&](std::size_t from, std::size_t len) { return strconv::ParseInt(Part(s, from, len), 16, 32).value; };
  return {part(0, 2), part(2, 2), part(4, std::string_view::npos)};
}

bool CheckHaveSubString(std::string_view source, std::string_view item, std::string_view delimiter) {
  if (source.empty()) return false;
  if (delimiter.empty()) {
    for (std::size_t pos = 0; pos < source.size();) {
      std::size_t n = utf8::Decode(source, pos).size;
      if (source.substr(pos, n) == item) return true;
      pos += n;
    }
    return false;
  }
  std::size_t start = 0;
  while (true) {
    std::size_t at = source.find(delimiter, start);
    // The piece after the last delimiter is tested before the loop gives up, so "a,b," also holds
    // an empty piece.
    std::string_view piece = source.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (piece == item) return true;
    if (at == std::string_view::npos) return false;
    start = at + delimiter.size();
  }
}

double CalcOddment(int mode, double value) {
  switch (mode) {
    case 1: return std::floor(value);
    case 2: return std::ceil(value);
    case 3: return std::floor(value + 0.5);
    // Halves go upwards for negative values too: 2.5 gives 3 and -2.5 gives -2.
    case 4: return std::trunc(value);
    default: return value;
  }
}

std::string NumberToChinese(std::string_view text) {
  static const char* const kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  std::string out;
  // Each numeral and U+FFFD take three bytes, so three per input byte is the most that can be
  // needed.
  out.reserve(text.size() * 3);
  for (std::size_t pos = 0; pos < text.size();) {
    utf8::Rune r = utf8::Decode(text, pos);
    // A size of 1 marks an invalid byte; a genuine U+FFFD in the text has size 3 and is copied
    // unchanged.
    if (r.value >= '0' && r.value <= '9') out += kDigits[r.value - '0'];
    else if (r.value == utf8::kRuneError && r.size == 1) utf8::Append(out, utf8::kRuneError);
    else out.append(text.substr(pos, r.size));
    pos += r.size;
  }
  return out;
}

}  // namespace vdr::utils
