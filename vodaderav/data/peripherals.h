// Settings of the terminals' peripherals, kept by the cloud's hardware configuration
// service: bluetooth speakers, fog glass and infra-red remotes per terminal, and the
// human-presence switching and door-card lamp binding as one shared record each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"
#include "qellib/common/concurrent/concurrent_map.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::data {

struct BluetoothModuleConfig {
  int64_t Address = 0;
  bool Enable = false;
  int64_t SignalSource = 0;
  std::string Mac;
};
VDR_JSON_NAMED(BluetoothModuleConfig, (Address, "address"), (Enable, "enable"), (SignalSource, "signalSource"),
               (Mac, "mac"))

struct FogGlassConfig {
  int64_t SwitchIndex = 0;
  int64_t Address = 0;
  std::string RoomID;
  int64_t FreeState = 0;
  int64_t UseState = 0;
};
VDR_JSON_NAMED(FogGlassConfig, (SwitchIndex, "switchIndex"), (Address, "address"), (RoomID, "roomId"),
               (FreeState, "freeState"), (UseState, "useState"))

struct IRCCodeConfig {
  bool IRCEnable = false;
  int64_t IRCCode = 0;
  int64_t Address = 0;
  int64_t CtrlType = 0;
};
VDR_JSON_NAMED(IRCCodeConfig, (IRCEnable, "ircEnable"), (IRCCode, "ircCode"), (Address, "address"),
               (CtrlType, "ctrlType"))

// A sensor group drives exactly this many switch numbers (0: none).
inline constexpr std::size_t kSwitchNumberCount = 8;

struct HumanSwitchModule {
  std::vector<int64_t> SwitchNumbers;  // exactly kSwitchNumberCount once read or saved
  int64_t DelayOffSeconds = 0;
};
VDR_JSON_NAMED(HumanSwitchModule, (SwitchNumbers, "switchNumbers"), (DelayOffSeconds, "delayOffSeconds"))

struct HumanSmart {
  std::string RoomId;
  int64_t Address = 0;
};
VDR_JSON_NAMED(HumanSmart, (RoomId, "RoomId"), (Address, "Address"))

struct SmartControlHuman {
  HumanSwitchModule Module1;
  HumanSwitchModule Module2;
  std::vector<HumanSmart> Smarts;
};
VDR_JSON_NAMED(SmartControlHuman, (Module1, "Module1"), (Module2, "Module2"), (Smarts, "Smarts"))

struct DoorCardModule {
  int64_t BindSwitch = 0;
  bool IsAllSmarts = false;
  std::vector<int64_t> SmartAddress;
};
VDR_JSON_NAMED(DoorCardModule, (BindSwitch, "bindSwitch"), (IsAllSmarts, "isAllRoom"), (SmartAddress, "smartAddress"))

inline NoDestroy<concurrent::ConcurrentMap<int64_t, BluetoothModuleConfig>> BluetoothModuleConfigMapHolder;
inline concurrent::ConcurrentMap<int64_t, BluetoothModuleConfig>& BluetoothModuleConfigMap = *BluetoothModuleConfigMapHolder;
inline NoDestroy<concurrent::ConcurrentMap<int64_t, FogGlassConfig>> FogGlassConfigMapHolder;
inline concurrent::ConcurrentMap<int64_t, FogGlassConfig>& FogGlassConfigMap = *FogGlassConfigMapHolder;
inline NoDestroy<concurrent::ConcurrentMap<int64_t, IRCCodeConfig>> IRCCodeConfigMapHolder;
inline concurrent::ConcurrentMap<int64_t, IRCCodeConfig>& IRCCodeConfigMap = *IRCCodeConfigMapHolder;
// Loads (one try; failures logged, the held data unchanged).
void InitBluetoothModuleConfig();
void InitFogGlassConfig();
void InitIRCCodeConfig();
Status InitSmartControlHuman();
Status InitSmartDoorCard();

std::optional<BluetoothModuleConfig> GetBluetoothModuleConfigByAddress(int64_t address);
std::optional<FogGlassConfig> GetFogGlassConfigByAddress(int64_t address);
std::optional<IRCCodeConfig> GetIRCCodeConfigByAddress(int64_t address);
std::vector<BluetoothModuleConfig> GetBluetoothModuleConfig();
std::vector<FogGlassConfig> GetFogGlassConfigs();
std::vector<IRCCodeConfig> GetIRCCodeConfigs();

// The shared records (null until first loaded or saved); never changed once published.
std::shared_ptr<const SmartControlHuman> SmartControlHumanConfig();
std::shared_ptr<const DoorCardModule> SmartDoorCardConfig();

// The REST field rule of the human-presence switching: at most kSwitchNumberCount switch
// numbers per module ("参数不正确" at the route otherwise).
Status CheckSmartControlHumanFieldRules(const SmartControlHuman& cfg);

// Saves to the cloud; on success the sent record becomes the shared record. The human-
// presence switching goes with each module's switch numbers padded to kSwitchNumberCount
// with 0; a longer list is refused ("检测参数存在错误！") and nothing is sent. A loaded record
// is held the same way, padded, a longer list cut to its first kSwitchNumberCount numbers.
Status SaveTouchSmartConfig(const SmartControlHuman& cfg);
Status SaveSmartDoorCardConfig(const DoorCardModule& cfg);

bool CheckSmartControlHumanByAddress(int64_t address);
bool CheckSmartDoorCardByAddress(int64_t address);

// Test hook: forgets both shared records.
void ResetPeripheralRecordsForTest();

}  // namespace vdr::data
