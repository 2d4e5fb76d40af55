/*
 * Lists, saves, re-pairs and deletes the speaker settings held per terminal. Of the two lists, one
 * starts from the held settings and adds each terminal's room, the other starts from the
 * registered terminals and adds the MAC. Saving runs through local checks, the cloud, the terminal
 * and finally the held map, so a refusal at either of the first two stages changes nothing here.
 * Binding reads the held setting and repeats only the pairing.
 */
#include "vodaderav/work/device/smart_bluetooth_module.h"

#include <algorithm>
#include <string_view>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/strconv/strconv.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/hardware_read.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/device/smart_base_data.h"
#include "vodaderav/work/device/smart_peripheral_rows.h"

namespace vdr::work {
namespace {

// The MAC's refusal, "" when the pairing frame reads it as written.
std::string MacRefusal(const std::string& mac) {
  // The colons are counted first, so that a wrong number of parts gets its own message, apart from
  // a bad part.
  if (std::count(mac.begin(), mac.end(), ':') != 5) return gofmt::Sprintf("mac地址格式无效：%s", mac);
  std::string_view rest = mac;
  // Five colons are certain here, so six passes visit every part, the last one running to the end
  // of the text. Base 16 with an 8-bit limit refuses "GG" and "1FF", while a single digit such as
  // "5" passes.
  for (int i = 0; i < 6; ++i) {
    const auto colon = rest.find(':');
    const auto part = rest.substr(0, colon);
    if (!strconv::ParseUint(part, 16, 8).ok()) return gofmt::Sprintf("错误的mac地址：%s", mac);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return {};
}

}  // namespace

BluetoothModuleConfigDTOs GetBluetoothModuleConfigDTOs(const std::string& queryValue) {
  // Resolved once before the loop, so the rows are compared without looking the room up each time.
  const std::string roomAddress = queryValue.empty() ? "" : AddressOfRoomShow(queryValue);
  BluetoothModuleConfigDTOs rows;
  for (const auto& c : data::GetBluetoothModuleConfig()) {
    if (!TakesAddress(queryValue, roomAddress, c.Address)) continue;
    auto [roomID, roomShowID] = RoomOfTerminal(c.Address);
    rows.push_back({c.Address, c.Enable, c.SignalSource, c.Mac, std::move(roomID), std::move(roomShowID)});
  }
  SortByAddress(rows);
  return rows;
}

std::vector<BluetoothModulemart> GetAllBluetoothModuleConfigSmarts() {
  std::vector<BluetoothModulemart> out;
  for (const auto& [key, smart] : data::CanSmartMap.Snapshot()) {
    BluetoothModulemart row;
    row.Address = DecimalOrZero(smart.Address);
    row.RoomShowID = RoomShowOf(smart.RoomID);
    if (const auto c = data::GetBluetoothModuleConfigByAddress(row.Address)) row.BindMac = c->Mac;
    out.push_back(std::move(row));
  }
  return out;
}

Status DeleteBluetoothModuleConfig(int64_t address) {
  // The shared helper gets the map, the text for a setting that is not held and the cloud method
  // to call. Any failure returns before the switch-off below.
  if (auto st = DeleteHeldSetting(data::BluetoothModuleConfigMap, address, "蓝牙音箱配置的设备:%d 不存在！",
                                  &service::HardwareService::DeleteBluetoothModuleConfig);
      !st.ok())
    return st;
  // As for the remote: no frame for a setting held under address 0 or outside 1-255.
  if (ValidSettingAddress(address)) send::InitUsnSend(static_cast<uint8_t>(address)).SendBluetoothModuleEnable(false);
  return Status::Ok();
}

Status BindBluetoothModuleConfig(int64_t address) {
  if (!ValidSettingAddress(address)) return Error(kBadSettingParameter);  // 0 would pair every terminal
  const auto c = data::GetBluetoothModuleConfigByAddress(address);
  if (!c) return Error(gofmt::Sprintf("蓝牙音箱配置的设备:%d 不存在！", address));
  send::InitUsnSend(static_cast<uint8_t>(c->Address)).SendBluetoothModuleConnWithMac(c->Mac);
  return Status::Ok();
}

Status SaveBluetoothModuleConfig(const data::BluetoothModuleConfig& config) {
  if (auto why = MacRefusal(config.Mac); !why.empty()) return Error(why);
  if (!ValidSettingAddress(config.Address)) return Error(kBadSettingParameter);
  if (auto st = data::HardwareNow().SaveBluetoothModuleConfig(jsonx::Encode(config)); !st.ok()) return st;
  auto s = send::InitUsnSend(static_cast<uint8_t>(config.Address));
  FramePause();
  s.SendBluetoothModuleEnable(config.Enable);
  FramePause();
  s.SendBluetoothModuleCtrlState(config.SignalSource);
  FramePause();
  s.SendBluetoothModuleConnWithMac(config.Mac);
  // Stored last, so readers of the map see the previous setting until all three commands have been
  // issued.
  data::BluetoothModuleConfigMap.Store(config.Address, config);
  return Status::Ok();
}

}  // namespace vdr::work
