// Small stateless helpers shared by many packages: colours, dates and time windows,
// files, GBK texts, separated lists, rounding, numerals, null tests and MD5 (the
// signatures are in sign.h, JSON files in json_file.h). Nothing here logs or ends the
// process; failures come back as a false flag, an error or a neutral value.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qellib/common/clock/clock.h"
#include "qellib/common/result/result.h"

namespace vdr::utils {

using clock::Duration;
using clock::TimePoint;

// --- colours -------------------------------------------------------------------------
struct RGB {
  int64_t R = 0, G = 0, B = 0;
  bool operator==(const RGB&) const = default;
};

// A colour text of six hexadecimal digits, red, green, blue, without "#" (FF8000).
struct ColorHex {
  std::string Str;
  // R from characters 1-2, G from 3-4, B from the rest; a part that is not hexadecimal
  // gives 0, one beyond 32 bits is clamped to the 32-bit range.
  RGB HEX2RGB() const;
};

// --- dates ---------------------------------------------------------------------------
using DateStyle = std::string;

// Parses a local "2006-01-02 15:04:05" text (one-digit hour and a fraction of seconds
// accepted); nullopt when it does not parse.
std::optional<TimePoint> ParseLocalDateTime(std::string_view text);
// Parses a duration text ("-5m", "1h30m", "90s", "1.5h", units h m s ms us ns).
std::optional<Duration> ParseDuration(std::string_view text);
// Local "2024-03-05 14:07:09" and "2024-03-05".
std::string DateTimeText(TimePoint t);
std::string DateText(TimePoint t);

// Minutes from the given local date-time text until now (negative for the future).
std::pair<double, bool> DateBetweenMinutes(std::string_view text);
// Formats by yyyy yy MM dd HH mm ss (first occurrence each) and SSS (milliseconds).
std::string FormatDate(TimePoint t, const DateStyle& style);
// The date of t plus days × 24 h.
std::string DateTimeIncDay(TimePoint t, int64_t days);
// The date-time of t plus the duration text (an unreadable text counts as zero).
std::string DateTimeIncTime(TimePoint t, std::string_view duration);
// Whether the local time of day of t lies within [start, end]; a window whose start is
// later than its end runs across midnight. An absent t never matches; an absent start
// or end leaves that side open.
bool IsMatchTime(std::optional<TimePoint> t, std::optional<TimePoint> start, std::optional<TimePoint> end);

// --- files ---------------------------------------------------------------------------
bool PathExists(const std::string& path);

struct WriteOutcome {
  std::size_t written = 0;
  Status status;
};
// Writes the whole file (created or emptied), creating its parent directories first.
WriteOutcome writeBytes(const std::string& path, std::string_view bytes);

// --- GBK -----------------------------------------------------------------------------
// UTF-8 to GBK (code page 936). A character outside GBK, or text that is not UTF-8,
// fails the whole call: {"", false}.
std::pair<std::string, bool> GBKEncoder(std::string_view text);
// Encodes the first `count` characters (code points) only; a negative count encodes
// nothing.
std::pair<std::string, bool> GBKEncoderUseLen(std::string_view text, int64_t count);
// GBK (code page 936) or GB18030 bytes to UTF-8; {"", false} when they do not decode.
std::pair<std::string, bool> GBKDecoder(std::string_view bytes);
std::pair<std::string, bool> GB18030Decoder(std::string_view bytes);
// UTF-8 to GB18030, which encodes every character; {"", false} for invalid UTF-8.
std::pair<std::string, bool> GB18030Encoder(std::string_view text);

// --- Base64 --------------------------------------------------------------------------
// Standard Base64 with padding.
std::string Base64Encode(std::string_view bytes);
// Strict standard Base64 (padded; line breaks are skipped); the error names the first
// offending input byte: "illegal base64 data at input byte N".
Result<std::string> Base64Decode(std::string_view text);

// --- random ids ----------------------------------------------------------------------
// Fills n bytes; false when the source fails.
using RandomSource = std::function<bool(unsigned char* out, std::size_t n)>;
// A random (version 4) UUID from OpenSSL's random bytes in its 36-character form, upper
// case ("3F2504E0-4F89-41D3-9A0C-0305E82C3301"); "生成GUID失败：随机数来源不可用" when
// the random source fails.
Result<std::string> NewUUID();
// Replaces the random source (tests); an empty function restores OpenSSL's.
void SetRandomSource(RandomSource source);

// --- texts and numbers ---------------------------------------------------------------
// Whether one of the pieces of `source` split at `delimiter` equals `item` exactly; an
// empty delimiter splits into single characters, an empty source never matches.
bool CheckHaveSubString(std::string_view source, std::string_view item, std::string_view delimiter);
// 1 floor, 2 ceiling, 3 half up (floor of value + 0.5), 4 towards zero, else unchanged.
double CalcOddment(int mode, double value);
// Every ASCII digit becomes its Chinese numeral (零 一 … 九); invalid UTF-8 → U+FFFD.
std::string NumberToChinese(std::string_view text);

// True only for a value that holds a pointer which is null.
template <class T>
bool IsNil(const T& v) {
  if constexpr (std::is_pointer_v<T>) {
    return v == nullptr;
  } else if constexpr (requires { typename T::element_type; v.get(); }) {
    return v.get() == nullptr;  // shared_ptr, unique_ptr
  } else {
    return false;  // nullptr_t ("nothing at all"), numbers, records, an empty std::any
  }
}

// --- parameter signing ----------------------------------------------------------------
// 32 lower-case hexadecimal digits of the MD5 of the text.
std::string MD5Hex(std::string_view text);

}  // namespace vdr::utils
