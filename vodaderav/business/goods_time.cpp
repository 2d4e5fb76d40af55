/*
 * Works out how long one unit of a clock lasts and how many minutes remain.
 * GetGoodsRemainingMinutes() takes its unit from GetGoodsTime(), which checks the clock's start
 * against the periods in the installed base data and falls back to the caller's StartTimes.
 */
#include "vodaderav/business/goods_time.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "qellib/common/clock/clock.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/business/base_data.h"

namespace vdr::business {
namespace {

// Checks digits and colons only, and accepts text after the eighth character, such as a zone.
bool IsTimeOfDay(std::string_view t) {
  if (t.size() < 8) return false;
  for (int k : {0, 1, 3, 4, 6, 7})
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return false;
  return t[2] == ':' && t[5] == ':';
}

// "HH:MM:SS" of a cloud date-time text as written ("2024-01-01T22:00:00+08:00"), the
// date and zone ignored; nothing when the text holds no time of day.
std::optional<std::string> TimeOfDayAsWritten(std::string_view text) {
  auto sep = text.find_first_of("T ");
  if (sep == std::string_view::npos) return std::nullopt;
  auto t = text.substr(sep + 1);
  if (!IsTimeOfDay(t)) return std::nullopt;
  return std::string(t.substr(0, 8));
}

}  // namespace

float GetGoodsTime(const std::string& goodsID, float StartTimes, const std::string& startDateTime) {
  // One copy is held for the whole call, so the switch and the periods come from the same base
  // data.
  auto base = Base();
  if (!base->IsUserGoodsTime()) return StartTimes;
  auto start = utils::ParseLocalDateTime(startDateTime);
  if (!start) return StartTimes;
  auto tm = clock::LocalTm(*start);
  char c[16];
  std::snprintf(c, sizeof c, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string now(c);
  for (const auto& period : base->GetGoodsTime(goodsID)) {
    if (period.GoodsID != goodsID) continue;
    auto s = TimeOfDayAsWritten(period.StarPeriodtTime);
    auto e = TimeOfDayAsWritten(period.EndPeriodTime);
    if (!s || !e) continue;  // a period without both ends cannot hold anything
    // Fixed-width "HH:MM:SS" texts sort in time order, so plain string comparison is enough. For
    // 22:00:00 to 02:00:00, a start at 23:30:00 passes the first test, 01:00:00 passes the second,
    // and 12:00:00 fails both.
    bool match = *s > *e ? (now >= *s || now <= *e) : (now >= *s && now <= *e);
    if (match) return static_cast<float>(period.StartTimes);
  }
  return StartTimes;
}

float GetGoodsRemainingMinutes(const std::string& goodsID, float StartTimes, float Amount, float delay,
                               const std::string& startDateTime) {
  double unit = GetGoodsTime(goodsID, StartTimes, startDateTime);
  auto [elapsed, ok] = utils::DateBetweenMinutes(startDateTime);
  if (!ok) elapsed = 0;
  // With a unit of 60, an amount of 2, a delay of 10 and 95.5 minutes gone, 34.5 is left and 35 is
  // returned.
  return static_cast<float>(std::ceil(unit * Amount + delay - elapsed));
}

}  // namespace vdr::business
