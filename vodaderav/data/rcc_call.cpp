/*
 * Downloads the shop's call types and bell registrations and serves lookups over them. Call types
 * are stored as one list in ShareMap, with a checksum beside it, while registrations are stored
 * singly by bell id. Lookups by bell id go straight to the map; those by address scan its values.
 */
#include "vodaderav/data/rcc_call.h"

#include <algorithm>

#include "vodaderav/data/data_block.h"
#include "vodaderav/data/load_frame.h"

namespace vdr::data {

void InitCall(bool isFirst) {
  service::CallService calls{ShopClientNow()};
  const std::string shopID = CurShopIDNow();
  auto list = Download<std::vector<service::Call>>("Call", isFirst, [&] { return calls.GetAllByShop(shopID); });
  if (!list) return;
  // The checksum is renewed after the store, and only when StoreList returns true; a failed
  // download has already returned, leaving both as they were.
  if (ShareMap.StoreList(kShareCall, std::move(*list))) CallHashValue = createCallCash();
}

void InitRccCall(bool isFirst) {
  service::RccCallService bells{ShopClientNow()};
  const std::string shopID = CurShopIDNow();
  auto list = Download<std::vector<service::RccCall>>("RccCall", isFirst, [&] { return bells.GetAllByShop(shopID); });
  if (!list) return;
  for (const auto& r : *list) RccCallMap.Store(r.LingID, r);
}

std::vector<service::Call> GetCall() { return *ShareMap.GetList<service::Call>(kShareCall); }

std::optional<service::Call> GetCallByType(const std::string& type) {
  for (const auto& c : *ShareMap.GetList<service::Call>(kShareCall))
    if (c.Type == type) return c;
  return std::nullopt;
}

std::optional<service::Call> GetCallByIndex(uint8_t index) {
  for (const auto& c : *ShareMap.GetList<service::Call>(kShareCall))
    if (c.Index == index) return c;
  return std::nullopt;
}

std::optional<service::RccCall> GetRccCallByLingID(const std::string& lingID) { return RccCallMap.Load(lingID); }

std::vector<service::RccCall> GetRccCallByAddress(uint8_t address) {
  // Registrations hold the address as text, so 7 is compared as "7" and an entry written "07"
  // would not match.
  const std::string a = std::to_string(address);
  std::vector<service::RccCall> out;
  for (auto& r : RccCallMap.Values())
    if (r.Address == a) out.push_back(std::move(r));
  return out;
}

std::optional<service::RccCall> GetRccCallByAddressAndIoc(const std::string& address, int64_t loc) {
  for (auto& r : RccCallMap.Values())
    if (r.Address == address && r.Loc == loc) return r;
  return std::nullopt;
}

std::vector<RccCallGroup> GetAllRccCallGroupByAddress() {
  std::vector<RccCallGroup> groups;
  for (auto& r : RccCallMap.Values()) {
    // A group is opened the first time its address turns up, so groups follow the order in which
    // the map yields its values.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const RccCallGroup& g) { return g.Group == r.Address; });
    if (it == groups.end()) {
      groups.push_back({r.Address, {}});
      // push_back may move the vector's storage, so the iterator is taken again before use.
      it = groups.end() - 1;
    }
    it->Data.push_back(std::move(r));
  }
  return groups;
}

}  // namespace vdr::data
