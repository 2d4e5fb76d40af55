/*
 * Downloads the card categories and their slots, joins them into layouts and publishes the result
 * as one read-only list. InitCard fetches both inputs, BuildTsCards joins them, and the finished
 * vector replaces the previous one in g_cards with a single store. The checksum is then computed
 * from the published list, which is also what the lookups read through TsCards.
 */
#include "vodaderav/data/card.h"

#include "qellib/common/concurrent/shared_slot.h"
#include "vodaderav/data/data_block.h"
#include "vodaderav/data/load_frame.h"

namespace vdr::data {
namespace {
// Starts as an empty list, not a null pointer, so TsCards() can be dereferenced before the first
// download.
concurrent::SharedSlot<const std::vector<tsCardInfo>> g_cards{std::make_shared<const std::vector<tsCardInfo>>()};

// Eight characters of 0 and 1 as a binary number; 0 when they are not.
uint8_t BinaryByte(std::string_view bits) {
  unsigned v = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') return 0;
    // The first character becomes the highest bit: "10000001" gives 129, "00000101" gives 5.
    v = (v << 1) | static_cast<unsigned>(c - '0');
  }
  return static_cast<uint8_t>(v);
}
}  // namespace

std::shared_ptr<const std::vector<tsCardInfo>> TsCards() { return g_cards.load(); }

std::vector<tsCardInfo> BuildTsCards(const std::vector<service::CardTsCategory>& categories,
                                     const std::vector<service::CardTsDetail>& slots) {
  std::vector<tsCardInfo> out;
  for (const auto& c : categories) {
    if (c.ShopID.empty()) continue;
    tsCardInfo info;
    info.CategoryId = c.ID;
    info.Index = c.Index;
    // Any other length leaves all three enable bytes at 0; the layout itself is still added.
    if (c.CardEnable.size() == 24) {
      const std::string_view e(c.CardEnable);
      info.Enable1 = BinaryByte(e.substr(0, 8));
      info.Enable2 = BinaryByte(e.substr(8, 8));
      info.Enable3 = BinaryByte(e.substr(16, 8));
    }
    for (const auto& s : slots)
      if (s.CategoryID == c.ID) info.Data.push_back({s.Name, s.Position, s.Code});
    out.push_back(std::move(info));
  }
  return out;
}

void InitCard(bool isFirst) {
  service::CardService cs{ShopClientNow()};
  const std::string shopID = CurShopIDNow();
  auto cats = Download<std::vector<service::CardTsCategory>>("CardTsCategory", isFirst,
                                                              [&] { return cs.GetCardTsCategory(shopID); });
  auto slots = Download<std::vector<service::CardTsDetail>>("CardTsDetail", isFirst,
                                                             [&] { return cs.GetCardTsDetail(shopID); });
  if (!cats || !slots) return;
  g_cards.store(std::make_shared<const std::vector<tsCardInfo>>(BuildTsCards(*cats, *slots)));
  // Has to follow the store: createCardCash reads the layouts back through TsCards(), so an
  // earlier call would sum the old ones.
  CardHashValue = createCardCash();
}

std::array<uint8_t, 3> GetCardByEnable(int64_t index) {
  for (const auto& c : *TsCards())
    if (c.Index == index) return {c.Enable1, c.Enable2, c.Enable3};
  return {0, 0, 0};
}

}  // namespace vdr::data
