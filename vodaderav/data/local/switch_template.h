// The record "switch-template": the centre console's switches with their numbers, names,
// values and enables; its packing into the few bytes of a console image (scenes travel in
// that form); and the process-wide copy `SwitchTemplate`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "vodaderav/data/local/data_model.h"
#include "vodaderav/data/local/instant.h"

namespace vdr::local {

inline constexpr const char* kSwitchTemplateKey = "switch-template";

struct TsSwitch {
  int64_t Value = 0;  // 0 off; temperature in °C; brightness of a dimming channel
  std::string Name;
  int64_t Number = 0;  // number on the console; -1 for the dimming channels
  bool Enable = false;
};
VDR_JSON_NAMED(TsSwitch, (Value, "value"), (Name, "name"), (Number, "number"), (Enable, "enable"))

struct AirSwitch {
  TsSwitch AirHot, AirClose, AirCold, AirHigh, AirMedium, AirLow, Temperature, FloorHeating;
};
VDR_JSON_NAMED(AirSwitch, (AirHot, "airHot"), (AirClose, "airClose"), (AirCold, "airCold"), (AirHigh, "airHigh"),
               (AirMedium, "airMedium"), (AirLow, "airLow"), (Temperature, "temperature"),
               (FloorHeating, "floorHeating"))

struct CurtainSwitch {
  std::string CurtainName;
  TsSwitch CurtainOpen, CurtainPause, CurtainClose;
};
VDR_JSON_NAMED(CurtainSwitch, (CurtainName, "curtainName"), (CurtainOpen, "curtainOpen"),
               (CurtainPause, "curtainPause"), (CurtainClose, "curtainClose"))

struct BrightSwitch {
  TsSwitch BrightOne, BrightTwo, BrightThree, BrightFour;
  int64_t GradientLightOne = 0, GradientLightTwo = 0, GradientLightThree = 0, GradientLightFour = 0;
};
VDR_JSON_NAMED(BrightSwitch, (BrightOne, "brightOne"), (BrightTwo, "brightTwo"), (BrightThree, "brightThree"),
               (BrightFour, "brightFour"), (GradientLightOne, "gradientLightOne"),
               (GradientLightTwo, "gradientLightTwo"), (GradientLightThree, "gradientLightThree"),
               (GradientLightFour, "gradientLightFour"))

struct EightSwitchGroup {
  TsSwitch TopLamp, LED;
  bool LEDPress = false;
  TsSwitch Spotlight, TableLamp, Sofa, TV, BathRoom, FAN;
};
VDR_JSON_NAMED(EightSwitchGroup, (TopLamp, "topLamp"), (LED, "led"), (LEDPress, "ledPress"),
               (Spotlight, "spotlight"), (TableLamp, "tableLamp"), (Sofa, "sofa"), (TV, "tv"),
               (BathRoom, "bathRoom"), (FAN, "fan"))

// The packed console image: bit sets of one byte and plain values.
struct ConsoleSwitchData {
  int64_t StateOne = 0, StateTwo = 0, StateThree = 0;
  int64_t EnableOne = 0, EnableTwo = 0, EnableThree = 0;
  int64_t Temperature = 0, Bright = 0;
  int64_t State = 0, Enable = 0;
  int64_t BrightTwo = 0, BrightThree = 0, BrightFour = 0;
  int64_t BrightTwoEnable = 0, BrightThreeEnable = 0, BrightFourEnable = 0;
  int64_t GradientLight = 0, GradientLightTwo = 0, GradientLightThree = 0, GradientLightFour = 0;
  bool operator==(const ConsoleSwitchData&) const = default;
};
VDR_JSON(ConsoleSwitchData, StateOne, StateTwo, StateThree, EnableOne, EnableTwo, EnableThree, Temperature, Bright,
         State, Enable, BrightTwo, BrightThree, BrightFour, BrightTwoEnable, BrightThreeEnable, BrightFourEnable,
         GradientLight, GradientLightTwo, GradientLightThree, GradientLightFour)

struct SwitchTemplateData {
  TsSwitch MainSwitch;
  std::array<TsSwitch, 3> Mode;
  AirSwitch Air;
  CurtainSwitch Curtain1, Curtain2;
  BrightSwitch Bright;
  EightSwitchGroup EightSwitch;

  ConsoleSwitchData GetConsoleData() const;
  // Unpacks an image into this template (a copy of the current one).
  void SetConsoleData(const ConsoleSwitchData& d);
  // StateOne, StateTwo, StateThree / EnableOne, EnableTwo, EnableThree / State, Enable.
  std::array<int64_t, 3> readStatus() const;
  std::array<int64_t, 3> readEnable() const;
  std::array<int64_t, 2> readOther() const;
  void writeStatus(int64_t one, int64_t two, int64_t three);
  void writeEnable(int64_t one, int64_t two, int64_t three);
  void writeOther(int64_t state, int64_t enable);
};
VDR_JSON_NAMED(SwitchTemplateData, (MainSwitch, "mainSwitch"), (Mode, "mode"), (Air, "air"), (Curtain1, "curtain1"),
               (Curtain2, "curtain2"), (Bright, "bright"), (EightSwitch, "eightSwitch"))

// The fourteen names an operator may change; the cloud exchanges exactly this object.
struct EditSwitchTemplate {
  std::string Curtain1, Curtain2;
  std::string BrightOne, BrightTwo, BrightThree, BrightFour;
  std::string TopLamp, LED, Spotlight, TableLamp, Sofa, TV, BathRoom, FAN;

  // "检测参数存在错误！" unless every name is non-empty.
  Status checkData() const;
  bool operator==(const EditSwitchTemplate&) const = default;
};
VDR_JSON_NAMED(EditSwitchTemplate, (Curtain1, "curtain1"), (Curtain2, "curtain2"), (BrightOne, "brightOne"),
               (BrightTwo, "brightTwo"), (BrightThree, "brightThree"), (BrightFour, "brightFour"),
               (TopLamp, "topLamp"), (LED, "led"), (Spotlight, "spotlight"), (TableLamp, "tableLamp"),
               (Sofa, "sofa"), (TV, "tv"), (BathRoom, "bathRoom"), (FAN, "fan"))

SwitchTemplateData createSwitchTemplate();
EditSwitchTemplate NamesOf(const SwitchTemplateData& t);
void ApplyNames(const EditSwitchTemplate& names, SwitchTemplateData& t);

// The current template, or nullptr before start-up set it.
std::shared_ptr<const SwitchTemplateData> SwitchTemplate();
void PublishSwitchTemplate(SwitchTemplateData t);
void ResetSwitchTemplate();  // tests

class SwitchTemplateService : public DataModel {
 public:
  explicit SwitchTemplateService(std::shared_ptr<db::Database> d = nullptr)
      : DataModel(kSwitchTemplateKey, std::move(d)) {}
  // The stored record; with `remote`, its names first brought in step with the cloud.
  Result<SwitchTemplateData> GetTemplate(bool remote) const;
  Result<EditSwitchTemplate> GetEditSwitchTemplate() const;
  // Checks, saves the names to the cloud, then locally, then makes the record current.
  Status UpdateSwitchName(const EditSwitchTemplate& names) const;
  Status Save(const SwitchTemplateData& t) const;
};

}  // namespace vdr::local
