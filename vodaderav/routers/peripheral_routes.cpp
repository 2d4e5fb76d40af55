// Bluetooth speaker, fog-glass and infra-red remote settings: lists, candidate terminals,
// deletes, saves and the speaker's re-pair. Deletes and re-pair parse the path address
// first ("地址错误") and hold the guard to that terminal; they answer failed, saves refused.
#include "vodaderav/routers/params.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/routers/terminal.h"
#include "vodaderav/work/device/smart_bluetooth_module.h"
#include "vodaderav/work/device/smart_fog_glass.h"
#include "vodaderav/work/device/smart_irc_code.h"
#include "vodaderav/work/device/smart_peripheral_rows.h"

namespace vdr::routers {
namespace {

constexpr const char* kEmptyBatch = "保存信息不能为空";
// A batch holds at most one setting per terminal address (1 to 255); each setting may
// cost pauses on the bus, so a longer list is refused rather than held for minutes.
constexpr std::size_t kMaxBatch = 255;

// A delete or re-pair by the path address, answered failed with the operation's error. A
// re-pair (`sends`) is only a command to the terminal: an address that leads nowhere is
// refused first, and so is address 0, which would reach every terminal. A delete takes any
// address the cloud may hold a setting for (0 and beyond 255 too: the delete then sends
// nothing) and removes the setting whether or not the terminal is reachable.
void ByPathAddress(app::Gin& g, Status (*op)(int64_t), const char* success, bool sends = false) {
  auto address = Atoi(g.Param("address"));
  if (!address.ok() || (sends && !work::ValidSettingAddress(address.value()))) return g.Failed(kBadAddress);
  if (!Guard(g, {address.value()})) return;
  if (sends && !SenderFor(g, address.value())) return;
  if (auto st = op(address.value()); !st.ok()) return g.Failed(st.ErrorText());
  g.Success(success);
}

// A save of one setting from the body, refused with the operation's error; a setting for a
// terminal that is not registered is refused before anything is stored.
template <class T>
void SaveOne(app::Gin& g, Status (*op)(const T&)) {
  if (!Guard(g)) return;
  T rec;
  if (!app::Bind(g, rec)) return;
  if (!SettingTargetRegistered(g, rec.Address)) return;
  if (auto st = op(rec); !st.ok()) return g.Refused(st.ErrorText());
  g.Success("保存成功");
}

template <class T>
void SaveBatch(app::Gin& g, Status (*op)(const std::vector<T>&)) {
  if (!Guard(g)) return;
  std::vector<T> list;
  if (!app::Bind(g, list)) return;
  if (list.empty()) return g.Refused(kEmptyBatch);
  if (list.size() > kMaxBatch) return g.Refused(app::kRuleBroken);
  for (const auto& rec : list)
    if (!SettingTargetRegistered(g, rec.Address)) return;
  if (auto st = op(list); !st.ok()) return g.Refused(st.ErrorText());
  g.Success("保存成功");
}

// The route table's handlers.
void GetIrcCodeList(app::Gin& g) { g.Success(jsonx::Encode(work::GetIRCCodeConfigDTOs(g.Query("key")))); }
void GetIrcCodeSmarts(app::Gin& g) { g.Success(jsonx::Encode(work::GetAllIRCCodeConfigSmarts())); }
void DeleteIrcCodeConfig(app::Gin& g) { ByPathAddress(g, work::DeleteIRCCodeConfig, "删除成功"); }
void BatchSaveIRCCodeConfigs(app::Gin& g) { SaveBatch<data::IRCCodeConfig>(g, work::BatchSaveIRCCodeConfigs); }
void UpdateIRCCodeConfig(app::Gin& g) { SaveOne<data::IRCCodeConfig>(g, work::UpdateIRCCodeConfig); }

void GetAllBluetoothModuleConfigs(app::Gin& g) {
  g.Success(jsonx::Encode(work::GetBluetoothModuleConfigDTOs(g.Query("key"))));
}
void GetAllBluetoothModuleSmarts(app::Gin& g) { g.Success(jsonx::Encode(work::GetAllBluetoothModuleConfigSmarts())); }
void DeleteBluetoothModuleConfig(app::Gin& g) { ByPathAddress(g, work::DeleteBluetoothModuleConfig, "删除成功"); }
void SaveBluetoothModuleConfig(app::Gin& g) {
  SaveOne<data::BluetoothModuleConfig>(g, work::SaveBluetoothModuleConfig);
}
void BindBluetoothModuleConfig(app::Gin& g) { ByPathAddress(g, work::BindBluetoothModuleConfig, "操作成功", true); }

void GetFogGlassList(app::Gin& g) { g.Success(jsonx::Encode(work::GetFogGlassConfigDTOs(g.Query("key")))); }
void GetFogGlassSmarts(app::Gin& g) { g.Success(jsonx::Encode(work::GetAllFogGlassConfigSmarts())); }
void DeleteFogGlassConfig(app::Gin& g) { ByPathAddress(g, work::DeleteFogGlassConfig, "删除成功"); }
void BatchSaveFogGlassConfigs(app::Gin& g) { SaveBatch<data::FogGlassConfig>(g, work::BatchSaveFogGlassConfigs); }
void UpdateFogGlassConfig(app::Gin& g) { SaveOne<data::FogGlassConfig>(g, work::UpdateFogGlassConfig); }

}  // namespace

void RegisterPeripheralRoutes(Engine& r) {
  r.GET("/irc-code", GetIrcCodeList);
  r.GET("/irc-code/smarts", GetIrcCodeSmarts);
  r.DELETE("/irc-code/del/:address", DeleteIrcCodeConfig);
  r.POST("/irc-code/batch", BatchSaveIRCCodeConfigs);
  r.POST("/irc-code", UpdateIRCCodeConfig);

  r.GET("/bluetooth-module", GetAllBluetoothModuleConfigs);
  r.GET("/bluetooth-module/smarts", GetAllBluetoothModuleSmarts);
  r.DELETE("/bluetooth-module/del/:address", DeleteBluetoothModuleConfig);
  r.POST("/bluetooth-module", SaveBluetoothModuleConfig);
  r.PUT("/bluetooth-module/bind/:address", BindBluetoothModuleConfig);

  r.GET("/fog-glass", GetFogGlassList);
  r.GET("/fog-glass/smarts", GetFogGlassSmarts);
  r.DELETE("/fog-glass/del/:address", DeleteFogGlassConfig);
  r.POST("/fog-glass/batch", BatchSaveFogGlassConfigs);
  r.POST("/fog-glass", UpdateFogGlassConfig);
}

}  // namespace vdr::routers
