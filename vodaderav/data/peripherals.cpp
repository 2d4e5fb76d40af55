/*
 * Loads peripheral settings from the cloud's hardware service and answers lookups from memory.
 * Replies pass through ReadHardware; per-terminal records then go into concurrent maps keyed by
 * address, while the presence and door-card records are each published whole into a shared slot.
 * Saving sends a record first and puts it in the same slot only on success, so the two address
 * checks see whichever record was last loaded or saved. Those checks also depend on the panel's
 * local enable switches.
 */
#include "vodaderav/data/peripherals.h"

#include "qellib/common/concurrent/shared_slot.h"
#include "vodaderav/data/hardware_read.h"
#include "vodaderav/data/local/touch_smart.h"

namespace vdr::data {
namespace {

using DeviceTexts = HardwareTexts;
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

// Merges a reply into the map: an address in the reply replaces its entry, and addresses missing
// from it keep theirs because nothing is erased. A failed read, or a good one without a value,
// leaves the map untouched.
template <class T>
void LoadPerTerminal(const DeviceTexts& t, Result<service::ResultData> reply, concurrent::ConcurrentMap<int64_t, T>& into) {
  auto list = ReadHardware<std::vector<T>>(t, std::move(reply));
  if (!list.ok() || !list.value()) return;
  for (const auto& rec : *list.value()) into.Store(rec.Address, rec);  // a later record wins
}

concurrent::SharedSlot<const SmartControlHuman> g_human;
concurrent::SharedSlot<const DoorCardModule> g_doorCard;

// Each module's switch numbers padded with 0, or cut, to exactly kSwitchNumberCount.
SmartControlHuman EightSwitchNumbers(SmartControlHuman cfg) {
  // Works on a by-value copy, so the caller's record keeps its length. With a count of 8, {3, 5}
  // becomes {3, 5, 0, 0, 0, 0, 0, 0}, and a list of ten loses its last two.
  for (auto* m : {&cfg.Module1, &cfg.Module2}) m->SwitchNumbers.resize(kSwitchNumberCount, 0);
  return cfg;
}

}  // namespace

void InitBluetoothModuleConfig() { LoadPerTerminal(kBluetooth, HardwareNow().GetBluetoothModuleConfig(), BluetoothModuleConfigMap); }
void InitFogGlassConfig() { LoadPerTerminal(kFogGlass, HardwareNow().GetFogGlassConfig(), FogGlassConfigMap); }
void InitIRCCodeConfig() { LoadPerTerminal(kIRC, HardwareNow().GetIRCCodeConfig(), IRCCodeConfigMap); }

Status InitSmartControlHuman() {
  auto rec = ReadHardware<SmartControlHuman>(kHuman, HardwareNow().GetSmartControlHuman());
  if (!rec.ok()) return rec.error();
  // A good read without a value still returns success and keeps the record already held. Padding
  // has to come first, since the slot holds a const record.
  if (rec.value()) g_human.store(std::make_shared<const SmartControlHuman>(EightSwitchNumbers(std::move(*rec.value()))));
  return {};
}

Status InitSmartDoorCard() {
  auto rec = ReadHardware<DoorCardModule>(kDoorCard, HardwareNow().GetSmartDoorCard());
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

namespace {
// A shared record becomes the sent one only after the cloud took it.
template <class T>
Status PublishAfterSave(Status saved, const T& cfg, concurrent::SharedSlot<const T>& shared) {
  // On a failed save the slot keeps its previous record, so readers do not see settings the cloud
  // did not accept.
  if (!saved.ok()) {
    qellog::Error(saved.ErrorText());
    return saved;
  }
  shared.store(std::make_shared<const T>(cfg));
  return {};
}
}  // namespace

Status CheckSmartControlHumanFieldRules(const SmartControlHuman& cfg) {
  // Only too long a list fails: 8 numbers pass, 9 do not, and a short or empty one is left for the
  // padding.
  for (const auto* m : {&cfg.Module1, &cfg.Module2})
    if (m->SwitchNumbers.size() > kSwitchNumberCount) return Error("检测参数存在错误！");
  return {};
}

Status SaveTouchSmartConfig(const SmartControlHuman& cfg) {
  // Must run before the padding, which would cut a longer list to 8 and so hide the excess from
  // this check.
  if (auto st = CheckSmartControlHumanFieldRules(cfg); !st.ok()) return st;
  const SmartControlHuman eight = EightSwitchNumbers(cfg);
  // The padded copy is both sent and published, so memory holds exactly what was encoded.
  return PublishAfterSave(HardwareNow().SaveSmartControlHuman(jsonx::Encode(eight)), eight, g_human);
}

Status SaveSmartDoorCardConfig(const DoorCardModule& cfg) {
  return PublishAfterSave(HardwareNow().SaveSmartDoorCard(jsonx::Encode(cfg)), cfg, g_doorCard);
}

bool CheckSmartControlHumanByAddress(int64_t address) {
  auto rec = g_human.load();
  if (!rec) return false;
  const auto panel = local::SmartConfig();
  // One enabled sensor is enough; with both off, even an address listed in the shared record is
  // refused.
  if (!panel->Human.IsHuman1Enable && !panel->Human.IsHuman2Enable) return false;
  for (const auto& s : rec->Smarts)
    if (s.Address == address) return true;
  return false;
}

bool CheckSmartDoorCardByAddress(int64_t address) {
  auto rec = g_doorCard.load();
  if (!rec) return false;
  if (!local::SmartConfig()->DoorCard.IsDoorCardEnable) return false;
  // The all-terminals flag wins over the address list, which is searched only when the flag is
  // off; an empty list then matches nothing.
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
