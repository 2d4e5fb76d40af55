// Instants inside stored JSON records: RFC 3339 with fractional seconds and zone, as in
// "2024-05-10T14:03:09.1234567+08:00" (trailing zeros of the fraction dropped, "Z" for
// a zero offset). The zero instant is "0001-01-01T00:00:00Z".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qellib/common/clock/clock.h"
#include "qellib/common/jsonx/record.h"

namespace vdr::local {

struct Instant {
  std::optional<clock::TimePoint> At;  // none: the zero instant

  static Instant Now() { return Instant{clock::Now()}; }
  bool IsZero() const { return !At.has_value(); }
  bool operator==(const Instant&) const = default;
};

// The text form in local time.
std::string FormatInstant(const Instant& t);
// Parses the text form; false when it is not RFC 3339.
bool ParseInstant(std::string_view text, Instant& out);

void to_json(jsonx::OJson& j, const Instant& t);
void to_json(jsonx::Json& j, const Instant& t);

}  // namespace vdr::local

namespace vdr::jsonx {

bool DecodeValue(const Json& j, local::Instant& out, Ctx& ctx);

}  // namespace vdr::jsonx
