// The infra-red remote settings per terminal (on or off, remote model code): list,
// candidates, delete and save. A save or delete goes to the cloud's hardware configuration
// service first; only once it accepted are the terminals told and the copy in memory
// (data::IRCCodeConfigMap) changed. Errors are the cloud's, unchanged, or:
//   "检测参数存在错误！"        a setting for an address outside 1-255 (no cloud call);
//   "红外配置的设备:%d 不存在！"  deleting a setting that is not held (no cloud call).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"
#include "vodaderav/data/peripherals.h"

namespace vdr::work {

// A list row: the setting, then the room of the terminal at its address.
struct IRCCodeConfigDTO {
  bool IRCEnable = false;
  int64_t IRCCode = 0;
  int64_t Address = 0;
  int64_t CtrlType = 0;
  std::string RoomID;
  std::string RoomShowID;
};
VDR_JSON_NAMED(IRCCodeConfigDTO, (IRCEnable, "ircEnable"), (IRCCode, "ircCode"), (Address, "address"),
               (CtrlType, "ctrlType"), (RoomID, "roomID"), (RoomShowID, "roomShowID"))
using IRCCodeConfigDTOs = std::vector<IRCCodeConfigDTO>;  // sorted by Address

// A candidate row: a registered terminal and the code stored for it.
struct IRCSmart {
  int64_t Address = 0;
  std::string RoomShowID;
  int64_t RegisteredCode = 0;
};
VDR_JSON_NAMED(IRCSmart, (Address, "address"), (RoomShowID, "roomShowID"), (RegisteredCode, "registeredCode"))

// Every setting for an empty query; else those of the terminal at that address, of the
// terminal of the room with that show id, and those whose code is the query as a decimal
// number (0 when it is not one). Sorted by address.
IRCCodeConfigDTOs GetIRCCodeConfigDTOs(const std::string& queryValue);
// One row per registered terminal, in the registry's order.
std::vector<IRCSmart> GetAllIRCCodeConfigSmarts();
// Deletes in the cloud, forgets the setting and switches the remote off; a setting held for
// address 0 or outside 1-255 is forgotten with nothing sent.
Status DeleteIRCCodeConfig(int64_t address);
// Saves the list as one array; then per setting in list order: 50 ms, on/off, 50 ms, the
// code; the setting replaces the held one.
Status BatchSaveIRCCodeConfigs(const std::vector<data::IRCCodeConfig>& list);
Status UpdateIRCCodeConfig(const data::IRCCodeConfig& config);

}  // namespace vdr::work
