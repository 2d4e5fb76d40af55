// Rooms, seats, floors, customer wristbands and the rooms' QR-code links.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qellib/common/concurrent/concurrent_map.h"
#include "vodaderav/service/fenn_service.h"
#include "vodaderav/service/hand_brand.h"
#include "vodaderav/service/room.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::data {

// Card number → wristband; stored one by one, never removed.
inline NoDestroy<concurrent::ConcurrentMap<std::string, service::HandBrand>> HandBrandMapHolder;
inline concurrent::ConcurrentMap<std::string, service::HandBrand>& HandBrandMap = *HandBrandMapHolder;
// Room system id → QR-code links.
inline NoDestroy<concurrent::ConcurrentMap<std::string, service::RoomQrCode>> roomQrCodeMapHolder;
inline concurrent::ConcurrentMap<std::string, service::RoomQrCode>& roomQrCodeMap = *roomQrCodeMapHolder;
// Wristbands, rooms, seats and floors, then the room checksum (unless the room step failed).
void InitRoomSeatAndHandbrandAndFloor(bool isFirst);
// The QR-code links, one try.
void InitRoomQrCodeMap();

std::vector<service::RoomInfo> GetRooms();
std::optional<service::RoomInfo> GetRoomById(const std::string& id);
std::optional<service::RoomInfo> GetRoomByShowID(const std::string& showID);
// The room (or, for a terminal with a room type, first the seat) a terminal selected by
// index: {id, show id}, both empty when nothing matches.
std::pair<std::string, std::string> GetRoomIdByIndex(uint8_t address, uint8_t index);
std::optional<service::Floor> GetFloorByRoomID(const std::string& roomID);
std::optional<service::HandBrand> GetHandBrandByShowID(const std::string& showID);
std::optional<service::HandBrand> GetHandBrandByCabinetID(const std::string& cabinetID);
std::optional<service::RoomQrCode> GetRoomQrCodeByRoomSysID(const std::string& roomSysID);
std::vector<service::RoomQrCode> GetRoomQrCodes();

}  // namespace vdr::data
