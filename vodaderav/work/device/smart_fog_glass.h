// The fog-glass settings per terminal (which switch drives the room's privacy glass, its
// state when the room is free or in use): list, candidates, delete and save. Changes go to
// the cloud first and only then into data::FogGlassConfigMap; nothing is sent to the
// terminals (the room automation reads the held states). Errors are the cloud's,
// unchanged, or:
//   "检测参数存在错误！"            a setting for an address outside 1-255 (no cloud call);
//   "雾化玻璃配置的设备:%d 不存在！"  deleting a setting that is not held (no cloud call).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"
#include "vodaderav/data/peripherals.h"

namespace vdr::work {

// A list or candidate row. "roomId" as the stored setting spells it.
struct FogGlassConfigDTO {
  int64_t SwitchIndex = 0;
  int64_t Address = 0;
  std::string RoomID;
  std::string RoomShowID;
  int64_t FreeState = 0;
  int64_t UseState = 0;
};
VDR_JSON_NAMED(FogGlassConfigDTO, (SwitchIndex, "switchIndex"), (Address, "address"), (RoomID, "roomId"),
               (RoomShowID, "roomShowID"), (FreeState, "freeState"), (UseState, "useState"))
using FogGlassConfigDTOs = std::vector<FogGlassConfigDTO>;  // sorted by Address

// Every setting for an empty query; else those of the terminal at that address and of the
// terminal of the room with that show id. The row's room is the terminal's when it has
// one, the stored one otherwise. Sorted by address.
FogGlassConfigDTOs GetFogGlassConfigDTOs(const std::string& queryValue);
// One row per held setting, its room (id and show id) when the stored room is known.
FogGlassConfigDTOs GetAllFogGlassConfigSmarts();
Status DeleteFogGlassConfig(int64_t address);
// Saves the list as one array, then holds each setting.
Status BatchSaveFogGlassConfigs(const std::vector<data::FogGlassConfig>& list);
Status UpdateFogGlassConfig(const data::FogGlassConfig& config);

}  // namespace vdr::work
