#include "vodaderav/data/smart_task.h"

#include <algorithm>
#include <charconv>

#include "pkg/common/common.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/service/hardware.h"

namespace vdr::data {
namespace {

service::HardwareService Hardware() {
  service::HardwareService hw;
  hw.TenantID = common::CurTenantID();
  hw.ShopCode = common::CurShopCode();
  return hw;
}

template <class T>
std::optional<T> ReadList(Result<service::ResultData> reply, const char* failText, const char* convText) {
  if (!reply.ok()) {
    qellog::Error(failText + reply.ErrorText());
    return std::nullopt;
  }
  if (!reply->Accepted()) {
    qellog::Error(failText + reply->RefusalText());
    return std::nullopt;
  }
  T out{};
  if (auto st = reply->DecodeInto(out); !st.ok()) {
    qellog::Error(gofmt::Sprintf(convText, jsonx::Dump(reply->ResultData), st.ErrorText()));
    return std::nullopt;
  }
  return out;
}

int64_t AddressNumber(const std::string& text) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return (ec != std::errc() || p != text.data() + text.size()) ? 0 : v;
}

}  // namespace

void InitSmartTaskBaseMusic() {
  auto list = ReadList<std::vector<SmartTaskBaseMusic>>(Hardware().GetSmartTaskBaseMusic(),
                                                        "获取远端智能任务音乐列表 出现异常：",
                                                        "获取远端智能任务音乐列表[%s] 转换发生错误： %s");
  if (!list) return;
  for (const auto& m : *list) SmartTaskBaseMusicMap.Store(m.MusicId, m);
}

std::vector<SmartTaskBaseMusic> GetAllTaskBaseMusics() {
  auto all = SmartTaskBaseMusicMap.Values();
  std::stable_sort(all.begin(), all.end(),
                   [](const SmartTaskBaseMusic& a, const SmartTaskBaseMusic& b) { return a.MusicIndex < b.MusicIndex; });
  return all;
}

std::optional<SmartTaskBaseMusic> GetSmartTaskBaseMusicByMusicId(const std::string& musicId) {
  return SmartTaskBaseMusicMap.Load(musicId);
}

std::vector<AddressSmartTaskConfigDTO> changeStruct(const std::vector<SmartTaskConfig>& flows) {
  std::vector<AddressSmartTaskConfigDTO> out;
  for (const auto& smart : CanSmartMap.Values()) {
    const int64_t address = AddressNumber(smart.Address);
    AddressSmartTaskConfigDTO rec{address, smart.RoomID, {}};
    for (const auto& f : flows) {
      if (!f.MusicAvailable && !f.SwitchAvailable) continue;
      const bool applies = f.IsAll || std::any_of(f.AddressInfos.begin(), f.AddressInfos.end(),
                                                  [&](const TaskSmartList& s) { return s.Address == address; });
      if (applies) rec.FlowConfigs.push_back({f.FlowID, f.FlowName, f.MusicAvailable, f.SwitchAvailable, f.Music, f.Switch});
    }
    if (!rec.FlowConfigs.empty()) out.push_back(std::move(rec));
  }
  return out;
}

void InitSmartTaskConfig() {
  auto flows = ReadList<std::vector<SmartTaskConfig>>(Hardware().GetSmartTaskConfig(), "获取远端智能任务流程配置 出现异常：",
                                                      "获取远端智能任务流程配置[%s] 转换发生错误： %s");
  if (!flows) return;
  for (auto& rec : changeStruct(*flows)) AddressSmartTaskConfigMap.Store(rec.Address, std::move(rec));
}

std::optional<AddressSmartTaskConfigDTO> GetSmartTaskConfigByAddress(int64_t address) {
  return AddressSmartTaskConfigMap.Load(address);
}

}  // namespace vdr::data
