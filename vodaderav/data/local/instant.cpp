/*
 * Turns instants into the text kept in stored JSON and back. FormatInstant writes local time with
 * its zone offset, while ParseInstant accepts any offset and reduces the text to UTC before
 * building the time point. The zero instant bypasses the calendar arithmetic in both directions.
 * The JSON functions at the end only wrap these two.
 */
#include "vodaderav/data/local/instant.h"

#include <cstdio>
#include <ctime>

#include "qellib/common/jsonx/jsonx.h"

namespace vdr::local {

std::string FormatInstant(const Instant& t) {
  if (!t.At) return "0001-01-01T00:00:00Z";
  const auto since = t.At->time_since_epoch();
  // Rounding down keeps the fraction non-negative before 1970 too: half a second before the epoch
  // gives secs -1 and nanos 500000000.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string s = buf;
  // Nine padded digits keep the place value, so 120000000 ns becomes ".120000000" and then ".12".
  // As nanos is above zero, a non-zero digit stops the trimming before the point is reached.
  if (nanos > 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    s += frac;
  }
  const long off = tm.tm_gmtoff;
  if (off == 0) return s + "Z";
  // The sign is taken off first so that the division and remainder work on a positive number:
  // -12600 seconds gives 3 and 30, written "-03:30".
  const long a = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return s + buf;
}

namespace {
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day at the year's end. For 1970-01-01, y becomes
  // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

bool ParseInstant(std::string_view s, Instant& out) {
  int y, mo, d, h, mi, se;
  // The length test stands before the first direct index, so the fixed positions up to 18 exist
  // when they are read.
  if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 59) return false;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are accepted but dropped; fewer are scaled up below, so ".1234567"
      // gives 123456700 ns.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return false;
    for (int i = n; i < 9; ++i) nanos *= 10;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !Digits(s, pos + 4, 2, om))
      return false;
    // Seconds east of UTC, subtracted later: "+08:00" gives 28800, so 14:03:09 there becomes
    // 06:03:09 UTC.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  // Text left over after the zone makes the whole parse fail.
  if (pos != s.size()) return false;
  if (y == 1 && mo == 1 && d == 1 && h == 0 && mi == 0 && se == 0 && nanos == 0 && offset == 0) {
    out = Instant{};
    return true;
  }
  if (y < 1678 || y > 2261) return false;  // outside what a nanosecond clock holds
  const int64_t secs = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
  out = Instant{clock::TimePoint(std::chrono::duration_cast<clock::SystemClock::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)))};
  return true;
}

void to_json(jsonx::OJson& j, const Instant& t) { j = FormatInstant(t); }
void to_json(jsonx::Json& j, const Instant& t) { j = FormatInstant(t); }

}  // namespace vdr::local

namespace vdr::jsonx {

bool DecodeValue(const Json& j, local::Instant& out, Ctx& ctx) {
  // A JSON null counts as success and leaves the instant as the caller set it.
  if (j.is_null()) return true;
  if (!j.is_string()) return ctx.Fail(j, "Time");
  if (!local::ParseInstant(j.get<std::string>(), out)) return ctx.Fail(j, "Time");
  return true;
}

}  // namespace vdr::jsonx
