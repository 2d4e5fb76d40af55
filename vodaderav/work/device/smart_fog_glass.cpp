/*
 * Lists the fog-glass settings as rows with their rooms, and deletes or saves them. A save calls
 * the cloud before it touches the held map, so a failed call leaves the held settings unchanged. A
 * single update is a batch of one and follows the same rules.
 */
#include "vodaderav/work/device/smart_fog_glass.h"

#include <algorithm>

#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/data/hardware_read.h"
#include "vodaderav/work/device/smart_peripheral_rows.h"

namespace vdr::work {

FogGlassConfigDTOs GetFogGlassConfigDTOs(const std::string& queryValue) {
  // Resolved once before the loop; an empty query needs no room lookup.
  const std::string roomAddress = queryValue.empty() ? "" : AddressOfRoomShow(queryValue);
  FogGlassConfigDTOs rows;
  for (const auto& c : data::GetFogGlassConfigs()) {
    if (!TakesAddress(queryValue, roomAddress, c.Address)) continue;
    auto [roomID, roomShowID] = RoomOfTerminal(c.Address);
    // The terminal's current room has priority over the stored one, which only fills the gap when
    // the terminal has none.
    rows.push_back({c.SwitchIndex, c.Address, roomID.empty() ? c.RoomID : roomID, std::move(roomShowID),
                    c.FreeState, c.UseState});
  }
  SortByAddress(rows);
  return rows;
}

FogGlassConfigDTOs GetAllFogGlassConfigSmarts() {
  FogGlassConfigDTOs out;
  for (const auto& c : data::GetFogGlassConfigs()) {
    FogGlassConfigDTO row{c.SwitchIndex, c.Address, "", "", c.FreeState, c.UseState};
    // An unknown stored room leaves both room fields empty, not just the show id.
    if (const auto show = RoomShowOf(c.RoomID); !show.empty()) {
      row.RoomID = c.RoomID;
      row.RoomShowID = show;
    }
    out.push_back(std::move(row));
  }
  return out;
}

Status DeleteFogGlassConfig(int64_t address) {
  return DeleteHeldSetting(data::FogGlassConfigMap, address, "雾化玻璃配置的设备:%d 不存在！",
                           &service::HardwareService::DeleteFogGlassConfig);
}

Status BatchSaveFogGlassConfigs(const std::vector<data::FogGlassConfig>& list) {
  // The whole list is checked first, so one bad address among many saves nothing.
  for (const auto& c : list)
    if (!ValidSettingAddress(c.Address)) return Error(kBadSettingParameter);
  if (auto st = data::HardwareNow().SaveFogGlassConfig(jsonx::Encode(list)); !st.ok()) return st;
  for (const auto& c : list) data::FogGlassConfigMap.Store(c.Address, c);
  return Status::Ok();
}

Status UpdateFogGlassConfig(const data::FogGlassConfig& config) { return BatchSaveFogGlassConfigs({config}); }

}  // namespace vdr::work
