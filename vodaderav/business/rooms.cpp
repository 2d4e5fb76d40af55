/*
 * Reads and changes room states in the cloud and blends them with the local room list. State reads
 * go through a service that Rooms() builds for each call, while changes go through Operating()
 * under the acting WorkerID. MergeRoomStates makes no cloud call itself, so it works on whatever
 * two lists it is given.
 */
#include "vodaderav/business/rooms.h"

#include "pkg/common/common.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/business/base_data.h"
#include "vodaderav/business/decode.h"
#include "vodaderav/business/operating.h"
#include "vodaderav/service/room_state.h"

namespace vdr::business {
namespace {

constexpr const char* kFree = "空闲";

service::RoomService Rooms() {
  auto shop = ShopClient();
  service::RoomService svc;
  svc.TenantID = shop.TenantID;
  svc.ShopCode = shop.ShopCode;
  return svc;
}

// Same JSON kind and value; objects and lists never count as equal.
bool SameValue(const jsonx::Json& a, const jsonx::Json& b) {
  if (a.is_object() || a.is_array() || b.is_object() || b.is_array()) return false;
  // Numbers are compared before the type test, which could otherwise reject equal numbers held in
  // different number types.
  if (a.is_number() && b.is_number()) return a == b;
  if (a.type() != b.type()) return false;
  return a == b;
}

}  // namespace

// Gives one row per local room, in local order; a cloud state whose room is not in the local list
// is dropped.
std::vector<RoomState> MergeRoomStates(const std::vector<service::RoomInfo>& rooms,
                                       const std::vector<service::RoomStateForShow>& states) {
  std::vector<RoomState> out;
  for (const auto& room : rooms) {
    RoomState rs{room.ID, room.ShowID, kFree, room.RoomTypeID};
    for (const auto& s : states) {
      if (s.F_ROOMID != room.ID) continue;
      rs.State = s.F_STATE;
      // With F_OVERAMOUNT 3 and F_CHECKIN 3 an occupied room turns to "已完成"; with 2 and 3 it stays
      // "使用中".
      if (rs.State == "使用中" && SameValue(s.F_OVERAMOUNT, s.F_CHECKIN)) rs.State = "已完成";
      // The first state found for a room wins; later duplicates are not looked at.
      break;
    }
    out.push_back(std::move(rs));
  }
  return out;
}

Status RoomsBusiness::ReceivesOutRoom(const std::string& roomId) const {
  return service::StrictStatus(
      Operating().ReceivesOutRoom(WorkerID, service::QueryConsumeReq{common::CurShopID(), roomId}));
}

Result<RoomDepurateRes> RoomsBusiness::RoomDepurate(const std::string& roomId, int mode, int roomType) const {
  auto res = Operating().RoomDepurate(WorkerID, service::RoomDepurateReq{roomId, mode, roomType});
  if (!res.ok()) {
    qellog::Errorf("调用房间打扫！ 发生错误： %s", res.ErrorText());
    return res.error();
  }
  return ReadRecord<RoomDepurateRes>(res, "调用房间打扫！ 提醒结果转换失败： %s");
}

// A failed read also yields "空闲", so callers need the Status to tell a free room from an unknown
// one.
std::pair<std::string, Status> RoomsBusiness::GetRoomState(const std::string& roomId) const {
  auto state = Rooms().GetRoomState(roomId);
  if (!state.ok()) {
    qellog::Errorf("获取房间状态 失败： %s", state.ErrorText());
    return {kFree, state.error()};
  }
  return {state.value(), Status{}};
}

// A failed cloud read is only logged: the merge then gets an empty list and shows each local room
// as "空闲".
std::vector<RoomState> RoomsBusiness::GetAllRoomStates(const std::string&) const {
  auto states = Rooms().GetRoomStates(common::CurShopID());
  std::vector<service::RoomStateForShow> cloud;
  if (states.ok())
    cloud = std::move(states.value());
  else
    qellog::Errorf("获取本店房间状态 失败： %s", states.ErrorText());
  return MergeRoomStates(Base()->GetRooms(), cloud);
}

CodeReply<None, None> RoomsBusiness::UpdateRoomState(const std::string& roomId, int state) const {
  CodeReply<None, None> out;
  auto res = Operating().UpdateRoomState(WorkerID, service::RoomStateReq{roomId, state});
  if (!res.ok()) {
    out.Text = res.ErrorText();
  } else if (res->ErrorCode == 200) {
    out.Code = 200;  // accepted, whatever the result code says
  } else {
    // The cloud answered but refused, so its own description becomes the text.
    out.Text = res->ErrorCodeDes;
  }
  return out;
}

}  // namespace vdr::business
