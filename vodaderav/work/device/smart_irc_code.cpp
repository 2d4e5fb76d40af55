/*
 * Joins the held infra-red settings with the terminal registry for the lists, and carries changes
 * to the cloud, the terminals and memory. A refused check or cloud call returns before a frame is
 * sent or the held copy changes. A delete drops the held entry before its frame goes out, while a
 * save stores each entry after its frames.
 */
#include "vodaderav/work/device/smart_irc_code.h"

#include <algorithm>
#include <chrono>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/hardware_read.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/device/smart_peripheral_rows.h"

namespace vdr::work {
IRCCodeConfigDTOs GetIRCCodeConfigDTOs(const std::string& queryValue) {
  const std::string roomAddress = queryValue.empty() ? "" : AddressOfRoomShow(queryValue);
  // Query "12" thus finds address 12, the terminal of the room shown as "12" and settings with
  // code 12; "A01" parses to 0 and also takes settings with code 0.
  const int64_t code = DecimalOrZero(queryValue);
  IRCCodeConfigDTOs rows;
  for (const auto& c : data::GetIRCCodeConfigs()) {
    if (!TakesAddress(queryValue, roomAddress, c.Address) && c.IRCCode != code) continue;
    auto [roomID, roomShowID] = RoomOfTerminal(c.Address);
    rows.push_back({c.IRCEnable, c.IRCCode, c.Address, c.CtrlType, std::move(roomID), std::move(roomShowID)});
  }
  SortByAddress(rows);
  return rows;
}

std::vector<IRCSmart> GetAllIRCCodeConfigSmarts() {
  std::vector<IRCSmart> out;
  for (const auto& [key, smart] : data::CanSmartMap.Snapshot()) {
    IRCSmart row;
    row.Address = DecimalOrZero(smart.Address);
    row.RoomShowID = RoomShowOf(smart.RoomID);
    // Without a held setting RegisteredCode stays 0.
    if (const auto c = data::GetIRCCodeConfigByAddress(row.Address)) row.RegisteredCode = c->IRCCode;
    out.push_back(std::move(row));
  }
  return out;
}

Status DeleteIRCCodeConfig(int64_t address) {
  if (auto st = DeleteHeldSetting(data::IRCCodeConfigMap, address, "红外配置的设备:%d 不存在！",
                                  &service::HardwareService::DeleteIRCCodeConfig);
      !st.ok())
    return st;
  // A setting the cloud listed for address 0 or outside 1-255 is forgotten without a frame:
  // address 0 would switch off the remote of every terminal.
  if (ValidSettingAddress(address)) send::InitUsnSend(static_cast<uint8_t>(address)).SendTIRCEnable(false);
  return Status::Ok();
}

Status BatchSaveIRCCodeConfigs(const std::vector<data::IRCCodeConfig>& list) {
  // The whole list is checked before the cloud call, so one bad address refuses all of it; the
  // casts below rely on this, as 300 would become 44.
  for (const auto& c : list)
    if (!ValidSettingAddress(c.Address)) return Error(kBadSettingParameter);
  if (auto st = data::HardwareNow().SaveIRCCodeConfig(jsonx::Encode(list)); !st.ok()) return st;
  for (const auto& c : list) {
    auto s = send::InitUsnSend(static_cast<uint8_t>(c.Address));
    // The pauses block the caller for 100 ms per setting, so ten settings take at least a second.
    clock::Sleep(std::chrono::milliseconds(50));
    s.SendTIRCEnable(c.IRCEnable);
    clock::Sleep(std::chrono::milliseconds(50));
    s.SendSettingCode(c.IRCCode);
    data::IRCCodeConfigMap.Store(c.Address, c);
  }
  return Status::Ok();
}

Status UpdateIRCCodeConfig(const data::IRCCodeConfig& config) { return BatchSaveIRCCodeConfigs({config}); }

}  // namespace vdr::work
