// The one number parser: whole-text integers read the way Go's strconv package reads
// them, with its values and error texts.
//
//   "strconv.ParseInt: parsing \"x\": invalid syntax"
//   "strconv.Atoi: parsing \"99999999999999999999\": value out of range"
//
// The text must be the number and nothing else: no blanks, no base prefix, no
// underscores. A sign is read by ParseInt and Atoi only. Bases 2 to 36; a bit size of
// 0 means 64. A failure gives Go's value as well: 0 for bad syntax, the nearest bound
// of the bit size when the number is out of range (callers that ignore the error, as
// Go code does with `v, _ :=`, get the same number).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vdr::strconv {

enum class Fault { kNone, kSyntax, kRange };

template <class T>
struct Parsed {
  T value{};
  Fault fault = Fault::kNone;
  std::string error;  // the Go error text; empty when the parse succeeded
  bool ok() const { return fault == Fault::kNone; }
};

// An unsigned number of at most `bitSize` bits.
Parsed<uint64_t> ParseUint(std::string_view s, int base, int bitSize);
// A signed number (optional "+" or "-") within `bitSize` bits.
Parsed<int64_t> ParseInt(std::string_view s, int base, int bitSize);
// A decimal int (64 bits); its texts name Atoi.
Parsed<int64_t> Atoi(std::string_view s);

// "strconv.<func>: parsing <quoted s>: invalid syntax" (or "value out of range"); empty
// for kNone. For a caller that reads a number its own way and reports it as `func` would.
std::string ErrorText(std::string_view func, std::string_view s, Fault fault);

}  // namespace vdr::strconv
