// What the three peripheral-setting services (infra-red, fog glass, bluetooth) share: the
// filter of their lists, the room of a terminal and the address check of a save.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/result/result.h"
#include "vodaderav/data/hardware_read.h"

namespace vdr::work {

// A list query taken as a room's show id: the address text of the terminal registered for
// that room, "" when there is none.
std::string AddressOfRoomShow(const std::string& queryValue);

// Whether a list with this query takes the setting of `address`: every one for an empty
// query, else the address in decimal equal to the query or to `roomAddress`.
bool TakesAddress(const std::string& queryValue, const std::string& roomAddress, int64_t address);

// {room id, room show id} of the terminal registered under `address`; both "" without
// one, the show id "" for an unknown room.
std::pair<std::string, std::string> RoomOfTerminal(int64_t address);
// The show id of a room id; "" when it is empty or unknown.
std::string RoomShowOf(const std::string& roomID);

// A decimal text (a registry address, a list query) as a number, 0 when it is not one.
int64_t DecimalOrZero(const std::string& text);

// The refusal of a setting whose address is no single terminal (outside 1-255: it would
// wrap onto another terminal, or reach all as 0).
inline constexpr const char* kBadSettingParameter = "检测参数存在错误！";
bool ValidSettingAddress(int64_t address);

// Sorts list rows by their Address, ascending.
template <class Rows>
void SortByAddress(Rows& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.Address < b.Address; });
}

// Deletes the held setting of `address`: none held → Error(`missing` with the address),
// no cloud call; then the cloud's delete (its error returned, the entry kept); then the
// entry.
template <class Map>
Status DeleteHeldSetting(Map& map, int64_t address, const char* missing,
                         Status (service::HardwareService::*cloudDelete)(int64_t) const) {
  if (!map.Contains(address)) return Error(gofmt::Sprintf(missing, address));
  if (auto st = (data::HardwareNow().*cloudDelete)(address); !st.ok()) return st;
  map.Delete(address);
  return Status::Ok();
}

}  // namespace vdr::work
