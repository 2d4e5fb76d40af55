// The unit duration of a clock by the time of day it starts, and the minutes left.
#pragma once

#include <string>

namespace vdr::business {

// The unit minutes of a clock of the goods that starts at `startDateTime` (local
// "2006-01-02 15:04:05"): the first of the goods' time-of-day periods that holds the
// start (both ends inclusive; a period whose start is after its end runs over midnight),
// else `StartTimes`. Periods count only when the system parameter switches them on.
float GetGoodsTime(const std::string& goodsID, float StartTimes, const std::string& startDateTime);

// The whole minutes left on a clock, rounded up; negative once it has run over. A start
// that does not read counts as just started.
float GetGoodsRemainingMinutes(const std::string& goodsID, float StartTimes, float Amount, float delay,
                               const std::string& startDateTime);

}  // namespace vdr::business
