/*
 * Parses local date-time and duration texts by hand, and prints instants back as local text. The
 * parsers eat a string_view from the front, so each step sees just what the one before it left
 * over. Text output goes through clock::LocalTm, and day or duration arithmetic is done on the
 * instant before it is formatted. Time windows are compared as fixed-width HH:MM:SS texts, whose
 * alphabetical order is also their order in time.
 */
#include <cstdio>
#include <ctime>

#include "qellib/common/utils/utils.h"

namespace vdr::utils {

namespace {

using namespace std::chrono;

bool Digit(char c) { return c >= '0' && c <= '9'; }

// `width` digits exactly, or 1-2 digits when `loose`.
bool TakeNum(std::string_view& s, int width, bool loose, int& out) {
  int n = 0, k = 0;
  int max = loose ? 2 : width;
  while (k < max && k < static_cast<int>(s.size()) && Digit(s[k])) n = n * 10 + (s[k++] - '0');
  // The prefix is dropped and out is set only after this check, so a failed call leaves both as
  // they were.
  if (k == 0 || (!loose && k != width)) return false;
  s.remove_prefix(static_cast<std::size_t>(k));
  out = n;
  return true;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be within 1 to 12, since it indexes the table directly.
int DaysIn(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

std::string Two(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

void ReplaceFirst(std::string& s, std::string_view what, const std::string& with) {
  auto at = s.find(what);
  if (at != std::string::npos) s.replace(at, what.size(), with);
}

std::string TimeOfDay(TimePoint t) {
  std::tm tm = clock::LocalTm(t);
  return Two(tm.tm_hour) + ":" + Two(tm.tm_min) + ":" + Two(tm.tm_sec);
}

}  // namespace

std::optional<TimePoint> ParseLocalDateTime(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!TakeNum(s, 4, false, year) || !TakeChar(s, '-') || !TakeNum(s, 2, false, month) || !TakeChar(s, '-') ||
      !TakeNum(s, 2, false, day) || !TakeChar(s, ' ') || !TakeNum(s, 2, true, hour) || !TakeChar(s, ':') ||
      !TakeNum(s, 2, false, minute) || !TakeChar(s, ':') || !TakeNum(s, 2, false, second))
    return std::nullopt;
  int64_t nanos = 0;
  // The separator counts only with a digit behind it. A text ending in "05." keeps its dot and is
  // refused by the emptiness check below.
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && Digit(s[1])) {
    s.remove_prefix(1);
    int k = 0;
    int64_t scale = 100000000;
    while (!s.empty() && Digit(s[0])) {
      // Digits after the ninth are consumed but add nothing, because nanoseconds are the finest
      // step. ".5" gives 500000000 and ".123" gives 123000000.
      if (k++ < 9) {
        nanos += (s[0] - '0') * scale;
        scale /= 10;
      }
      s.remove_prefix(1);
    }
  }
  if (!s.empty()) return std::nullopt;
  // The order of the tests matters: the month is checked before DaysIn uses it. 29 February passes
  // for 2024 and fails for 2023, and a leap second written as 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(month, year) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  return clock::FromLocal(year, month, day, hour, minute, second) + duration_cast<clock::SystemClock::duration>(nanoseconds(nanos));
}

std::optional<Duration> ParseDuration(std::string_view s) {
  static const std::pair<std::string_view, uint64_t> kUnits[] = {
      {"ns", 1},           {"us", 1000},           {"\xC2\xB5s", 1000}, {"\xCE\xBCs", 1000},
      {"ms", 1000000},     {"s", 1000000000},      {"m", 60000000000},  {"h", 3600000000000}};
  // One more than the largest int64_t. The magnitude is gathered unsigned up to this limit, so
  // that the most negative duration can still be read.
  constexpr uint64_t kLimit = 1ull << 63;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare zero, signed or not, is the one number accepted without a unit.
  if (s == "0") return Duration(0);
  if (s.empty()) return std::nullopt;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || Digit(s[0]))) return std::nullopt;
    uint64_t whole = 0;
    std::size_t k = 0;
    for (; k < s.size() && Digit(s[k]); ++k) {
      // Testing before the multiplication keeps whole * 10 plus a digit inside uint64_t; the test
      // after it then applies the exact limit.
      if (whole > (kLimit - 1) / 10) return std::nullopt;
      whole = whole * 10 + static_cast<uint64_t>(s[k] - '0');
      if (whole > kLimit) return std::nullopt;
    }
    bool pre = k > 0;
    s.remove_prefix(k);
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (k = 0; k < s.size() && Digit(s[k]); ++k) {
        // Once the fraction has no room for more digits, the rest are skipped rather than refused,
        // as they are too small to matter.
        if (overflow) continue;
        if (frac > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = frac * 10 + static_cast<uint64_t>(s[k] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        frac = y;
        scale *= 10;
      }
      post = k > 0;
      s.remove_prefix(k);
    }
    if (!pre && !post) return std::nullopt;
    // The unit runs up to the next digit or dot, so "1h30m" splits into "1h" and "30m". In "1h-5m"
    // the unit reads "h-" and is refused, so a sign can stand only at the very front.
    std::size_t u = 0;
    while (u < s.size() && !(s[u] == '.' || Digit(s[u]))) ++u;
    if (u == 0) return std::nullopt;
    std::string_view unit_text = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit = 0;
    for (const auto& [name, value] : kUnits)
      if (name == unit_text) unit = value;
    if (unit == 0) return std::nullopt;
    // Dividing the limit shows that the product will fit before it is computed.
    if (whole > kLimit / unit) return std::nullopt;
    whole *= unit;
    if (frac > 0) {
      // For "1.5h" frac is 5 and scale is 10, so this adds 5 * 360000000000 = 1800000000000 ns,
      // half an hour. Parts below a nanosecond are cut off.
      whole += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (whole > kLimit) return std::nullopt;
    }
    total += whole;
    if (total > kLimit) return std::nullopt;
  }
  // The subtraction wraps in unsigned arithmetic and the cast reads the result as negative, which
  // also works for a total of exactly 2^63. The positive side has no such value and refuses it
  // below.
  if (neg) return Duration(static_cast<int64_t>(0 - total));
  if (total > kLimit - 1) return std::nullopt;
  return Duration(static_cast<int64_t>(total));
}

