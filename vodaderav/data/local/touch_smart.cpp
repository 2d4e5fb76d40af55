/*
 * Loads, saves and shares the panels' function-switch record. Loading goes through LoadRecord with
 * the rule below, which names the cloud path, the messages and the fields that take part in the
 * sync. The shared copy sits in one slot that is swapped whole. A save passes the check, the cloud
 * and the row before it reaches that slot.
 */
#include "vodaderav/data/local/touch_smart.h"

#include "qellib/common/nodestroy/nodestroy.h"
#include "vodaderav/data/local/record_sync.h"
namespace vdr::local {
namespace {

Published<TouchSmartConfig> g_smart;

// ircEnable, bluetoothModuleEnable and newConsolePanelEnable are local only.
jsonx::OJson Synced(const TouchSmartConfig& c) {
  // These names repeat the header's JSON mapping by hand. A field added here belongs in CopySynced
  // too, or the two would cover different fields.
  return jsonx::OJson{{"compatible", jsonx::Encode(c.Compatible)}, {"isNTC", c.IsNTC},
                      {"external", jsonx::Encode(c.External)},     {"human", jsonx::Encode(c.Human)},
                      {"switchPanel", jsonx::Encode(c.SwitchPanel)}, {"doorCard", jsonx::Encode(c.DoorCard)},
                      {"gradientLightTime", jsonx::Encode(c.GradientLightTime)}};
}

// Leaves the three local-only switches in `to` as they were.
void CopySynced(const TouchSmartConfig& from, TouchSmartConfig& to) {
  to.Compatible = from.Compatible;
  to.IsNTC = from.IsNTC;
  to.External = from.External;
  to.Human = from.Human;
  to.SwitchPanel = from.SwitchPanel;
  to.DoorCard = from.DoorCard;
  to.GradientLightTime = from.GradientLightTime;
}

const SyncRule<TouchSmartConfig>& Rule() {
  // The initialisers go by position, so their order must follow SyncRule's members.
  static const SyncRule<TouchSmartConfig> s{"/api/k7/function-switch-config",
                                            "获取远端外设配置 出现异常：%s 尝试修复访问机制",
                                            "获取远端外设配置 出现异常：",
                                            "获取远端外设配置 出现异常：",
                                            "获取远端外设配置[%s] 转换发生错误： %s",
                                            "保存外设配置发生错误： %s",
                                            CreateTouchSmartConfig,
                                            Synced,
                                            CopySynced,
                                            nullptr};
  return s;
}

}  // namespace

TouchSmartConfig CreateTouchSmartConfig() { return TouchSmartConfig{}; }

std::shared_ptr<const TouchSmartConfig> SmartConfig() {
  // One load serves both the test and the return, so a reset in between can't turn the result into
  // null.
  if (auto p = g_smart->load()) return p;
  static const NoDestroy<std::shared_ptr<const TouchSmartConfig>> defaults(std::make_shared<const TouchSmartConfig>());
  return *defaults;
}
// Stores a new object each time; a reader holding the earlier pointer keeps an unchanged record.
void PublishSmartConfig(TouchSmartConfig c) { g_smart->store(std::make_shared<const TouchSmartConfig>(std::move(c))); }
void ResetSmartConfig() { g_smart->store(nullptr); }

Loaded<TouchSmartConfig> TouchSmartConfigService::Get(bool isSyncServer) const {
  return LoadRecord(*this, isSyncServer, Rule());
}

Result<std::shared_ptr<const TouchSmartConfig>> TouchSmartConfigService::GetTouchSmartConfig() const {
  if (auto p = g_smart->load()) return p;
  auto loaded = Get(true);
  if (!loaded.status.ok()) return loaded.status.error();
  PublishSmartConfig(std::move(loaded.record));
  return g_smart->load();
}

Status TouchSmartConfigService::Save(const TouchSmartConfig& c) const {
  // Checked before anything is sent: a delay of 0 or an index of 16 is refused, while 1, -1 and 15
  // pass.
  if (c.Human.Human1Delay < 1 || c.Human.Human2Delay < 1 || c.DoorCard.DoorCardSwitchIndex < -1 ||
      c.DoorCard.DoorCardSwitchIndex > 15)
    return Error("检测参数存在错误！");
  // The whole record is sent, with the local-only switches that Synced leaves out.
  if (auto st = GetHardwareCloud()->Save("/api/k7/function-switch-config/save", jsonx::Encode(c)); !st.ok()) {
    qellog::Error(st.ErrorText());
    return Error("服务器访问异常！");
  }
  // Publishing waits for the row, so a failed write leaves readers on the earlier copy.
  if (auto st = SaveData(c); !st.ok()) return st;
  PublishSmartConfig(c);
  return {};
}

}  // namespace vdr::local
