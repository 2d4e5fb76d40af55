#include "vodaderav/data/peripherals.h"

#include <atomic>

#include "pkg/common/common.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/service/hardware.h"

namespace vdr::data {
namespace {

struct DeviceTexts {
  const char* failure;
  const char* conversion;
  const char* rejection;
};
constexpr DeviceTexts kBluetooth{"获取远端蓝牙音箱配置 出现异常：", "获取远端蓝牙音箱[%s] 转换发生错误： %s",
                                 "获取远端蓝牙音箱 出现异常："};
constexpr DeviceTexts kFogGlass{"获取远端雾化玻璃配置 出现异常：", "获取远端雾化玻璃[%s] 转换发生错误： %s",
                                "获取远端雾化玻璃配置 出现异常："};
constexpr DeviceTexts kIRC{"获取远端红外遥控配置 出现异常：", "获取远端红外遥控[%s] 转换发生错误： %s",
                           "获取远端红外遥控 出现异常："};
constexpr DeviceTexts kHuman{"获取远端人体感应开关配置 出现异常：", "获取远端人体感应开关配置[%s] 转换发生错误： %s",
                             "获取远端人体感应开关配置 出现异常："};
constexpr DeviceTexts kDoorCard{"获取远端刷卡灯配置 出现异常：", "获取远端刷卡灯配置 [%s] 转换发生错误： %s",
                                "获取远端刷卡灯配置 出现异常："};

service::HardwareService Hardware() {
  service::HardwareService hw;
  hw.TenantID = common::CurTenantID();
  hw.ShopCode = common::CurShopCode();
  return hw;
}

// Reads one record (or list) of the hardware service: the decoded value, or an error
// (logged with the device's texts). A refusal is logged and answers `refused`.
template <class T>
Result<std::optional<T>> ReadDevice(const DeviceTexts& t, Result<service::ResultData> reply) {
  if (!reply.ok()) {
    qellog::Error(t.failure + reply.ErrorText());
    return reply.error();
  }
  const auto& data = reply.value();
  if (!data.Accepted()) {
    qellog::Error(t.rejection + data.RefusalText());
    return std::optional<T>{};
  }
  T out{};
  auto st = data.DecodeInto(out);
  if (!st.ok()) {
    qellog::Error(gofmt::Sprintf(t.conversion, jsonx::Dump(data.ResultData), st.ErrorText()));
    return st.error();
  }
  return std::optional<T>(std::move(out));
}

template <class T>
void LoadPerTerminal(const DeviceTexts& t, Result<service::ResultData> reply, ConcurrentMap<int64_t, T>& into) {
  auto list = ReadDevice<std::vector<T>>(t, std::move(reply));
  if (!list.ok() || !list.value()) return;
  for (const auto& rec : *list.value()) into.Store(rec.Address, rec);  // a later record wins
}

std::atomic<std::shared_ptr<const SmartControlHuman>> g_human;
std::atomic<std::shared_ptr<const DoorCardModule>> g_doorCard;

}  // namespace

void InitBluetoothModuleConfig() { LoadPerTerminal(kBluetooth, Hardware().GetBluetoothModuleConfig(), BluetoothModuleConfigMap); }
void InitFogGlassConfig() { LoadPerTerminal(kFogGlass, Hardware().GetFogGlassConfig(), FogGlassConfigMap); }
void InitIRCCodeConfig() { LoadPerTerminal(kIRC, Hardware().GetIRCCodeConfig(), IRCCodeConfigMap); }

Status InitSmartControlHuman() {
  auto rec = ReadDevice<SmartControlHuman>(kHuman, Hardware().GetSmartControlHuman());
  if (!rec.ok()) return rec.error();
  if (rec.value()) g_human.store(std::make_shared<const SmartControlHuman>(std::move(*rec.value())));
  return {};
}

Status InitSmartDoorCard() {
  auto rec = ReadDevice<DoorCardModule>(kDoorCard, Hardware().GetSmartDoorCard());
  if (!rec.ok()) return rec.error();
  if (rec.value()) g_doorCard.store(std::make_shared<const DoorCardModule>(std::move(*rec.value())));
  return {};
}

std::optional<BluetoothModuleConfig> GetBluetoothModuleConfigByAddress(int64_t a) { return BluetoothModuleConfigMap.Load(a); }
std::optional<FogGlassConfig> GetFogGlassConfigByAddress(int64_t a) { return FogGlassConfigMap.Load(a); }
std::optional<IRCCodeConfig> GetIRCCodeConfigByAddress(int64_t a) { return IRCCodeConfigMap.Load(a); }
std::vector<BluetoothModuleConfig> GetBluetoothModuleConfig() { return BluetoothModuleConfigMap.Values(); }
std::vector<FogGlassConfig> GetFogGlassConfigs() { return FogGlassConfigMap.Values(); }
std::vector<IRCCodeConfig> GetIRCCodeConfigs() { return IRCCodeConfigMap.Values(); }

std::shared_ptr<const SmartControlHuman> SmartControlHumanConfig() { return g_human.load(); }
std::shared_ptr<const DoorCardModule> SmartDoorCardConfig() { return g_doorCard.load(); }

Status SaveTouchSmartConfig(const SmartControlHuman& cfg) {
  auto st = Hardware().SaveSmartControlHuman(jsonx::Encode(cfg));
  if (!st.ok()) {
    qellog::Error(st.ErrorText());
    return st;
  }
  g_human.store(std::make_shared<const SmartControlHuman>(cfg));
  return {};
}

Status SaveSmartDoorCardConfig(const DoorCardModule& cfg) {
  auto st = Hardware().SaveSmartDoorCard(jsonx::Encode(cfg));
  if (!st.ok()) {
    qellog::Error(st.ErrorText());
    return st;
  }
  g_doorCard.store(std::make_shared<const DoorCardModule>(cfg));
  return {};
}

bool CheckSmartControlHumanByAddress(int64_t address) {
  auto rec = g_human.load();
  if (!rec) return false;
  const auto panel = local::SmartConfig();
  if (!panel->Human.IsHuman1Enable && !panel->Human.IsHuman2Enable) return false;
  for (const auto& s : rec->Smarts)
    if (s.Address == address) return true;
  return false;
}

bool CheckSmartDoorCardByAddress(int64_t address) {
  auto rec = g_doorCard.load();
  if (!rec) return false;
  if (!local::SmartConfig()->DoorCard.IsDoorCardEnable) return false;
  if (rec->IsAllSmarts) return true;
  for (auto a : rec->SmartAddress)
    if (a == address) return true;
  return false;
}

void ResetPeripheralRecordsForTest() {
  g_human.store(nullptr);
  g_doorCard.store(nullptr);
}

}  // namespace vdr::data
