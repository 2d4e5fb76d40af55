// The shop-wide panel configuration sets: room-state lamp colours and console plans, the
// peripheral configuration, human-presence switching, the door-card lamp binding. A save
// stores the set, answers, and schedules the push of the set to every terminal 20 s later
// as a unique task, so several saves lead to one push of the latest state.
#include "vodaderav/data/local/room_state_work.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/routers/terminal.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/device/smart_delay_task.h"

namespace vdr::routers {
namespace {

constexpr auto kPushDelay = std::chrono::seconds(20);

struct DoorCardSwitchReset {
  uint8_t Address = 0;
  uint8_t SwitchIndex = 0;
};
VDR_JSON_NAMED(DoorCardSwitchReset, (Address, "address"), (SwitchIndex, "switchIndex"))

void RoomLampConfig(app::Gin& g) {
  auto c = local::RoomStateWorkConfigService().GetRoomStateLampConfig();
  if (!c.ok()) return g.Refused(c.ErrorText());
  g.Success(jsonx::Encode(c.value()));
}

void SaveRoomLampConfig(app::Gin& g) {
  if (!Guard(g)) return;
  local::RoomStateLampConfig c;
  if (!app::Bind(g, c)) return;
  if (!local::CheckRoomStateLampFieldRules(c).ok()) return g.Refused(app::kRuleBroken);
  if (auto st = local::RoomStateWorkConfigService().SaveRoomStateLampConfig(c); !st.ok()) return g.Failed(st.ErrorText());
  g.Success("保存成功");
  work::TimedExecSendRoomLampConfig(0, kPushDelay);
}

void RoomStateCenterConsoleConfig(app::Gin& g) {
  auto c = local::RoomStateWorkConfigService().GetRoomStateCenterConsoleConfig();
  if (!c.ok()) return g.Refused(c.ErrorText());
  g.Success(jsonx::Encode(c.value()));
}

void SaveRoomStateCenterConsoleConfig(app::Gin& g) {
  if (!Guard(g)) return;
  local::RoomStateCenterConsoleConfig c;
  if (!app::Bind(g, c)) return;
  if (!local::CheckCenterConsoleFieldRules(c).ok()) return g.Refused(app::kRuleBroken);
  if (auto st = local::RoomStateWorkConfigService().SaveRoomStateCenterConsoleConfig(c); !st.ok())
    return g.Failed(st.ErrorText());
  g.Success("保存成功");
  work::TimedExecCenterConsoleShowModelIndexSet(0, kPushDelay);
}

void SmartPeripheralConfig(app::Gin& g) {
  auto c = local::TouchSmartConfigService().GetTouchSmartConfig();
  if (!c.ok()) return g.Refused(c.ErrorText());
  g.Success(jsonx::Encode(*c.value()));
}

void SaveSmartPeripheralConfig(app::Gin& g) {
  if (!Guard(g)) return;
  local::TouchSmartConfig c;
  if (!app::Bind(g, c)) return;
  if (auto st = local::TouchSmartConfigService().Save(c); !st.ok()) return g.Failed(st.ErrorText());
  g.Success();
  work::TimedExecSendSmartConfig(0, kPushDelay, true);
}

// A set not in memory yet is loaded from the cloud first; a cloud that answers without a
// record leaves none, answered as null.
void SmartControlHuman(app::Gin& g) {
  if (!data::SmartControlHumanConfig()) {
    if (auto st = data::InitSmartControlHuman(); !st.ok()) return g.Refused(st.ErrorText());
  }
  auto c = data::SmartControlHumanConfig();
  g.Success(c ? jsonx::Encode(*c) : jsonx::OJson(nullptr));
}

void SaveSmartControlHuman(app::Gin& g) {
  if (!Guard(g)) return;
  data::SmartControlHuman c;
  if (!app::Bind(g, c)) return;
  if (!data::CheckSmartControlHumanFieldRules(c).ok()) return g.Refused(app::kRuleBroken);
  if (auto st = data::SaveTouchSmartConfig(c); !st.ok()) return g.Failed(st.ErrorText());
  g.Success();
  work::TimedExecSmartHuman(0, kPushDelay);
}

void SmartDoorCard(app::Gin& g) {
  if (!data::SmartDoorCardConfig()) {
    if (auto st = data::InitSmartDoorCard(); !st.ok()) return g.Refused(st.ErrorText());
  }
  auto c = data::SmartDoorCardConfig();
  g.Success(c ? jsonx::Encode(*c) : jsonx::OJson(nullptr));
}

void SaveSmartDoorCard(app::Gin& g) {
  if (!Guard(g)) return;
  data::DoorCardModule c;
  if (!app::Bind(g, c)) return;
  if (auto st = data::SaveSmartDoorCardConfig(c); !st.ok()) return g.Failed(st.ErrorText());
  g.Success();
  work::TimedExecSmartDoorCard(0, kPushDelay);
}

void SaveSmartDoorCardSwitchReset(app::Gin& g) {
  if (!Guard(g)) return;
  DoorCardSwitchReset r;
  if (!app::Bind(g, r)) return;
  if (r.SwitchIndex < 1 || r.SwitchIndex > 9) return g.Refused("无效的开关索引 仅支持 1-9");
  // The switch becomes a normal switch again, no longer the card-lamp switch.
  SendAndAnswer(g, r.Address, nullptr, [&](send::UsbCanSend& s) { s.SetDoorCardSwitch(r.SwitchIndex, false); });
}

}  // namespace

void RegisterPanelRoutes(Engine& r) {
  r.GET("/room-state/lamp-color-config", RoomLampConfig);
  r.POST("/room-state/lamp-color-config", SaveRoomLampConfig);
  r.GET("/room-state/center-console-config", RoomStateCenterConsoleConfig);
  r.POST("/room-state/center-console-config", SaveRoomStateCenterConsoleConfig);
  r.GET("/smart/peripheral-config", SmartPeripheralConfig);
  r.POST("/smart/peripheral-config", SaveSmartPeripheralConfig);
  r.GET("/smart/human-config", SmartControlHuman);
  r.POST("/smart/human-config", SaveSmartControlHuman);
  r.GET("/smart/door-card-config", SmartDoorCard);
  r.POST("/smart/door-card-config", SaveSmartDoorCard);
  r.POST("/smart/door-card/switch-reset", SaveSmartDoorCardSwitchReset);
}

}  // namespace vdr::routers
