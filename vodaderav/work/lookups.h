// Lookups of the terminal workflows: who swiped (staff card or wristband) and whether a
// room's clocks have all ended.
#pragma once

#include <memory>
#include <string>

#include "vodaderav/work/smart_operate.h"

namespace vdr::work {

// The staff member of a card number, a new copy of the base data's record; null for an
// unknown card.
std::shared_ptr<Worker> getWorkerInfo(const std::string& aCardId);
// The wristband of a card number, a new copy; null for an unknown card.
std::shared_ptr<HandBrand> getHandBrandInfo(const std::string& aCardId);
// The wristband with that printed number (ID and ShowID only).
std::shared_ptr<HandBrand> getHandBrandInfoByShowID(const std::string& showID);

// True when every counted line of the room's open bills has ended or is an add-on
// (DefaultConsumeSpiceType); false when the bills cannot be read.
bool checkRoomAllEndClock(const std::string& aRoomID);

}  // namespace vdr::work
