// The centre-console scene modes: a copy of the cloud's scenes, and their editing (list,
// edit, create, reorder, delete), always saved in the cloud first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"
#include "qellib/common/concurrent/concurrent_map.h"
#include "vodaderav/data/local/switch_template.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::data {

struct TscMode {
  int64_t Index = 0;
  std::string Name;
  int64_t Enable = 0, EnableOne = 0, EnableTwo = 0, EnableThree = 0;
  int64_t Status = 0, StatusOne = 0, StatusTwo = 0, StatusThree = 0;
  int64_t Temperature = 0;
  int64_t Bright = 0, BrightTwo = 0, BrightThree = 0, BrightFour = 0;
  int64_t BrightTwoEnable = 0, BrightThreeEnable = 0, BrightFourEnable = 0;
  int64_t GradientLight = 0, GradientLightTwo = 0, GradientLightThree = 0, GradientLightFour = 0;
};
VDR_JSON_NAMED(TscMode, (Index, "index"), (Name, "name"), (Enable, "enable"), (EnableOne, "enableOne"),
               (EnableTwo, "enableTwo"), (EnableThree, "enableThree"), (Status, "status"), (StatusOne, "statusOne"),
               (StatusTwo, "statusTwo"), (StatusThree, "statusThree"), (Temperature, "temperature"),
               (Bright, "bright"), (BrightTwo, "brightTwo"), (BrightThree, "brightThree"), (BrightFour, "brightFour"),
               (BrightTwoEnable, "brightTwoEnable"), (BrightThreeEnable, "brightThreeEnable"),
               (BrightFourEnable, "brightFourEnable"), (GradientLight, "gradientLight"),
               (GradientLightTwo, "gradientLightTwo"), (GradientLightThree, "gradientLightThree"),
               (GradientLightFour, "gradientLightFour"))

// The packed console image of a scene and back (Status ↔ State, StatusOne ↔ StateOne, ...).
local::ConsoleSwitchData SceneImage(const TscMode& m);
void SetSceneImage(TscMode& m, const local::ConsoleSwitchData& d);
// The image that opens the editor of a scene not yet created.
local::ConsoleSwitchData NewSceneImage();

struct TscModelRes {
  int64_t Index = 0;
  std::string Name;
};
VDR_JSON_NAMED(TscModelRes, (Index, "index"), (Name, "name"))

struct TscModelTemplateRes {
  int64_t Index = 0;
  std::string Name;
  local::SwitchTemplateData Template;  // the switch template with the scene unpacked into it
};
VDR_JSON_NAMED(TscModelTemplateRes, (Index, "index"), (Name, "name"), (Template, "template"))

inline NoDestroy<concurrent::ConcurrentMap<int64_t, TscMode>> TscModelMapHolder;
inline concurrent::ConcurrentMap<int64_t, TscMode>& TscModelMap = *TscModelMapHolder;
// Scenes come and stay only with indexes 0 to 15: a cloud list entry outside is logged and
// left out, a save whose stored index is outside fails with "服务器访问异常！".
void InitTscModel();
std::optional<TscMode> GetTscModelByIndex(int64_t index);
std::vector<TscMode> GetAllTsModelInfo();       // sorted by index
std::vector<TscModelRes> GetAllTsModelRes();    // sorted by index
Result<TscModelTemplateRes> GetTscModelTemplateRes(int64_t index);
// The request's name must not be empty ("情景模式名称不能为空").
Status SaveTscModel(const TscModelTemplateRes& req);
Status SortTscModel(const std::vector<TscModelRes>& order);
// A scene that is not kept fails with "情景模式 %d索引不存在" and the cloud is not asked.
Status DeleteTscModelByIndex(int64_t index);

}  // namespace vdr::data
