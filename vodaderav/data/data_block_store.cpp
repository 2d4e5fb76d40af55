// The data blocks of what is in store now: the inputs of the pure builders, read from the
// goods, card, call and room stores.
#include "vodaderav/data/card.h"
#include "vodaderav/data/data_block.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/service/room.h"

namespace vdr::data {

// The panel takes only names from the store. MakeGoodsPanelBlock numbers categories by their place
// in this list, so the stored order, not Index, decides the number that is sent.
Block GoodsPanelBlock(int kind) {
  std::vector<PanelCategory> cats;
  for (const auto& c : GetGoodsCategory(kind)) {
    PanelCategory pc{c.CategoryName, {}};
    for (const auto& it : GetGoodsDetail(c.ID)) pc.items.push_back(it.GoodsName);
    cats.push_back(std::move(pc));
  }
  return MakeGoodsPanelBlock(kind, cats);
}

Block PriceTableBlock() {
  std::vector<PriceCategory> cats;
  for (const auto& c : GetGoodsCategory(2)) {
    // Unlike the panel, the price table sends the category's own Index, and the order of the list
    // only sets the order of the messages.
    PriceCategory pc{static_cast<int>(c.Index), {}};
    for (const auto& it : GetGoodsDetail(c.ID)) {
      std::vector<int> levels;
      for (const auto& p : GetGoodsPlus(it.GoodsID)) levels.push_back(static_cast<int>(p.LevelID));
      // Surcharges for levels 2 and 4 give the mask 10, binary 1010.
      pc.items.push_back({static_cast<int>(it.Index), it.GoodsPrice, it.StartTimes, LevelMask(levels)});
    }
    cats.push_back(std::move(pc));
  }
  return MakePriceTableBlock(cats);
}

// Slots are passed on unfiltered; MakeCardBlock looks only for positions 0 to 23, so others never
// reach a message.
Block CardBlock() {
  std::vector<CardLayout> layouts;
  for (const auto& c : *TsCards()) {
    CardLayout l{static_cast<int>(c.Index), {}};
    for (const auto& d : c.Data) l.slots.push_back({d.Name, static_cast<int>(d.Position), static_cast<int>(d.Code)});
    layouts.push_back(std::move(l));
  }
  return MakeCardBlock(layouts);
}

Block CallBlock() {
  std::vector<std::string> names;
  for (const auto& c : GetCall()) names.push_back(c.ShowName);
  return MakeCallBlock(names);
}

Block RoomBlock() {
  std::vector<std::string> ids;
  for (const auto& r : *ShareMap.GetList<service::RoomInfo>(kShareRoom)) ids.push_back(r.ShowID);
  return MakeRoomBlock(ids);
}

// Each checksum rebuilds its block from the store, so a loader has to store new data before
// calling.
int64_t createGoodsCash(int kind) { return BlockChecksum(GoodsPanelBlock(kind)); }
int64_t createGoodsPriceCash() { return BlockChecksum(PriceTableBlock()); }
int64_t createCardCash() { return BlockChecksum(CardBlock()); }
int64_t createCallCash() { return BlockChecksum(CallBlock()); }
int64_t createRoomCash() { return BlockChecksum(RoomBlock()); }

}  // namespace vdr::data
