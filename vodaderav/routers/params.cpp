#include "vodaderav/routers/params.h"

#include <charconv>

#include "qellib/common/gofmt/gofmt.h"

namespace vdr::routers {

Result<int64_t> Atoi(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  bool neg = false;
  if (first != last && (*first == '+' || *first == '-')) {
    neg = *first == '-';
    ++first;
  }
  uint64_t mag = 0;
  auto [ptr, ec] = std::from_chars(first, last, mag);
  if (first == last || ptr != last || (ec != std::errc() && ec != std::errc::result_out_of_range))
    return Error(gofmt::Sprintf("strconv.Atoi: parsing %q: invalid syntax", text));
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (ec == std::errc::result_out_of_range || mag > limit)
    return Error(gofmt::Sprintf("strconv.Atoi: parsing %q: value out of range", text));
  return neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

Result<uint8_t> ParseAddress(const std::string& text) {
  auto n = Atoi(text);
  if (!n.ok()) return n.error();
  if (n.value() < 0 || n.value() > 255)
    return Error(gofmt::Sprintf("strconv.Atoi: parsing %q: value out of range", text));
  return static_cast<uint8_t>(n.value());
}

}  // namespace vdr::routers
