// The terminal and channel registry: which terminal sits at which bus address, to which
// room and CAN channel it belongs, whether it is online and what it last reported; and
// which channels the shop has configured.
//
// Readers get copies; every change of an entry is a whole-record read-modify-write per
// key (ConcurrentMap::Update), so a refresh and a presence update of the same terminal
// never lose each other's fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/concurrent/concurrent_map.h"
#include "vodaderav/service/canlist.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::data {

using service::CanInfo;

// What a terminal last reported about itself.
struct SmartDev {
  std::string SerialNumber;
  uint32_t DevIndex = 0;  // adapter (or gateway connection) it last answered on
  uint32_t CanIndex = 0;  // channel index it last answered on
  std::string Version;
  int64_t VersionNum = 0;
  std::string Temperature;
};
// The two indexes are live routing state, not part of the JSON form.
VDR_JSON_NAMED(SmartDev, (SerialNumber, "serialNumber"), (Version, "version"), (VersionNum, "versionNum"),
               (Temperature, "temperature"))

// One terminal, keyed by its bus address as decimal text ("1" .. "255").
struct Smart {
  std::string Address;
  int64_t ComID = 0;
  std::string RoomID;      // room system id; empty for a terminal without a room
  int64_t Type = 0;        // terminal kind
  int64_t State = 0;       // 1 online, 0 not known to be online (live)
  std::string IP;
  std::string SmartType;
  int64_t CanListID = 0;   // AutoID of its channel
  std::string RoomTypeID;  // non-empty: index look-ups go to the seats first
  SmartDev Dev;            // live
};
VDR_JSON_NAMED(Smart, (Address, "address"), (ComID, "comID"), (RoomID, "roomID"), (Type, "type"), (State, "state"),
               (IP, "ip"), (SmartType, "smartType"), (CanListID, "canListID"), (RoomTypeID, "roomTypeID"),
               (Dev, "dev"))

// Terminals by address text; channels by AutoID. Entries are never removed while the
// service runs. The tables are never destroyed: channel and gateway connection threads
// may still look terminals and channels up while the process exits.
inline NoDestroy<concurrent::ConcurrentMap<std::string, Smart>> CanSmartMapHolder;
inline concurrent::ConcurrentMap<std::string, Smart>& CanSmartMap = *CanSmartMapHolder;
inline NoDestroy<concurrent::ConcurrentMap<int64_t, CanInfo>> CanMapHolder;
inline concurrent::ConcurrentMap<int64_t, CanInfo>& CanMap = *CanMapHolder;

// Downloads the terminal and channel lists. At start-up (isFirst) a list that still fails
// after 11 calls ends the process; on refresh a failure is logged and that part of the
// registry stays; a refresh keeps each known terminal's State and Dev and each known
// channel's IsConn, IsExistsSmart and DevIndex.
void InitCan(bool isFirst);

// --- lookups -----------------------------------------------------------------------------
// The terminal at a bus address (decimal text, or the address byte).
std::optional<Smart> GetSmartByAddress(const std::string& address);
std::optional<Smart> GetSmartByAddress(uint8_t address);
// A terminal of the room (compared as given: "" matches a terminal without a room).
std::optional<Smart> GetSmartByRoomID(const std::string& roomID);
// Copies of all terminals with a non-empty RoomID.
std::vector<Smart> GetSmartAndRoomIDNotNull();
// Whether any terminal is wired to the channel.
bool CanExitsSmart(int64_t canListID);
// Whether any configured channel is a network gateway (device type 17).
bool IsExistsNetCan();
std::optional<CanInfo> GetCanByAutoId(int64_t autoID);
std::vector<CanInfo> GetCanByDevIndex(uint32_t devIndex);
std::vector<CanInfo> GetCanByAddress(const std::string& canAddress);
// The channel a terminal is wired to (its CanListID's record).
std::optional<CanInfo> GetCanOfSmart(const Smart& smart);

inline constexpr uint32_t kNetCanDevType = 17;

// --- console transfer records ------------------------------------------------------------
struct SmartModule {
  int64_t Address = 0;  // sub-module code
  std::string Name;
  int64_t Status = 0;
  int64_t Expand = 0;   // the centre console's scene index, else 0
};
VDR_JSON_NAMED(SmartModule, (Address, "address"), (Name, "name"), (Status, "status"), (Expand, "expand"))
using SmartModules = std::vector<SmartModule>;

struct SmartDTO {
  std::string Address;
  std::string RoomID;  // the room's show id
  int64_t Type = 0;
  int64_t State = 0;
  std::string CanNum;  // channel index as decimal text
  SmartDev Dev;
  bool IsNeedSync = false;
  SmartModules Modules;  // empty list, never null
};
VDR_JSON_NAMED(SmartDTO, (Address, "address"), (RoomID, "roomID"), (Type, "type"), (State, "state"),
               (CanNum, "canNum"), (Dev, "dev"), (IsNeedSync, "isNeedSync"), (Modules, "modules"))

struct SmartGroup {
  std::string Group;
  std::vector<SmartDTO> Data;
};
VDR_JSON_NAMED(SmartGroup, (Group, "group"), (Data, "data"))

struct SmartRes {
  int64_t ConnectedAmount = 0;
  std::vector<SmartGroup> Content;
};
VDR_JSON_NAMED(SmartRes, (ConnectedAmount, "connectedAmount"), (Content, "content"))

struct SmartListDTO {
  std::string Address;
  std::string RoomID;      // system id
  std::string RoomShowID;
  int64_t Type = 0;
  int64_t State = 0;
};
VDR_JSON_NAMED(SmartListDTO, (Address, "address"), (RoomID, "roomID"), (RoomShowID, "roomShowId"), (Type, "type"),
               (State, "state"))

// Grouped overview: gtype "0" sync state, "1" firmware version, "3" channel, anything else
// online state; a non-empty key keeps only the terminal with that address or room show id.
SmartRes GetAllSmartInfo(const std::string& gtype, const std::string& key);
// Sub-modules of one online terminal, from the template list (sorted by code).
SmartModules getSmartModules(const SmartModules& templ, int address);
// One line per registered terminal.
std::vector<SmartListDTO> GetAllSmartInfoDTO();
// One line per terminal whose room exists.
std::vector<SmartListDTO> GetHaveRoomSmart();

}  // namespace vdr::data
