/*
 * Merges a terminal's two configuration frames into one JSON row per address. Each upload reads
 * the row, overwrites the fields its own frame carries and writes the whole record back, so the
 * other frame's fields survive. The first frame may create the row but the second needs an
 * existing one, so a new terminal's first frame has to be stored before its second is accepted.
 */
#include "vodaderav/data/local/snapshot.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/data/local/data_model.h"
#include "vodaderav/data/local/panel_password.h"

namespace vdr::local {

TouchSmartConfigData createTouchSmartConfigData() {
  TouchSmartConfigData d;
  d.Parameter.DefaultPassword = DefaultPanelPassword();
  d.Config = CreateTouchSmartConfig();
  return d;
}

Result<TouchSmartConfigData> TouchSmartConfigDataService::GetByAddress(const std::string& address) const {
  auto row = table_.Get(address);
  if (!row.ok()) return row.error();
  TouchSmartConfigData d;
  if (auto st = jsonx::DecodeText(row.value().Value, d); !st.ok()) return st.error();
  return d;
}

Status TouchSmartConfigDataService::UploadFirstFrame(const std::string& address,
                                                     const SmartFirstFrameConfig& f) const {
  TouchSmartConfigData d;
  auto stored = GetByAddress(address);
  // Defaults are used for a missing row alone. Other errors are returned, so a failed read does
  // not lead to a stored snapshot being overwritten with defaults.
  if (stored.ok()) d = std::move(stored.value());
  else if (db::IsNotFound(stored.error())) d = createTouchSmartConfigData();
  else return stored.error();

  d.Parameter = f.Parameter;
  d.DataVersion = f.DataVersion;
  d.K7FirmwareSize = f.K7FirmwareSize;
  d.UpgradeStatus = f.UpgradeStatus;
  d.CenterConsole = f.CenterConsole;
  d.RoomLamp = f.RoomLamp;
  // Of the function switches, the first frame carries these; the rest is the second's.
  d.Config.Compatible = f.Config.Compatible;
  d.Config.IsNTC = f.Config.IsNTC;
  d.Config.External = f.Config.External;
  d.Config.SwitchPanel = f.Config.SwitchPanel;
  d.Config.DoorCard = f.Config.DoorCard;
  d.Config.NewConsolePanelEnable = f.Config.NewConsolePanelEnable;

  auto text = EncodeRecord(d);
  if (!text.ok()) return text.error();
  return table_.Save(address, {address, text.value()});
}

std::pair<TouchSmartConfigData, Status> TouchSmartConfigDataService::UploadSencondFrame(
    const std::string& address, const SmartSencondFrameConfig& f) const {
  auto stored = GetByAddress(address);
  if (!stored.ok()) return {TouchSmartConfigData{}, stored.error()};
  TouchSmartConfigData d = std::move(stored.value());
  d.FirmwareSize = f.FirmwareSize;
  d.FirmwareVersion = f.FirmwareVersion;
  d.IsPMEnable = f.IsPMEnable;
  d.BootLoader = f.BootLoader;
  d.Eeprom = f.Eeprom;
  d.DataHash = f.DataHash;
  d.Config.IRCEnable = f.IRCEnable;
  d.Config.Human = f.Human;
  // The first frame replaces DoorCard as a whole, this flag included; the second then sets the
  // flag alone and leaves the other door-card fields as they were.
  d.Config.DoorCard.IsDoorCardEnable = f.IsDoorCardEnable;
  d.Config.BluetoothModuleEnable = f.BluetoothModuleEnable;
  auto text = EncodeRecord(d);
  if (!text.ok()) return {d, text.error()};
  return {d, table_.Save(address, {address, text.value()})};
}

}  // namespace vdr::local
