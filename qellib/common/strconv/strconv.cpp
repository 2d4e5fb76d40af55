/*
 * Turns a whole text into an integer in two steps: sign and digits first yield a value and a
 * fault, then the error text for that fault is attached. Signed numbers share the unsigned digit
 * reader, which sets the order of range and syntax faults for both.
 */
#include "qellib/common/strconv/strconv.h"

#include <charconv>
#include <limits>

#include "qellib/common/gofmt/gofmt.h"

namespace vdr::strconv {
namespace {

int Bits(int bitSize) { return bitSize <= 0 || bitSize > 64 ? 64 : bitSize; }

// 64 bits is a case of its own because shifting a 64-bit value by 64 is undefined; 8 bits give 256
// - 1 = 255.
uint64_t MaxOf(int bits) {
  return bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
}

// The digits alone, without the error text. Go stops at the first digit that overflows,
// so an overflow is a range error even when a bad character follows it.
Parsed<uint64_t> Digits(std::string_view s, int base, int bits) {
  const uint64_t max = MaxOf(bits);
  if (s.empty()) return {0, Fault::kSyntax, {}};
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Tested before the trailing characters: with 8 bits "300x" reads 300, exceeds 255 and is a
  // range fault, while "200x" goes on to be a syntax fault.
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && v > max)) return {max, Fault::kRange, {}};
  if (ec != std::errc() || end != s.data() + s.size()) return {0, Fault::kSyntax, {}};
  return {v, Fault::kNone, {}};
}

Parsed<int64_t> Signed(std::string_view s, int base, int bits) {
  std::string_view digits = s;
  const bool neg = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (neg || digits.front() == '+')) digits.remove_prefix(1);
  const auto u = Digits(digits, base, bits);
  if (u.fault == Fault::kSyntax) return {0, Fault::kSyntax, {}};
  // The negative side reaches one further: with 8 bits the cutoff is 128, so "128" gives 127 and a
  // range fault, "-128" passes and "-129" gives -128.
  const uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (!neg && (u.fault == Fault::kRange || u.value >= cutoff))
    return {static_cast<int64_t>(cutoff - 1), Fault::kRange, {}};
  if (neg && (u.fault == Fault::kRange || u.value > cutoff))
    return {static_cast<int64_t>(0 - cutoff), Fault::kRange, {}};
  return {neg ? static_cast<int64_t>(0 - u.value) : static_cast<int64_t>(u.value), Fault::kNone, {}};
}

template <class T>
Parsed<T> Named(Parsed<T> p, std::string_view func, std::string_view s) {
  p.error = ErrorText(func, s, p.fault);
  return p;
}

}  // namespace

std::string ErrorText(std::string_view func, std::string_view s, Fault fault) {
  if (fault == Fault::kNone) return {};
  return gofmt::Sprintf("strconv.%s: parsing %s: %s", std::string(func), gofmt::Quote(s),
                        fault == Fault::kRange ? "value out of range" : "invalid syntax");
}

Parsed<uint64_t> ParseUint(std::string_view s, int base, int bitSize) {
  return Named(Digits(s, base, Bits(bitSize)), "ParseUint", s);
}

Parsed<int64_t> ParseInt(std::string_view s, int base, int bitSize) {
  return Named(Signed(s, base, Bits(bitSize)), "ParseInt", s);
}

Parsed<int64_t> Atoi(std::string_view s) { return Named(Signed(s, 10, 64), "Atoi", s); }

}  // namespace vdr::strconv
