/*
 * Loads the goods lists, derives lookups from them and answers queries on both. InitGoods
 * downloads four lists and stores those that arrived. When categories, items and times have all
 * succeeded, it joins items to categories in two maps, recomputes the checksums and updates the
 * tea sold-out marks. The list queries filter the stored lists on each call, while
 * GetGoodsIdByType and GetGoodsTsInfo read the joined maps, which a partly failed load leaves
 * untouched.
 */
#include "vodaderav/data/goods.h"

#include "vodaderav/data/data_block.h"
#include "vodaderav/data/load_frame.h"

namespace vdr::data {
namespace {

std::string DetailKey(const std::string& kind, int64_t categoryIndex, int64_t itemIndex) {
  return kind + ":" + std::to_string(categoryIndex) + ":" + std::to_string(itemIndex);
}

void RebuildLookups(const std::vector<service::GoodsTsCategory>& cats, const std::vector<service::GoodsTsDetail>& items) {
  for (const auto& c : cats) {
    for (const auto& it : items) {
      if (it.CategoryID != c.ID) continue;
      // An item listed under several categories gets one key here for each of them, but shares a
      // single entry in GoodsInfoMap.
      GoodsTsDetailMap.Store(DetailKey(c.TypeID, c.Index, it.Index), it);
      GoodsInfoMap.Store(it.GoodsID, GoodsTsInfo{c.TypeID, c.Index, it.Index, it.GoodsPrice, it.StartTimes, it.GoodsName,
                                                 it.GoodsTypeID, it.GoodsType1ID, it.GoodsType1Name, it.GoodsShowID,
                                                 it.IsSmallGood, it.PolyPhone, it.IsSoldOut});
    }
  }
}

// Works from the stored lists, so they must be in place first. Only categories with sold-out items
// are saved locally, and nothing is saved when there are none.
void UpdateTeaMarks() {
  std::vector<TeaAppraise> toSave;
  for (const auto& c : GetGoodsCategory(0)) {
    std::vector<TeaAppraiseItem> soldOut;
    for (const auto& it : GetGoodsDetail(c.ID))
      if (it.IsSoldOut) soldOut.push_back({it.Index, true});
    // One read-modify-write per category: clear the marks, then set the cloud's.
    TeaAppraiseMap.Update(c.Index, [&](std::optional<TeaAppraise>& rec) {
      // With 2 and 5 marked before and 5 and 7 sold out now, 2 stays in the record as not sold
      // out, 5 is set again and 7 is appended.
      if (rec)
        for (auto& d : rec->Data) d.IsSoldout = false;
      if (soldOut.empty()) return;
      if (!rec) rec = TeaAppraise{c.Index, {}};
      for (const auto& p : soldOut) {
        bool found = false;
        for (auto& d : rec->Data)
          if (d.DetailIndex == p.DetailIndex) {
            d.IsSoldout = true;
            found = true;
          }
        if (!found) rec->Data.push_back(p);
      }
    });
    if (!soldOut.empty()) toSave.push_back({c.Index, soldOut});
  }
  if (toSave.empty()) return;
  if (auto st = local::TeaAppraiseService().Save(toSave); !st.ok()) qellog::Error("记录上次茶水估清信息报错 出现异常：" + st.ErrorText());
}

}  // namespace

void InitGoods(bool isFirst) {
  service::GoodsService gs{ShopClientNow()};
  const std::string shopID = CurShopIDNow();
  bool failed = false;

  auto cats = Download<std::vector<service::GoodsTsCategory>>("GoodsCategory", isFirst,
                                                               [&] { return gs.GetGoodsTsCategory(shopID); });
  failed |= !cats;
  auto items = Download<std::vector<service::GoodsTsDetail>>("GoodsDetail", isFirst,
                                                              [&] { return gs.GetGoodsTsDetail(shopID); });
  failed |= !items;
  // A failed surcharge download is not counted: the surcharges already stored stay, and the price
  // table is built with them.
  auto plus = Download<std::vector<service::GoodsPlus>>("GoodsPlus", isFirst, [&] { return gs.GetGoodsPlus(shopID); });
  auto times = Download<std::vector<service::GoodsTimeGroup>>("GoodsTime", isFirst, [&] { return gs.GetGoodsTime(shopID); });
  failed |= !times;

  // Lists are stored as they arrive; lookups and checksums only when nothing counted failed.
  if (cats) ShareMap.StoreList(kShareGoodsCategory, *cats);
  // Passed without a move, like the categories, because RebuildLookups still needs both lists
  // below.
  if (items) ShareMap.StoreList(kShareGoodsDetail, *items);
  if (plus) ShareMap.StoreList(kShareGoodsPlus, std::move(*plus));
  if (times)
    for (auto& g : *times) GoodsTimeMap.Store(g.GoodsID, std::move(g.Data));
  if (failed) return;

  if (isFirst) {
    // The saved marks go in before UpdateTeaMarks runs; loaded after it, they would overwrite the
    // marks just taken from the download.
    if (auto saved = local::TeaAppraiseService().Get(); saved.ok())
      for (const auto& t : saved.value().Value) TeaAppraiseMap.Store(t.CategoryIndex, t);
  }
  // Both lists are present here, since a missing one set failed and returned above.
  RebuildLookups(*cats, *items);

  // The checksums read the lists back from the store, so they depend on the stores above.
  TeaHashValue = createGoodsCash(0);
  GoodsHashValue = createGoodsCash(1);
  ServeHashValue = createGoodsCash(2);
  PriceTimeHashValue = createGoodsPriceCash();
  UpdateTeaMarks();
}

std::vector<service::GoodsTsCategory> GetGoodsCategory(int kind) {
  const auto all = ShareMap.GetList<service::GoodsTsCategory>(kShareGoodsCategory);
  if (kind < 0) return *all;
  const std::string k = std::to_string(kind);
  std::vector<service::GoodsTsCategory> out;
  for (const auto& c : *all)
    if (c.TypeID == k) out.push_back(c);
  return out;
}

namespace {
// The elements of a stored list whose field equals `key`; the whole list for an empty key.
template <class T, class Field>
std::vector<T> ListWhere(const char* share, const std::string& key, Field field) {
  const auto all = ShareMap.GetList<T>(share);
  if (key.empty()) return *all;
  std::vector<T> out;
  for (const auto& e : *all)
    if (e.*field == key) out.push_back(e);
  return out;
}
}  // namespace

std::vector<service::GoodsTsDetail> GetGoodsDetail(const std::string& categoryID) {
  return ListWhere<service::GoodsTsDetail>(kShareGoodsDetail, categoryID, &service::GoodsTsDetail::CategoryID);
}

std::vector<service::GoodsPlus> GetGoodsPlus(const std::string& goodsID) {
  return ListWhere<service::GoodsPlus>(kShareGoodsPlus, goodsID, &service::GoodsPlus::GoodsID);
}

std::string GetGoodsIdByType(uint8_t kind, uint8_t categoryIndex, uint8_t itemIndex) {
  // Kind 0, category 3, item 12 looks up "0:3:12". The stored key starts with the category's
  // TypeID text, so that has to be the same decimal number.
  auto d = GoodsTsDetailMap.Load(DetailKey(std::to_string(kind), categoryIndex, itemIndex));
  return d ? d->GoodsID : std::string();
}

std::optional<GoodsTsInfo> GetGoodsTsInfo(const std::string& goodsID) { return GoodsInfoMap.Load(goodsID); }

std::vector<service::GoodsTimeInfo> GetGoodsTime(const std::string& goodsID) {
  // A goods without stored periods gives an empty list.
  return GoodsTimeMap.Load(goodsID).value_or(std::vector<service::GoodsTimeInfo>{});
}

std::vector<TeaAppraise> GetTeaAppraise() { return TeaAppraiseMap.Values(); }

}  // namespace vdr::data
