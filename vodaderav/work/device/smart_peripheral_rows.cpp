/*
 * Links terminal addresses with rooms in both directions and filters list rows by them. A failed
 * lookup or parse yields an empty string or 0 instead of an error.
 */
#include "vodaderav/work/device/smart_peripheral_rows.h"

#include <charconv>

#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/rooms.h"

namespace vdr::work {

std::string AddressOfRoomShow(const std::string& queryValue) {
  const auto room = data::GetRoomByShowID(queryValue);
  if (!room) return {};
  const auto smart = data::GetSmartByRoomID(room->ID);
  return smart ? smart->Address : std::string();
}

bool TakesAddress(const std::string& queryValue, const std::string& roomAddress, int64_t address) {
  if (queryValue.empty()) return true;
  const std::string text = std::to_string(address);
  // An empty roomAddress matches nothing here, as to_string gives at least one digit.
  return text == queryValue || text == roomAddress;
}

std::string RoomShowOf(const std::string& roomID) {
  if (roomID.empty()) return {};
  const auto room = data::GetRoomById(roomID);
  return room ? room->ShowID : std::string();
}

std::pair<std::string, std::string> RoomOfTerminal(int64_t address) {
  const auto smart = data::CanSmartMap.Load(std::to_string(address));
  if (!smart) return {};
  return {smart->RoomID, RoomShowOf(smart->RoomID)};
}

int64_t DecimalOrZero(const std::string& text) {
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first foreign character, so the end check turns "12a" into 0 rather
  // than 12; an overflow is caught through ec.
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

bool ValidSettingAddress(int64_t address) { return address >= 1 && address <= 255; }

}  // namespace vdr::work
