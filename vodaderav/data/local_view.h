// What the base data reads of the local configuration records (touch-panel switches,
// sub-module last-seen times, tea sold-out record, console switch template). The local
// records package installs these at start-up; until then every reader sees "nothing
// configured", which is also what the tests start from.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/clock/clock.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/result/result.h"

namespace vdr::data {

// The touch-panel switches ("touch-smart") the base data looks at.
struct TouchSmartFlags {
  bool IsCenterConsole = false;    // External.IsCenterConsole
  bool IsRoomLamp = false;         // External.IsRoomLamp
  bool IsRCCall = false;           // External.IsRCCall
  bool SwitchPanelEnable = false;  // SwitchPanel.Enable
  bool IsHuman1Enable = false;
  bool IsHuman2Enable = false;
  bool IsDoorCardEnable = false;   // doorCard.isDoorCardEnable
};

// One tea category's sold-out marks (the "tea-appraise" record's element).
struct TeaAppraiseItem {
  int64_t DetailIndex = 0;
  bool IsSoldOut = false;
};
VDR_JSON_NAMED(TeaAppraiseItem, (DetailIndex, "detail_index"), (IsSoldOut, "is_soldout"))
struct TeaAppraise {
  int64_t CategoryIndex = 0;
  std::vector<TeaAppraiseItem> Data;
};
VDR_JSON_NAMED(TeaAppraise, (CategoryIndex, "category_index"), (Data, "data"))

struct LocalView {
  std::function<TouchSmartFlags()> TouchSmart;
  // Sub-module code → when it was last seen connected, for one terminal address.
  std::function<std::map<int64_t, clock::TimePoint>(const std::string& address)> ModulesSeen;
  std::function<Result<std::vector<TeaAppraise>>()> ReadTeaAppraise;
  std::function<Status(const std::vector<TeaAppraise>&)> SaveTeaAppraise;
  // A copy of the console switch template with a scene's twenty numbers unpacked into it,
  // and the numbers packed back from an edited template (JSON form of the template).
  std::function<jsonx::Json(const std::vector<int64_t>& image)> UnpackScene;
  std::function<std::vector<int64_t>(const jsonx::Json& templ)> PackScene;
};

void SetLocalView(LocalView view);
LocalView GetLocalView();

// Convenience readers that answer "nothing" when the hook is missing.
TouchSmartFlags TouchSmartNow();
std::map<int64_t, clock::TimePoint> ModulesSeenNow(const std::string& address);

}  // namespace vdr::data
