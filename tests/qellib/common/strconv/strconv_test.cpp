// Whole-text integers with Go's values and error texts.
#include "qellib/common/strconv/strconv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace vdr::strconv {
namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

// One call with its full outcome. The value counts on failure too: a syntax error gives 0, a range
// error the nearest limit of the given width.
struct SignedCase {
  const char* in;
  int base;
  int bits;
  int64_t value;
  const char* error;  // "" when the text reads
};

TEST(Strconv, ParseIntValuesAndTexts) {
  // With 32 bits, hex 80000000 is one above the highest value and is cut to 7fffffff, while
  // -80000000 just fits. Which error is reported depends on what the parse meets first: FFFFFFFF
  // still fits 32 unsigned bits, so the x after it is a syntax error, but the ninth digit of
  // 1FFFFFFFF overflows before its x is reached.
  const SignedCase cases[] = {
      {"42", 10, 64, 42, ""},
      {"-42", 10, 64, -42, ""},
      {"+7", 10, 64, 7, ""},
      {"", 10, 64, 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"+", 10, 64, 0, "strconv.ParseInt: parsing \"+\": invalid syntax"},
      {"+-5", 10, 64, 0, "strconv.ParseInt: parsing \"+-5\": invalid syntax"},
      {" 1", 10, 64, 0, "strconv.ParseInt: parsing \" 1\": invalid syntax"},
      {"1_000", 10, 64, 0, "strconv.ParseInt: parsing \"1_000\": invalid syntax"},
      {"0x10", 16, 64, 0, "strconv.ParseInt: parsing \"0x10\": invalid syntax"},
      {"9223372036854775807", 10, 64, kMax64, ""},
      {"-9223372036854775808", 10, 64, kMin64, ""},
      {"9223372036854775808", 10, 64, kMax64, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 10, 64, kMin64, "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
      // The digit that overflows ends the parse, whatever follows it.
      {"99999999999999999999x", 10, 64, kMax64, "strconv.ParseInt: parsing \"99999999999999999999x\": value out of range"},
      {"7fffffff", 16, 32, 0x7fffffff, ""},
      {"-80000000", 16, 32, -0x80000000LL, ""},
      {"80000000", 16, 32, 0x7fffffff, "strconv.ParseInt: parsing \"80000000\": value out of range"},
      {"-1FFFFFFFFx", 16, 32, -0x80000000LL, "strconv.ParseInt: parsing \"-1FFFFFFFFx\": value out of range"},
      {"FFFFFFFFx", 16, 32, 0, "strconv.ParseInt: parsing \"FFFFFFFFx\": invalid syntax"},
      {"aB", 16, 0, 0xab, ""},
      {"g", 16, 64, 0, "strconv.ParseInt: parsing \"g\": invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto p = ParseInt(c.in, c.base, c.bits);
    EXPECT_EQ(p.value, c.value);
    EXPECT_EQ(p.error, c.error);
    // ok() and the error text must agree, so callers may test either one.
    EXPECT_EQ(p.ok(), std::string(c.error).empty());
  }
}

TEST(Strconv, ParseUintTakesNoSign) {
  struct Case {
    const char* in;
    int bits;
    uint64_t value;
    Fault fault;
  };
  // Hex 10000000000000000 is 2^64, one more than 64 bits hold, and hex 100 is 256, one more than 8
  // bits hold; both give the highest value of their width. A sign is a syntax error here, even a
  // plus.
  const Case cases[] = {
      {"FFFFFFFFFFFFFFFF", 64, std::numeric_limits<uint64_t>::max(), Fault::kNone},
      {"10000000000000000", 64, std::numeric_limits<uint64_t>::max(), Fault::kRange},
      {"ff", 8, 255, Fault::kNone},
      {"100", 8, 255, Fault::kRange},
      {"-1", 64, 0, Fault::kSyntax},
      {"+1", 64, 0, Fault::kSyntax},
      {"", 64, 0, Fault::kSyntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto p = ParseUint(c.in, 16, c.bits);
    EXPECT_EQ(p.value, c.value);
    EXPECT_EQ(p.fault, c.fault);
  }
  // The table compares only the fault, so the texts are checked here, including the function name
  // they begin with.
  EXPECT_EQ(ParseUint("-1", 16, 64).error, "strconv.ParseUint: parsing \"-1\": invalid syntax");
  EXPECT_EQ(ParseUint("100", 16, 8).error, "strconv.ParseUint: parsing \"100\": value out of range");
}

TEST(Strconv, AtoiNamesItselfAndQuotesLikeGo) {
  EXPECT_EQ(Atoi("-12").value, -12);
  EXPECT_EQ(Atoi("x").error, "strconv.Atoi: parsing \"x\": invalid syntax");
  EXPECT_EQ(Atoi("99999999999999999999").error,
            "strconv.Atoi: parsing \"99999999999999999999\": value out of range");
  // The value is still set when the range error is reported, so a caller that ignores the error
  // gets the limit, not 0.
  EXPECT_EQ(Atoi("99999999999999999999").value, kMax64);
  // The quote inside the input is escaped in the message, so the quoted part still ends where the
  // input does. Printable text beyond ASCII, as in the next check, stays as it is.
  EXPECT_EQ(Atoi("a\"b").error, "strconv.Atoi: parsing \"a\\\"b\": invalid syntax");
  EXPECT_EQ(Atoi("房").error, "strconv.Atoi: parsing \"房\": invalid syntax");
  // ErrorText parses nothing: it builds the message from the name, the input and the fault it is
  // given, and kNone gives no message whatever the input.
  EXPECT_EQ(ErrorText("ParseInt", "zz", Fault::kRange), "strconv.ParseInt: parsing \"zz\": value out of range");
  EXPECT_EQ(ErrorText("ParseInt", "zz", Fault::kNone), "");
}

}  // namespace
}  // namespace vdr::strconv
