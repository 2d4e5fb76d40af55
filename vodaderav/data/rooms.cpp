/*
 * Keeps the shop's rooms, seats, floors, wristbands and room QR-code links in memory and answers
 * lookups on them. Rooms, seats and floors are each stored as a whole list in ShareMap and
 * searched in list order, whereas wristbands and links are stored singly under their keys. The
 * main loader takes its client and shop id once and uses them for all four downloads, and a step
 * that fails does not stop the next.
 */
#include "vodaderav/data/rooms.h"

#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/data_block.h"
#include "vodaderav/data/load_frame.h"

namespace vdr::data {

void InitRoomSeatAndHandbrandAndFloor(bool isFirst) {
  const auto client = ShopClientNow();
  const std::string shopID = CurShopIDNow();
  service::HandBrandService hands{client};
  service::RoomService rooms{client};

  auto bands = Download<std::vector<service::HandBrand>>(
      {"handBrand", qellog::Level::Error, "更新基础数据  handBrand  出现异常："}, isFirst,
      [&] { return hands.GetAllByShop(shopID); });
  if (bands)
    for (const auto& b : *bands) HandBrandMap.Store(b.CardID, b);

  auto roomList = Download<std::vector<service::RoomInfo>>("Room", isFirst, [&] { return rooms.GetRoomByShop(shopID); });
  if (roomList) ShareMap.StoreList(kShareRoom, std::move(*roomList));

  auto seats = Download<std::vector<service::SeatInfo>>("Seat", isFirst, [&] { return rooms.GetSeatByShop(shopID); });
  if (seats) ShareMap.StoreList(kShareSeat, std::move(*seats));

  auto floors = Download<std::vector<service::Floor>>("Floor", isFirst, [&] { return rooms.GetFloorByShop(shopID); });
  if (floors) ShareMap.StoreList(kShareRoomFloor, std::move(*floors));

  // Runs after the seat and floor steps but depends on the room download alone. Moving the list
  // out above emptied only the contents, so roomList still tells whether the download succeeded.
  if (roomList) RoomHashValue = createRoomCash();
}

void InitRoomQrCodeMap() {
  service::FennService fenn{ShopClientNow()};
  auto codes = fenn.GetRoomQrCode();
  if (!codes.ok()) {
    service::FirstRefreshFailure::LogError("更新基础数据  RoomQrCode  出现异常：" + codes.ErrorText());
    return;
  }
  // Links without a room system id are skipped, as they would all share the empty key and
  // overwrite one another.
  for (const auto& c : codes.value())
    if (!c.RoomSysID.empty()) roomQrCodeMap.Store(c.RoomSysID, c);
}

std::vector<service::RoomInfo> GetRooms() { return *ShareMap.GetList<service::RoomInfo>(kShareRoom); }

std::optional<service::RoomInfo> GetRoomById(const std::string& id) {
  // Without this guard an empty id would match the first room whose own ID is empty.
  if (id.empty()) return std::nullopt;
  for (const auto& r : *ShareMap.GetList<service::RoomInfo>(kShareRoom))
    if (r.ID == id) return r;
  return std::nullopt;
}

std::optional<service::RoomInfo> GetRoomByShowID(const std::string& showID) {
  if (showID.empty()) return std::nullopt;
  for (const auto& r : *ShareMap.GetList<service::RoomInfo>(kShareRoom))
    if (r.ShowID == showID) return r;
  return std::nullopt;
}

std::pair<std::string, std::string> GetRoomIdByIndex(uint8_t address, uint8_t index) {
  auto smart = GetSmartByAddress(address);
  // A terminal with a room type prefers seats: for index 3, a seat with index 3 wins over a room
  // with index 3. If no seat has it, or the terminal is unknown or has no room type, the search
  // goes on to the rooms.
  if (smart && !smart->RoomTypeID.empty()) {
    // Seats of every room type are searched; the room type only decides that they are.
    for (const auto& s : *ShareMap.GetList<service::SeatInfo>(kShareSeat))
      if (s.Index == index) return {s.ID, s.ShowID};
  }
  for (const auto& r : *ShareMap.GetList<service::RoomInfo>(kShareRoom))
    if (r.Index == index) return {r.ID, r.ShowID};
  return {};
}

std::optional<service::Floor> GetFloorByRoomID(const std::string& roomID) {
  auto room = GetRoomById(roomID);
  // A floor number of 0 or below counts as no floor, so the floor list is not searched for it.
  if (!room || room->FloorAutoID <= 0) return std::nullopt;
  for (const auto& f : *ShareMap.GetList<service::Floor>(kShareRoomFloor))
    if (f.AutoID == room->FloorAutoID) return f;
  return std::nullopt;
}

namespace {
// The map is keyed by card number, so any other field needs a scan. The callback returns true to
// go on and false to stop; if several wristbands match, the one visited first is returned.
std::optional<service::HandBrand> FindHandBrand(const std::function<bool(const service::HandBrand&)>& match) {
  std::optional<service::HandBrand> found;
  HandBrandMap.Range([&](const std::string&, const service::HandBrand& b) {
    if (!match(b)) return true;
    found = b;
    return false;
  });
  return found;
}
}  // namespace

std::optional<service::HandBrand> GetHandBrandByShowID(const std::string& showID) {
  return FindHandBrand([&](const service::HandBrand& b) { return b.ShowID == showID; });
}

std::optional<service::HandBrand> GetHandBrandByCabinetID(const std::string& cabinetID) {
  return FindHandBrand([&](const service::HandBrand& b) { return b.CabinetLockCardID == cabinetID; });
}

std::optional<service::RoomQrCode> GetRoomQrCodeByRoomSysID(const std::string& roomSysID) {
  return roomQrCodeMap.Load(roomSysID);
}

std::vector<service::RoomQrCode> GetRoomQrCodes() { return roomQrCodeMap.Values(); }

}  // namespace vdr::data
