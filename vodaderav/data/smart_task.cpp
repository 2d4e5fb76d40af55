/*
 * Loads the music catalogue and the smart-task flows, and turns the flows, which list their
 * terminals, into records that list each terminal's flows. A terminal's flows can then be fetched
 * with one map lookup by address.
 */
#include "vodaderav/data/smart_task.h"

#include <algorithm>
#include <charconv>

#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/hardware_read.h"

namespace vdr::data {
namespace {

// The whole text must be a decimal number: "12" gives 12, while "", "12a" and "+5" give 0, the
// same result as "0".
int64_t AddressNumber(const std::string& text) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return (ec != std::errc() || p != text.data() + text.size()) ? 0 : v;
}

}  // namespace

void InitSmartTaskBaseMusic() {
  constexpr HardwareTexts kTexts{"获取远端智能任务音乐列表 出现异常：", "获取远端智能任务音乐列表[%s] 转换发生错误： %s",
                                 "获取远端智能任务音乐列表 出现异常："};
  auto list = ReadHardware<std::vector<SmartTaskBaseMusic>>(kTexts, HardwareNow().GetSmartTaskBaseMusic());
  if (!list.ok() || !list.value()) return;
  for (const auto& m : *list.value()) SmartTaskBaseMusicMap.Store(m.MusicId, m);
}

std::vector<SmartTaskBaseMusic> GetAllTaskBaseMusics() {
  auto all = SmartTaskBaseMusicMap.Values();
  // The map promises no order by index, hence the sort; tracks with equal MusicIndex stay in the
  // order the map gave them.
  std::stable_sort(all.begin(), all.end(),
                   [](const SmartTaskBaseMusic& a, const SmartTaskBaseMusic& b) { return a.MusicIndex < b.MusicIndex; });
  return all;
}

std::optional<SmartTaskBaseMusic> GetSmartTaskBaseMusicByMusicId(const std::string& musicId) {
  return SmartTaskBaseMusicMap.Load(musicId);
}

// Reads the registered terminals at the time of the call, so they must be in CanSmartMap before
// the flows are loaded.
std::vector<AddressSmartTaskConfigDTO> changeStruct(const std::vector<SmartTaskConfig>& flows) {
  std::vector<AddressSmartTaskConfigDTO> out;
  for (const auto& smart : CanSmartMap.Values()) {
    const int64_t address = AddressNumber(smart.Address);
    AddressSmartTaskConfigDTO rec{address, smart.RoomID, {}};
    for (const auto& f : flows) {
      // A flow with neither music nor switches available has nothing to run and is dropped, even
      // if it applies to all terminals.
      if (!f.MusicAvailable && !f.SwitchAvailable) continue;
      // With IsAll set the address list is not consulted; otherwise a flow listing addresses 4 and
      // 9 reaches only those two terminals.
      const bool applies = f.IsAll || std::any_of(f.AddressInfos.begin(), f.AddressInfos.end(),
                                                  [&](const TaskSmartList& s) { return s.Address == address; });
      if (applies) rec.FlowConfigs.push_back({f.FlowID, f.FlowName, f.MusicAvailable, f.SwitchAvailable, f.Music, f.Switch});
    }
    if (!rec.FlowConfigs.empty()) out.push_back(std::move(rec));
  }
  return out;
}

void InitSmartTaskConfig() {
  constexpr HardwareTexts kTexts{"获取远端智能任务流程配置 出现异常：", "获取远端智能任务流程配置[%s] 转换发生错误： %s",
                                 "获取远端智能任务流程配置 出现异常："};
  auto flows = ReadHardware<std::vector<SmartTaskConfig>>(kTexts, HardwareNow().GetSmartTaskConfig());
  if (!flows.ok() || !flows.value()) return;
  for (auto& rec : changeStruct(*flows.value())) AddressSmartTaskConfigMap.Store(rec.Address, std::move(rec));
}

std::optional<AddressSmartTaskConfigDTO> GetSmartTaskConfigByAddress(int64_t address) {
  return AddressSmartTaskConfigMap.Load(address);
}

}  // namespace vdr::data
