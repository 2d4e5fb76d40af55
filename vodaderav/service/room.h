// Floors, rooms, seats and the rooms' live states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

struct Floor {
  int64_t AutoID = 0;
  std::string Name;
  std::string ShopID;
  int64_t IndependentVoice = 0;
};
VDR_JSON_NAMED(Floor, (AutoID, "autoID"), (Name, "name"), (ShopID, "shopID"), (IndependentVoice, "independentVoice"))

struct RoomInfo {
  std::string ID;
  std::string ShowID;
  int64_t Index = 0;
  std::string Homophony;  // homophone for the voice
  int64_t Amount = 0;
  int64_t FloorAutoID = 0;
  std::string RoomTypeID;
};
VDR_JSON_NAMED(RoomInfo, (ID, "id"), (ShowID, "showId"), (Index, "index"), (Homophony, "homophony"),
               (Amount, "amount"), (FloorAutoID, "floorAutoID"), (RoomTypeID, "roomTypeID"))

struct SeatInfo {
  std::string ID;
  std::string RoomTypeID;
  std::string ShowID;
  int64_t Index = 0;
};
VDR_JSON_NAMED(SeatInfo, (ID, "id"), (RoomTypeID, "roomTypeID"), (ShowID, "showId"), (Index, "index"))

// The live state of one room.
struct K7RoomSateInfo {
  std::string State;  // "空闲", "占用", "已开房", "待结账", "已完成", "已结账", "待清扫"
  std::string StatePlus;
  int64_t CallAmount = 0;  // open calls
};
VDR_JSON_NAMED(K7RoomSateInfo, (State, "state"), (StatePlus, "statePlus"), (CallAmount, "callAmount"))

struct RoomStateForShow;  // room_state.h: the fields the board shows, kept as the cloud sent them

struct RoomService : ShopClient {
  Result<std::vector<Floor>> GetFloorByShop(const std::string& shopID) const;
  Result<std::vector<RoomInfo>> GetRoomByShop(const std::string& shopID) const;
  Result<std::vector<SeatInfo>> GetSeatByShop(const std::string& shopID) const;
  Result<K7RoomSateInfo> GetRoomStateInfo(const std::string& roomID) const;
  // The room's state text for the "reserved" type.
  Result<std::string> GetRoomState(const std::string& roomID) const;
  Result<std::vector<RoomStateForShow>> GetRoomStates(const std::string& shopID) const;
};

}  // namespace vdr::service
