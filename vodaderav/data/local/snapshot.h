// What each terminal last reported of its configuration: both report frames merged into
// one snapshot per terminal, stored in TOUCH_SMART_CONFIG_DATA under the address.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "pkg/db/db.h"
#include "pkg/db/model.h"
#include "vodaderav/data/local/instant.h"
#include "vodaderav/data/local/touch_smart.h"

namespace vdr::local {

using Seven = std::array<int64_t, 7>;

// Taken over as a whole from each first frame, so the reported DefaultPassword displaces the one a
// new snapshot starts with.
struct TouchSmartParameterData {
  int64_t Baudrate = 0, Volume = 0, Brightness = 0, ScreenSaver = 0, ScreenBrightness = 0, MsgBoxShowTime = 0,
          OutsideVolume = 0, ScreenSaverMode = 0;
  std::string DefaultPassword;
};
// These keys are the format of the stored rows. A renamed key would no longer match existing rows,
// and its field would keep its initial value on reading.
VDR_JSON_NAMED(TouchSmartParameterData, (Baudrate, "baudrate"), (Volume, "volume"), (Brightness, "brightness"),
               (ScreenSaver, "screenSaver"), (ScreenBrightness, "screenBrightness"),
               (MsgBoxShowTime, "msgBoxShowTime"), (OutsideVolume, "outsideVolume"),
               (ScreenSaverMode, "screenSaverMode"), (DefaultPassword, "defaultPassword"))

struct TouchSmartDataVersion {
  int64_t Goods = 0, Card = 0, Room = 0, Call = 0, Money = 0;
};
VDR_JSON_NAMED(TouchSmartDataVersion, (Goods, "goods"), (Card, "card"), (Room, "room"), (Call, "call"),
               (Money, "money"))

struct TouchSmartCenterConsoleMode {
  int64_t ModelIndex = 0, AirConsoleMode = 0, AirTemperature = 0;
};
VDR_JSON_NAMED(TouchSmartCenterConsoleMode, (ModelIndex, "modelIndex"), (AirConsoleMode, "airConsoleMode"),
               (AirTemperature, "airTemperature"))

struct TouchSmartRoomStateLamp {
  bool IsCallAlways = false;
  // Colours are integers here but hexadecimal text in RoomStateLampConfig, so comparing the two
  // needs a conversion. The fields are the same nine that SaveRoomStateLampConfig accepts from its
  // caller.
  int64_t FreeColor1 = 0, UsingColor1 = 0, CleanColor1 = 0, CallColor1 = 0, CallColor2 = 0, ReservedColor1 = 0,
          NoConsumeColor1 = 0, FinishedColor1 = 0;
};
// "NoConsumeColor1" starts with a capital, unlike its neighbours, and RoomStateLampConfig spells
// it the same way; stored rows depend on that spelling.
VDR_JSON_NAMED(TouchSmartRoomStateLamp, (IsCallAlways, "isCallAlways"), (FreeColor1, "freeColor1"),
               (UsingColor1, "usingColor1"), (CleanColor1, "cleanColor1"), (CallColor1, "callColor1"),
               (CallColor2, "callColor2"), (ReservedColor1, "reservedColor1"),
               (NoConsumeColor1, "NoConsumeColor1"), (FinishedColor1, "finishedColor1"))

struct TouchSmartConfigData {
  TouchSmartParameterData Parameter;
  TouchSmartDataVersion DataVersion;
  // The one member both frames write to: UploadFirstFrame sets six of its members,
  // UploadSencondFrame the infrared, human and Bluetooth switches and the door-card enable flag.
  TouchSmartConfig Config;
  // Comes from the second frame, as do FirmwareVersion, BootLoader, IsPMEnable, Eeprom and
  // DataHash; all stay zero or false in a new snapshot until that frame arrives.
  Seven FirmwareSize{};
  Seven FirmwareVersion{};
  int64_t K7FirmwareSize = 0;
  int64_t UpgradeStatus = 0;
  TouchSmartCenterConsoleMode CenterConsole;
  TouchSmartRoomStateLamp RoomLamp;
  int64_t BootLoader = 0;
  bool IsPMEnable = false;
  int64_t Eeprom = 0;
  Seven DataHash{};
};
// "DataVersion" and "K7FirmwareSize" are capitalised in the stored JSON and have to stay so for
// existing rows to be read.
VDR_JSON_NAMED(TouchSmartConfigData, (Parameter, "parameter"), (DataVersion, "DataVersion"), (Config, "config"),
               (FirmwareSize, "firmwareSize"), (FirmwareVersion, "firmwareVersion"),
               (K7FirmwareSize, "K7FirmwareSize"), (UpgradeStatus, "upgradeStatus"),
               (CenterConsole, "centerConsole"), (RoomLamp, "roomLamp"), (BootLoader, "bootLoader"),
               (IsPMEnable, "isPMEnable"), (Eeprom, "eeprom"), (DataHash, "dataHash"))

// The first configuration frame, decoded.
struct SmartFirstFrameConfig {
  TouchSmartParameterData Parameter;
  TouchSmartDataVersion DataVersion;
  // Has the full type, but UploadFirstFrame copies just the switches this frame is responsible
  // for; whatever the other members hold is ignored.
  TouchSmartConfig Config;
  int64_t K7FirmwareSize = 0;
  int64_t UpgradeStatus = 0;
  TouchSmartCenterConsoleMode CenterConsole;
  TouchSmartRoomStateLamp RoomLamp;
};

// The second configuration frame, decoded.
struct SmartSencondFrameConfig {
  Seven FirmwareSize{};
  Seven FirmwareVersion{};
  // Human, IRCEnable, BluetoothModuleEnable and IsDoorCardEnable lie flat in this frame and move
  // into Config on merging, whereas IsPMEnable stays at the top level of the snapshot.
  HumanEnable Human;
  bool IRCEnable = false;
  bool BluetoothModuleEnable = false;
  bool IsPMEnable = false;
  bool IsDoorCardEnable = false;
  int64_t BootLoader = 0;
  int64_t Eeprom = 0;
  Seven DataHash{};
};

// A terminal's first snapshot: zeros, the deployment's panel password and the default
// function switches.
TouchSmartConfigData createTouchSmartConfigData();

// Holds no snapshot between calls: each method goes to the table again, so a result is a private
// copy that does not follow later uploads.
class TouchSmartConfigDataService {
 public:
  explicit TouchSmartConfigDataService(std::shared_ptr<db::Database> d = nullptr) : table_(std::move(d)) {}
  // The stored snapshot; "record not found" when the terminal has none.
  Result<TouchSmartConfigData> GetByAddress(const std::string& address) const;
  // Creates the row when the terminal has none; read, encoding and storage errors are returned.
  Status UploadFirstFrame(const std::string& address, const SmartFirstFrameConfig& frame) const;
  // The merged snapshot is returned even when storing it failed (with that error).
  std::pair<TouchSmartConfigData, Status> UploadSencondFrame(const std::string& address,
                                                             const SmartSencondFrameConfig& frame) const;

 private:
  // This is the table class from db, not the record of the same name declared above.
  db::TouchSmartConfigData table_;
};

}  // namespace vdr::local
