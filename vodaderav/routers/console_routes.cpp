// The centre console from the web console: switch names, scenes (edit, sort, delete),
// switching a terminal to a scene or one switch, and the dimming channels.
#include <algorithm>
#include <cctype>

#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/data/local/switch_template.h"
#include "vodaderav/data/tsc_model.h"
#include "vodaderav/routers/params.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/routers/terminal.h"
#include "vodaderav/send/console.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/device/smart_delay_task.h"

namespace vdr::routers {
namespace {

constexpr auto kPushDelay = std::chrono::seconds(20);
// The highest scene index, not the number of scenes: indexes 0 to 15 make 16, so a whole list may
// hold kMaxScene + 1 entries.
constexpr int64_t kMaxScene = 15;
constexpr const char* kBadSceneIndex = "错误的索引：目前仅支持0-15";

// Body of two routes. ModeSwitch reads Index as a scene and ignores State; SetModeSingleSwitch
// reads Index as a switch number and State as the value to give it.
struct ModeSwitchSet {
  uint8_t Address = 0;
  uint8_t Index = 0;
  uint8_t State = 0;
};
VDR_JSON_NAMED(ModeSwitchSet, (Address, "address"), (Index, "index"), (State, "state"))

struct BrightUpdate {
  uint8_t Address = 0;
  // The name route reads Way and Name, the brightness route Way and Ness; a member the route does
  // not use is ignored.
  int64_t Way = 0;
  std::string Name;
  int64_t Ness = 0;
};
VDR_JSON_NAMED(BrightUpdate, (Address, "address"), (Way, "way"), (Name, "name"), (Ness, "ness"))

struct BrightGradientUpdate {
  uint8_t Address = 0;
  int64_t Way = 0, Type = 0, BRight = 0, BRightOne = 0, BRightTwo = 0, BRightThree = 0, BRightFour = 0;
  int64_t Time = 0, TimeOne = 0, TimeTwo = 0, TimeThree = 0, TimeFour = 0;
};
VDR_JSON_NAMED(BrightGradientUpdate, (Address, "address"), (Way, "way"), (Type, "type"), (BRight, "bRight"),
               (BRightOne, "bRightOne"), (BRightTwo, "bRightTwo"), (BRightThree, "bRightThree"),
               (BRightFour, "bRightFour"), (Time, "time"), (TimeOne, "timeOne"), (TimeTwo, "timeTwo"),
               (TimeThree, "timeThree"), (TimeFour, "timeFour"))

bool Blank(const std::string& s) {
  // all_of is true for an empty range, so an empty name counts as blank too. The lambda takes
  // unsigned char because isspace is undefined for negative values, which the bytes of UTF-8 text
  // can be as plain char.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

void GetEditConsoleTemplate(app::Gin& g) {
  auto t = local::SwitchTemplateService().GetEditSwitchTemplate();
  if (!t.ok()) return g.Refused(t.ErrorText());
  g.Success(jsonx::Encode(t.value()));
}

void SaveEditConsoleTemplate(app::Gin& g) {
  GuardBind<local::EditSwitchTemplate>(g, [&](const local::EditSwitchTemplate& names) {
    if (auto st = local::SwitchTemplateService().UpdateSwitchName(names); !st.ok()) return g.Failed(st.ErrorText());
    // The names are stored and the client answered before the push to the terminals is scheduled,
    // so the answer does not wait for the delay. A failed save has returned by now and schedules
    // nothing.
    g.Success();
    work::TimedExecSendCenterSwitchNameToSmart(0, kPushDelay);
  });
}

void GetTsModelTemplate(app::Gin& g) {
  // Text that is no number is answered with the parse error, before any lookup.
  auto index = Atoi(g.Param("index"));
  if (!index.ok()) return g.Failed(index.ErrorText());
  auto t = data::GetTscModelTemplateRes(index.value());
  if (!t.ok()) return g.Failed(t.ErrorText());
  g.Success(jsonx::Encode(t.value()));
}

void SaveTsModelTemplate(app::Gin& g) {
  GuardBind<data::TscModelTemplateRes>(g, [&](const data::TscModelTemplateRes& rec) {
    if (Blank(rec.Name)) return g.Refused(app::kRuleBroken);
    // -1 asks the cloud for a new scene's index.
    if (rec.Index < -1 || rec.Index > kMaxScene) return g.Failed(kBadSceneIndex);
    // Only -1 to 15 gets here. The error text of the save is passed on as the answer, so a failure
    // while asking for a new index shows its own reason.
    if (auto st = data::SaveTscModel(rec); !st.ok()) return g.Failed(st.ErrorText());
    g.Success("保存成功");
  });
}

void SortTsModelTemplate(app::Gin& g) {
  GuardBind<std::vector<data::TscModelRes>>(g, [&](const std::vector<data::TscModelRes>& order) {
    // At most 16 entries pass, one for each index from 0 to 15; an empty list is refused since it
    // gives no order.
    if (order.empty() || order.size() > kMaxScene + 1) return g.Refused(app::kRuleBroken);
    if (auto st = data::SortTscModel(order); !st.ok()) return g.Failed(st.ErrorText());
    g.Success("保存成功");
  });
}

void DeleteTsModelTemplate(app::Gin& g) {
  if (!Guard(g)) return;
  auto index = Atoi(g.Param("index"));
  if (!index.ok()) return g.Failed(index.ErrorText());
  // Unlike in the save, -1 is refused here: a deletion must name an existing index.
  if (index.value() < 0 || index.value() > kMaxScene) return g.Failed(kBadSceneIndex);
  if (auto st = data::DeleteTscModelByIndex(index.value()); !st.ok()) return g.Failed(st.ErrorText());
  g.Success("删除成功");
}

void ModeSwitch(app::Gin& g) {
  GuardBind<ModeSwitchSet>(g, [&](const ModeSwitchSet& m) {
    // Index is a uint8_t and cannot be negative, so the upper bound is the only check needed.
    if (m.Index > kMaxScene) return g.Failed("情景模式索引错误仅支持 0-15");
    // The answer text is built before the call, while the frame is sent by the lambda, which gets
    // the sender for the terminal at m.Address.
    SendAndAnswer(g, m.Address, gofmt::Sprintf("%s中控切换至[情景模式:%d] 发送成功", TargetText(m.Address), m.Index),
                  [&](send::UsbCanSend& s) { s.CenterConsoleModeSwitch(m.Index); });
  });
}

void SetModeSingleSwitch(app::Gin& g) {
  GuardBind<ModeSwitchSet>(g, [&](const ModeSwitchSet& m) {
    SendAndAnswer(g, m.Address, gofmt::Sprintf("%s中控开关编号:%d 值:%d", TargetText(m.Address), m.Index, m.State),
                  [&](send::UsbCanSend& s) {
                    s.CenterConsoleSingle(m.Index, m.State);
                    // The read goes out after the write on the same sender, so that it asks for
                    // the console's state as changed; the other way round it would ask for the old
                    // one.
                    s.CenterConsoleRead();
                  });
  });
}

void BrightUpdateName(app::Gin& g) {
  GuardBind<BrightUpdate>(g, [&](const BrightUpdate& b) {
    SendAndAnswer(g, b.Address, "设置中...",
                  [&](send::UsbCanSend& s) { s.SetBrightName(static_cast<uint8_t>(b.Way), b.Name); });
  });
}

void BrightUpdateNess(app::Gin& g) {
  GuardBind<BrightUpdate>(g, [&](const BrightUpdate& b) {
    SendAndAnswer(g, b.Address, "设置中...", [&](send::UsbCanSend& s) {
      s.SetBrightness(static_cast<uint8_t>(b.Way), static_cast<uint8_t>(b.Ness));
      // As with a single switch, the state is asked for only once the new brightness is sent.
      s.CenterConsoleRead();
    });
  });
}

void GradientLightUpdateNess(app::Gin& g) {
  GuardBind<BrightGradientUpdate>(g, [&](const BrightGradientUpdate& b) {
    // The low byte of each field, in the frame's order.
    auto low = [](int64_t v) { return static_cast<uint8_t>(v & 0xFF); };
    // The initializer is positional: Type comes before Way here, although the request struct
    // declares Way first. Then follow the five brightness values and the five times. Reordering
    // the members of either struct must not change this order. For a value above one byte the mask
    // keeps the rest, as 300 & 0xFF = 44.
    const send::BrightGradientSet set{low(b.Type),      low(b.Way),         low(b.BRight),     low(b.BRightOne),
                                      low(b.BRightTwo), low(b.BRightThree), low(b.BRightFour), low(b.Time),
                                      low(b.TimeOne),   low(b.TimeTwo),     low(b.TimeThree),  low(b.TimeFour)};
    SendAndAnswer(g, b.Address, "设置中...", [&](send::UsbCanSend& s) {
      s.SetBrightnessGradient(set);
      s.CenterConsoleRead();
    });
  });
}

void GetTsModel(app::Gin& g) { g.Success(jsonx::Encode(data::GetAllTsModelRes())); }

}  // namespace

// The POST paths are all fixed, so "sort", "switch" and "template" are never taken for an index.
// Only the GET of a template and the DELETE carry :index, the name under which their handlers
// fetch it with g.Param.
void RegisterConsoleRoutes(Engine& r) {
  r.GET("/center-console/edit-template", GetEditConsoleTemplate);
  r.POST("/center-console/edit-template", SaveEditConsoleTemplate);
  r.GET("/center-console/model", GetTsModel);
  r.GET("/center-console/model/:index/template", GetTsModelTemplate);
  r.POST("/center-console/model/sort", SortTsModelTemplate);
  r.POST("/center-console/model/template", SaveTsModelTemplate);
  r.DELETE("/center-console/model/:index", DeleteTsModelTemplate);
  r.POST("/center-console/model/switch", ModeSwitch);
  r.POST("/center-console/model/single/switch", SetModeSingleSwitch);
}

// The dimming routes are registered apart from the console's and live under /smart, but send
// through the same SendAndAnswer path.
void RegisterBrightRoutes(Engine& r) {
  r.POST("/smart/bright/name/update", BrightUpdateName);
  r.POST("/smart/bright/ness/update", BrightUpdateNess);
  r.POST("/smart/gradient-light/ness/update", GradientLightUpdateNess);
}

}  // namespace vdr::routers
