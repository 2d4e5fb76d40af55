/*
 * Loads the shop's sounds and sound set-ups into shared stores, then resolves an announcement name
 * to a set-up and its playable sounds. InitSound fills SoundMap and the shared set-up list in two
 * independent steps, so a failure in one is logged and the other still runs. The lookups read
 * those stores and return copies.
 */
#include "vodaderav/data/sound.h"

#include "vodaderav/data/load_frame.h"

namespace vdr::data {

void InitSound() {
  service::SoundService ss{ShopClientNow()};
  const std::string shopID = CurShopIDNow();
  if (auto sounds = ss.GetAllSoundByShop(shopID); !sounds.ok())
    service::FirstRefreshFailure::LogError("更新基础数据 Sound 出现异常：" + sounds.ErrorText());
  else
    for (const auto& s : sounds.value()) SoundMap.Store(s.AutoID, s);

  if (auto setups = ss.GetAllSoundSetUpByShop(shopID); !setups.ok())
    service::FirstRefreshFailure::LogError("更新基础数据 Sound SetUp 出现异常：" + setups.ErrorText());
  else
    ShareMap.StoreList(kShareSoundSetUp, std::move(setups).value());
}

std::pair<std::optional<service::SoundSetUp>, std::vector<service::Sound>> GetPlaySound(const std::string& prefixField,
                                                                                           const std::string& rootField) {
  std::optional<service::SoundSetUp> chosen, fallback;
  const std::string full = rootField + "-" + prefixField;
  for (const auto& s : *ShareMap.GetList<service::SoundSetUp>(kShareSoundSetUp)) {
    // With root "call" and prefix "vip" this looks for "call-vip". A plain "call" met earlier is
    // only remembered, because the exact type may still follow in the list.
    if (!prefixField.empty() && s.Type == full) {
      chosen = s;
      break;
    }
    if (s.Type == rootField) {
      if (prefixField.empty()) {
        chosen = s;
        break;
      }
      fallback = s;
    }
  }
  if (!chosen) chosen = fallback;
  if (!chosen) return {};
  std::vector<service::Sound> sounds;
  size_t start = 0;
  const std::string& ids = chosen->Sounds;
  // An id list "3,,7" yields "3", skips the empty piece and yields "7"; start then becomes 5, past
  // the size of 4, which ends the loop. Ids absent from SoundMap are left out.
  while (start <= ids.size()) {
    size_t end = ids.find(',', start);
    if (end == std::string::npos) end = ids.size();
    const std::string id = ids.substr(start, end - start);
    if (!id.empty())
      if (auto snd = SoundMap.Load(id)) sounds.push_back(std::move(*snd));
    start = end + 1;
  }
  return {chosen, std::move(sounds)};
}

std::optional<service::SoundSetUp> GetSoundSetUp(const std::string& type) {
  for (const auto& s : *ShareMap.GetList<service::SoundSetUp>(kShareSoundSetUp))
    if (s.Type == type) return s;
  return std::nullopt;
}

}  // namespace vdr::data
