// The facades' base data read from the downloaded base-data stores of package data.
#pragma once

#include <memory>

#include "vodaderav/business/base_data.h"

namespace vdr::business {

// Reads goods, staff, rooms, time periods and parameters at the moment of each call, so a
// refresh of the stores is seen at once.
std::shared_ptr<const BaseData> VenueData();

// Installs VenueData() as the facades' base data; start-up calls it once.
void UseVenueData();

}  // namespace vdr::business
