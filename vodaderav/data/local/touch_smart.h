// The record "touch-smart": the panels' function switches, and the process-wide copy
// `SmartConfig`.
#pragma once

#include <cstdint>
#include <memory>

#include "vodaderav/data/local/data_model.h"

namespace vdr::local {

// The key handed to DataModel; changing it would separate the service from records stored under
// the old one.
inline constexpr const char* kTouchSmartKey = "touch-smart";

struct TouchSmartCompatible {
  bool IsNewRelay = false;
  bool IsNewRoomLamp = false;
  bool IsNewDevice = false;
};
VDR_JSON_NAMED(TouchSmartCompatible, (IsNewRelay, "isNewRelay"), (IsNewRoomLamp, "isNewRoomLamp"),
               (IsNewDevice, "isNewDevice"))

struct TouchSmartExternal {
  bool IsModbus = false;
  bool IsRelay = false;
  bool IsRoomLamp = false;
  bool IsCenterConsole = false;
  bool IsRCCall = false;
  bool IsLED = false;
  // A single flag for a two-way choice, so both can't be chosen at once.
  bool CurtainOrWarm = false;
  bool IsFourWayGradient = false;
  bool IsVoiceAssistant = false;
};
VDR_JSON_NAMED(TouchSmartExternal, (IsModbus, "isModbus"), (IsRelay, "isRelay"), (IsRoomLamp, "isRoomLamp"),
               (IsCenterConsole, "isCenterConsole"), (IsRCCall, "isRCCall"), (IsLED, "isLED"),
               (CurtainOrWarm, "curtainOrWarm"), (IsFourWayGradient, "isFourWayGradient"),
               (IsVoiceAssistant, "isVoiceAssistant"))

struct HumanEnable {
  bool IsHuman1Enable = false;
  bool IsHuman2Enable = false;
  // Save refuses a delay below 1 even when the matching enable flag is false, so an unused sensor
  // still needs a valid number. The default of 5 passes.
  int64_t Human1Delay = 5;
  int64_t Human2Delay = 5;
};
VDR_JSON_NAMED(HumanEnable, (IsHuman1Enable, "isHuman1Enable"), (IsHuman2Enable, "isHuman2Enable"),
               (Human1Delay, "human1Delay"), (Human2Delay, "human2Delay"))

struct PanelSwitch {
  int64_t CtrlType = 0;
  int64_t Value = -1;  // -1 none
};
VDR_JSON_NAMED(PanelSwitch, (CtrlType, "ctrlType"), (Value, "value"))

struct TouchSmartSwitchPanel {
  // Held apart from the two assignments, so switching the panel off needn't clear them.
  bool Enable = false;
  PanelSwitch Switch1;
  PanelSwitch Switch2;
};
VDR_JSON_NAMED(TouchSmartSwitchPanel, (Enable, "enable"), (Switch1, "switch1"), (Switch2, "switch2"))

struct TouchSmartDoorCard {
  bool IsDoorCardEnable = false;
  bool DoorCardSwitchEnable = false;
  // Save checks this range whatever the two flags above say.
  int64_t DoorCardSwitchIndex = -1;  // -1 to 15, -1 none
};
VDR_JSON_NAMED(TouchSmartDoorCard, (IsDoorCardEnable, "isDoorCardEnable"), (DoorCardSwitchEnable, "doorCardSwitchEnable"),
               (DoorCardSwitchIndex, "doorCardSwitchIndex"))

struct TouchSmartGradientLightTime {
  int64_t GradientLightTimeOne = 0;
  int64_t GradientLightTimeTwo = 0;
  int64_t GradientLightTimeThree = 0;
  int64_t GradientLightTimeFour = 0;
};
VDR_JSON_NAMED(TouchSmartGradientLightTime, (GradientLightTimeOne, "gradientLightTimeOne"),
               (GradientLightTimeTwo, "gradientLightTimeTwo"), (GradientLightTimeThree, "gradientLightTimeThree"),
               (GradientLightTimeFour, "gradientLightTimeFour"))

struct TouchSmartConfig {
  // The nested structs are synced whole: a field added inside one, and named in its JSON mapping,
  // needs no change in touch_smart.cpp. A new field directly in this struct must be added to both
  // Synced and CopySynced to take part.
  TouchSmartCompatible Compatible;
  // The one switch here that starts on.
  bool IsNTC = true;
  TouchSmartExternal External;
  HumanEnable Human;
  TouchSmartSwitchPanel SwitchPanel;
  TouchSmartDoorCard DoorCard;
  // This and the next two switches are local only: Save sends them with the rest, but CopySynced
  // never takes them over from another record.
  bool IRCEnable = false;
  bool BluetoothModuleEnable = false;
  bool NewConsolePanelEnable = false;
  TouchSmartGradientLightTime GradientLightTime;
};
// Synced spells seven of these names by hand, so renaming one of them here means renaming it
// there.
VDR_JSON_NAMED(TouchSmartConfig, (Compatible, "compatible"), (IsNTC, "isNTC"), (External, "external"),
               (Human, "human"), (SwitchPanel, "switchPanel"), (DoorCard, "doorCard"), (IRCEnable, "ircEnable"),
               (BluetoothModuleEnable, "bluetoothModuleEnable"), (NewConsolePanelEnable, "newConsolePanelEnable"),
               (GradientLightTime, "gradientLightTime"))

TouchSmartConfig CreateTouchSmartConfig();

// The process-wide record: the published one, or the defaults before start-up loaded it.
std::shared_ptr<const TouchSmartConfig> SmartConfig();
// Changes only the copy in memory; neither the row nor the cloud is written.
void PublishSmartConfig(TouchSmartConfig c);
// Afterwards SmartConfig answers with the defaults, and GetTouchSmartConfig loads the record
// again.
void ResetSmartConfig();  // tests

// The published record belongs to the process, not to an instance: services built on different
// databases still replace the same copy.
class TouchSmartConfigService : public DataModel {
 public:
  explicit TouchSmartConfigService(std::shared_ptr<db::Database> d = nullptr)
      : DataModel(kTouchSmartKey, std::move(d)) {}
  // Hands back a record together with a status, so check the status before using the record. Get
  // itself does not publish; GetTouchSmartConfig does that with the result.
  Loaded<TouchSmartConfig> Get(bool isSyncServer) const;
  // The process-wide record, loaded (with sync) first when start-up has not done so.
  Result<std::shared_ptr<const TouchSmartConfig>> GetTouchSmartConfig() const;
  // Checks, saves to the cloud, then the row, then publishes.
  Status Save(const TouchSmartConfig& c) const;
};

}  // namespace vdr::local
