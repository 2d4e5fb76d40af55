// The operation-card layouts terminals show when a staff card is swiped.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vodaderav/service/card_ts.h"

namespace vdr::data {

struct tsCardDetail {
  std::string Name;
  int64_t Position = 0;
  int64_t Code = 0;
};

struct tsCardInfo {
  std::string CategoryId;
  int64_t Index = 0;
  uint8_t Enable1 = 0;
  uint8_t Enable2 = 0;
  uint8_t Enable3 = 0;
  std::vector<tsCardDetail> Data;
};

// The layouts, rebuilt whole by each successful download.
std::shared_ptr<const std::vector<tsCardInfo>> TsCards();

// Categories and slots, then the card checksum. A failed refresh of either keeps all.
void InitCard(bool isFirst);
// The layouts built from downloaded categories and slots (categories without shop skipped).
std::vector<tsCardInfo> BuildTsCards(const std::vector<service::CardTsCategory>& categories,
                                     const std::vector<service::CardTsDetail>& slots);
// The three enable bytes of the first layout with that index; zeros when none.
std::array<uint8_t, 3> GetCardByEnable(int64_t index);

}  // namespace vdr::data
