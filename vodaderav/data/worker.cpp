/*
 * Downloads staff, staff rooms and supervisor headships, and answers lookups by card, archive id,
 * shown number and headship. InitWorker runs the three downloads in turn, and one that brings
 * nothing leaves its earlier data in place. Staff are kept twice: as a list in ShareMap for scans,
 * and expanded by card in WorkerMap for direct access. The joined headship ids and the
 * staff-number rule sit in shared slots that are replaced whole, so a reader keeps a consistent
 * value while a new one is stored.
 */
#include "vodaderav/data/worker.h"

#include "qellib/common/concurrent/shared_slot.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/utils/utf8.h"

#include <map>

#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/service/result_data.h"

namespace vdr::data {
namespace {
// Starts with an empty string and is only ever given a new string, so MinisterCostHeadShipIds can
// dereference it without a null check.
concurrent::SharedSlot<const std::string> g_ministerIds{std::make_shared<const std::string>()};
// Starts out null, so each reader tests the pointer before using the rule.
concurrent::SharedSlot<const service::WorkerIDRules> g_rules;

void LoadHeadships(bool isFirst) {
  service::HeadShipService hs{ShopClientNow()};
  const std::string shopID = CurShopIDNow();
  auto reply = Download<service::ResultData>("HeadShip", isFirst, [&] { return hs.GetMinisterHeadship(shopID); });
  if (!reply) return;
  if (!reply->Accepted()) {
    service::FirstRefreshFailure::LogError("更新基础数据 HeadShip 出现异常：" + reply->RefusalText());
    return;
  }
  std::vector<MinisterheadshipVO> list;
  if (auto st = reply->DecodeInto(list); !st.ok()) {
    service::FirstRefreshFailure::LogError("解析 HeadShip数据出现异常：" + st.ErrorText());
    return;
  }
  // An empty list counts as no news: the previous headships and joined ids stay.
  if (list.empty()) return;
  std::string ids;
  auto add = [&](const std::string& id) { ids += (ids.empty() ? "" : ",") + id; };
  for (const auto& h : list) {
    // A headship "5" with "7" and "8" under it is joined as "5,7,8". The ids must be collected
    // before the list is moved into ShareMap below.
    add(h.HeadShipID);
    for (const auto& sub : h.HeadshipList) add(sub.ID);
  }
  ShareMap.StoreList(kShareMinisterHeadship, std::move(list));
  g_ministerIds.store(std::make_shared<const std::string>(std::move(ids)));
}
}  // namespace

void InitWorker(bool isFirst) {
  const auto client = ShopClientNow();
  const std::string shopID = CurShopIDNow();
  service::WorkerService ws{client};

  const std::string staffShop = SystemParameter()->Flag("isInputAllWorker") ? std::string() : shopID;
  auto staff = Download<std::vector<service::Worker>>("Worker", isFirst, [&] { return ws.GetAll(staffShop); });
  // An empty staff list is treated like a failed download, so it cannot wipe out every card.
  if (staff && !staff->empty()) {
    std::map<std::string, service::Worker> cards;
    for (const auto& w : *staff) {
      if (!w.CardID.empty()) cards[w.CardID] = w;
      for (const auto& item : w.WorkerCardItems) {
        // Each extra card gets its own copy of the worker with that card's number, kind and
        // rights. Items are written after the worker's main card, so an item with the same number
        // wins, as does a later worker in the list.
        service::Worker copy = w;
        copy.CardID = item.CardID;
        copy.CardType = item.CardType;
        copy.PopedomvVlue = item.PopedomvVlue;
        cards[item.CardID] = std::move(copy);
      }
    }
    // The cards hold copies, so the staff list can still be moved into ShareMap afterwards.
    WorkerMap.ReplaceAll(std::move(cards));
    ShareMap.StoreList(kShareWorker, std::move(*staff));
  }

  auto rooms = Download<std::vector<service::WorkerRoom>>("WorkerRoom", isFirst, [&] { return ws.GetWorkerRoom(shopID); });
  // Unlike the staff list, an empty room list is stored and clears the earlier rooms.
  if (rooms) ShareMap.StoreList(kShareWorkerRoom, std::move(*rooms));

  LoadHeadships(isFirst);
}

std::optional<service::Worker> GetWorkerByCardID(const std::string& cardID) { return WorkerMap.Load(cardID); }

std::optional<service::Worker> GetWorkerByArchivesID(const std::string& archivesID) {
  for (const auto& w : *ShareMap.GetList<service::Worker>(kShareWorker))
    if (w.ArchivesID == archivesID) return w;
  return std::nullopt;
}

std::optional<service::WorkerRoom> GetWorkerRoomByWrokerArchivesID(const std::string& archivesID) {
  auto w = GetWorkerByArchivesID(archivesID);
  if (!w || w->WorkerRoomID.empty()) return std::nullopt;
  for (const auto& r : *ShareMap.GetList<service::WorkerRoom>(kShareWorkerRoom))
    if (r.ID == w->WorkerRoomID) return r;
  return std::nullopt;
}

std::optional<service::Worker> GetWorkerByShowID(const std::string& typed) {
  auto rules = g_rules.load();
  // The short form applies only when the typed text has exactly ShowLength characters. With
  // ShowLength 4 and TotalLength 8, "0042" finds the worker "10000042"; typing all eight
  // characters goes to the full comparison instead.
  const bool inUse =
      rules && rules->IsEnable == 1 && static_cast<int64_t>(utils::utf8::Count(typed)) == rules->ShowLength;
  const std::string shopID = CurShopIDNow();
  for (const auto& w : *ShareMap.GetList<service::Worker>(kShareWorker)) {
    // Checked for each worker because InitWorker can request staff without naming the current
    // shop.
    if (w.ShopID != shopID) continue;
    bool match;
    if (inUse) {
      match = static_cast<int64_t>(utils::utf8::Count(w.ID)) == rules->TotalLength &&
              rules->TotalLength >= rules->ShowLength &&
              utils::utf8::Last(w.ID, static_cast<size_t>(rules->ShowLength)) == typed;
    } else {
      match = w.ID == typed;
    }
    if (match) return w;
  }
  return std::nullopt;
}

std::string GetShowIDByWorker(const std::string& id) {
  auto rules = g_rules.load();
  // The reverse of the short match in GetWorkerByShowID: with lengths 8 and 4, "10000042" is shown
  // as "0042". A number of another length, or a rule that is missing or disabled, gives the id
  // back whole.
  if (!rules || rules->IsEnable != 1 || static_cast<int64_t>(utils::utf8::Count(id)) != rules->TotalLength) return id;
  // Keeps a negative length from being cast to a huge size_t, and a length beyond the id from
  // reaching Last.
  if (rules->ShowLength < 0 || rules->ShowLength > rules->TotalLength) return id;
  return std::string(utils::utf8::Last(id, static_cast<size_t>(rules->ShowLength)));
}

std::string MinisterCostHeadShipIds() { return *g_ministerIds.load(); }
void ResetMinisterHeadshipsForTest() { g_ministerIds.store(std::make_shared<const std::string>()); }

bool IsMinisterCostHeadShip(const std::string& headshipID) {
  const std::string ids = MinisterCostHeadShipIds();
  size_t start = 0;
  while (start <= ids.size()) {
    size_t end = ids.find(',', start);
    if (end == std::string::npos) end = ids.size();
    // Compares whole ids between commas, so "12" is not found in "112,5". An empty id never
    // matches, even though the empty initial list yields one empty piece.
    if (ids.compare(start, end - start, headshipID) == 0 && !headshipID.empty()) return true;
    start = end + 1;
  }
  return false;
}

std::shared_ptr<const service::WorkerIDRules> GetWorkerIDRules() { return g_rules.load(); }
void SetWorkerIDRules(service::WorkerIDRules rules) {
  g_rules.store(std::make_shared<const service::WorkerIDRules>(std::move(rules)));
}

}  // namespace vdr::data