std::string DateText(TimePoint t) {
  std::tm tm = clock::LocalTm(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string DateTimeText(TimePoint t) {
  std::tm tm = clock::LocalTm(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::pair<double, bool> DateBetweenMinutes(std::string_view text) {
  auto t = ParseLocalDateTime(text);
  if (!t) return {0, false};
  int64_t span = duration_cast<nanoseconds>(clock::Now() - *t).count();
  constexpr int64_t kMinute = 60'000'000'000;
  // Whole minutes and remainder are converted apart, so the fraction is kept: 90 seconds give 1 +
  // 0.5. For a future time both parts are negative.
  double minutes = static_cast<double>(span / kMinute) + static_cast<double>(span % kMinute) / 60e9;
  return {minutes, true};
}

std::string FormatDate(TimePoint t, const DateStyle& style) {
  std::tm tm = clock::LocalTm(t);
  int64_t ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
  // The remainder is negative for instants before 1970; -1 becomes 999.
  if (ms < 0) ms += 1000;
  std::string year = std::to_string(tm.tm_year + 1900);
  std::string out = style;
  // The four-letter year must go first, or "yy" would match its first half. The search respects
  // case, which keeps MM (month) apart from mm (minute).
  ReplaceFirst(out, "yyyy", year);
  ReplaceFirst(out, "yy", Two((tm.tm_year + 1900) % 100));
  ReplaceFirst(out, "MM", Two(tm.tm_mon + 1));
  ReplaceFirst(out, "dd", Two(tm.tm_mday));
  ReplaceFirst(out, "HH", Two(tm.tm_hour));
  ReplaceFirst(out, "mm", Two(tm.tm_min));
  ReplaceFirst(out, "ss", Two(tm.tm_sec));
  char msbuf[8];
  std::snprintf(msbuf, sizeof msbuf, "%03d", static_cast<int>(ms));
  // Milliseconds only as a fraction (after "." or ","); elsewhere the letters read 000.
  for (auto at = out.find("SSS"); at != std::string::npos; at = out.find("SSS", at + 3)) {
    bool fraction = at > 0 && (out[at - 1] == '.' || out[at - 1] == ',');
    out.replace(at, 3, fraction ? msbuf : "000");
  }
  return out;
}

std::string DateTimeIncDay(TimePoint t, int64_t days) { return DateText(t + hours(24) * days); }

std::string DateTimeIncTime(TimePoint t, std::string_view duration) {
  Duration d = ParseDuration(duration).value_or(Duration(0));
  return DateTimeText(t + duration_cast<clock::SystemClock::duration>(d));
}

bool IsMatchTime(std::optional<TimePoint> t, std::optional<TimePoint> start, std::optional<TimePoint> end) {
  if (!t) return false;
  std::string now = TimeOfDay(*t);
  if (start) {
    std::string from = TimeOfDay(*start);
    if (!end) return now >= from;
    std::string to = TimeOfDay(*end);
    // For 22:00:00 to 06:00:00, 23:30:00 passes the first test and 05:00:00 the second, while
    // 12:00:00 passes neither.
    if (from > to) return now >= from || now <= to;
    // Both ends are included, so a window with equal ends matches just that one second.
    return from <= now && now <= to;
  }
  if (!end) return true;
  return now <= TimeOfDay(*end);
}

}  // namespace vdr::utils
