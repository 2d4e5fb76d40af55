// The room facade: room states (one room, or all local rooms merged with the cloud's
// states), clearing a room's bills, room cleaning and a direct state update.
#pragma once

#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/worker_dto.h"

namespace vdr::business {

// One room of the room-state screen.
struct RoomState {
  std::string ID, ShowID, State, TypeID;
};

struct RoomDepurateRes {
  int DepurateCode = 0;  // 200: a cleaning is arranged
  int DepurateMode = 0;  // 0: a cleaning started, else one finished
  int DepurateTime = 0;  // minutes the finished cleaning took
};
VDR_JSON_NAMED(RoomDepurateRes, (DepurateCode, "depurateCode"), (DepurateMode, "depurateMode"),
               (DepurateTime, "depurateTime"))

class RoomsBusiness {
 public:
  std::string WorkerID;

  Status ReceivesOutRoom(const std::string& roomId) const;
  Result<RoomDepurateRes> RoomDepurate(const std::string& roomId, int mode, int roomType) const;
  // The cloud's state text; on failure "空闲" with the error.
  std::pair<std::string, Status> GetRoomState(const std::string& roomId) const;
  // Every local room with its cloud state ("空闲" where the cloud has none or cannot be read).
  std::vector<RoomState> GetAllRoomStates(const std::string& aRoomTypeID) const;
  // 200 when the request was accepted, else 400 with the text.
  CodeReply<None, None> UpdateRoomState(const std::string& roomId, int state) const;
};

// The room-state merge, for one local room list and the cloud's states.
std::vector<RoomState> MergeRoomStates(const std::vector<service::RoomInfo>& rooms,
                                       const std::vector<service::RoomStateForShow>& states);

}  // namespace vdr::business
