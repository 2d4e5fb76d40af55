// The record "room-state-work": the room-state lamp colours and the centre-console plans
// per room state, and the process-wide copy `RoomStateWork`.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vodaderav/data/local/data_model.h"
#include "vodaderav/data/local/instant.h"

namespace vdr::local {

inline constexpr const char* kRoomStateWorkKey = "room-state-work";

// Per room state an "always" flag and two colours of six hexadecimal digits (RRGGBB).
struct RoomStateLampConfig {
  bool IsFreeAlways = true;
  std::string FreeColor1 = "FF0000";
  std::string FreeColor2 = "0000FF";
  bool IsUsingAlways = true;
  std::string UsingColor1 = "0000FF";
  std::string UsingColor2 = "0000FF";
  bool IsCleanAlways = true;
  std::string CleanColor1 = "008000";
  std::string CleanColor2 = "008000";
  bool IsCallAlways = false;
  std::string CallColor1 = "0000FF";
  std::string CallColor2 = "FF0000";
  bool IsReservedAlways = true;
  std::string ReservedColor1 = "FF0000";
  std::string ReservedColor2 = "FF0000";
  bool IsNoConsumeAlways = false;
  std::string NoConsumeColor1 = "0000FF";
  std::string NoConsumeColor2 = "0000FF";
  bool IsFinishedAlways = false;
  std::string FinishedColor1 = "0000FF";
  std::string FinishedColor2 = "0000FF";
};
VDR_JSON_NAMED(RoomStateLampConfig, (IsFreeAlways, "isFreeAlways"), (FreeColor1, "freeColor1"),
               (FreeColor2, "freeColor2"), (IsUsingAlways, "isUsingAlways"), (UsingColor1, "usingColor1"),
               (UsingColor2, "usingColor2"), (IsCleanAlways, "isCleanAlways"), (CleanColor1, "cleanColor1"),
               (CleanColor2, "cleanColor2"), (IsCallAlways, "isCallAlways"), (CallColor1, "callColor1"),
               (CallColor2, "callColor2"), (IsReservedAlways, "isReservedAlways"),
               (ReservedColor1, "reservedColor1"), (ReservedColor2, "reservedColor2"),
               (IsNoConsumeAlways, "isNoConsumeAlways"), (NoConsumeColor1, "NoConsumeColor1"),
               (NoConsumeColor2, "NoConsumeColor2"), (IsFinishedAlways, "isFinishedAlways"),
               (FinishedColor1, "finishedColor1"), (FinishedColor2, "finishedColor2"))

struct RoomStateCenterConsoleConfig {
  bool IsRoomLampWithCenterConsole = false;
  int64_t CenterConsoleFreePlanIndex = -1;  // -1 to 10, -1 none
  int64_t CenterConsoleUsingPlanIndex = -1;
  int64_t CenterConsoleCleanPlanIndex = -1;
  int64_t CenterConsoleCleanPlan2Index = -1;
  std::string Special1StartTime = "08:00:00";
  std::string Special1EndTime = "17:30:00";
  std::string Special2StartTime = "17:31:00";  // an end before the start passes midnight
  std::string Special2EndTime = "04:30:00";
  int64_t SpecialPlanIndex1 = -1;
  int64_t SpecialPlanIndex2 = -1;
  bool SpecialMode = false;
  bool IsEnableNewCenterConsole = false;
  std::array<int64_t, 4> NewCenterConsoleShowModelIndex{0, 1, 2, 3};
};
VDR_JSON_NAMED(RoomStateCenterConsoleConfig, (IsRoomLampWithCenterConsole, "isRoomLampWithCenterConsole"),
               (CenterConsoleFreePlanIndex, "centerConsoleFreePlanIndex"),
               (CenterConsoleUsingPlanIndex, "centerConsoleUsingPlanIndex"),
               (CenterConsoleCleanPlanIndex, "centerConsoleCleanPlanIndex"),
               (CenterConsoleCleanPlan2Index, "centerConsoleCleanPlan2Index"),
               (Special1StartTime, "special1StartTime"), (Special1EndTime, "special1EndTime"),
               (Special2StartTime, "special2StartTime"), (Special2EndTime, "special2EndTime"),
               (SpecialPlanIndex1, "specialPlanIndex1"), (SpecialPlanIndex2, "specialPlanIndex2"),
               (SpecialMode, "specialMode"), (IsEnableNewCenterConsole, "isEnableNewCenterConsole"),
               (NewCenterConsoleShowModelIndex, "newCenterConsoleShowModelIndex"))

struct RoomStateWorkConfig {
  RoomStateLampConfig RoomLamp;
  RoomStateCenterConsoleConfig Center;
};
VDR_JSON_NAMED(RoomStateWorkConfig, (RoomLamp, "roomLamp"), (Center, "center"))

RoomStateWorkConfig CreateRoomStateWorkConfig();

// The REST field rules: the eight first colours and call colours 6 characters (code
// points, not bytes), not blank; each of the four window times contains a time of day
// HH:MM:SS with hours 00 to 23 ("T08:00:00" passes, "8:00:00" does not).
Status CheckRoomStateLampFieldRules(const RoomStateLampConfig& c);
Status CheckCenterConsoleFieldRules(const RoomStateCenterConsoleConfig& c);

// The first time of day HH:MM:SS (hours 00 to 23) written in a window time, the one the
// rule above accepts: 8, 0, 0 for "T08:00:00" and "08:00:00.000"; nothing without one.
struct TimeOfDay {
  int Hour = 0, Minute = 0, Second = 0;
};
std::optional<TimeOfDay> FindTimeOfDay(std::string_view text);

// The process-wide record: the published one, or the defaults before start-up loaded it.
std::shared_ptr<const RoomStateWorkConfig> RoomStateWork();
void PublishRoomStateWork(RoomStateWorkConfig c);
void ResetRoomStateWork();  // tests

class RoomStateWorkConfigService : public DataModel {
 public:
  explicit RoomStateWorkConfigService(std::shared_ptr<db::Database> d = nullptr)
      : DataModel(kRoomStateWorkKey, std::move(d)) {}
  Loaded<RoomStateWorkConfig> Get(bool isSyncServer) const;
  Result<RoomStateLampConfig> GetRoomStateLampConfig() const;
  Result<RoomStateCenterConsoleConfig> GetRoomStateCenterConsoleConfig() const;
  Status SaveRoomStateLampConfig(const RoomStateLampConfig& c) const;
  Status SaveRoomStateCenterConsoleConfig(const RoomStateCenterConsoleConfig& c) const;

 private:
  Result<std::shared_ptr<const RoomStateWorkConfig>> Current() const;
};

}  // namespace vdr::local
