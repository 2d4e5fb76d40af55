/*
 * Fetches floors, rooms, seats and live states, and converts the board record to and from JSON.
 * GetRoomStates relies on DecodeValue here for each element; the to_json overloads write the same
 * fields back under the same keys. One macro list drives both directions for the derived part, so
 * a field added to RoomStateForShow must be added to that list or it is neither read nor written.
 */
#include "vodaderav/service/room.h"

#include "vodaderav/service/endpoints.h"
#include "vodaderav/service/room_state.h"

namespace vdr::service {

// The board record has more fields than one record macro takes: the first part is
// decoded by its own functions, the rest here.
#define VDR_ROOM_STATE_REST_(X)                                                                               \
  X(F_CHECKOUTMINUTES) X(F_STATE) X(F_VANCACY) X(F_COSTTIME) X(F_ISROOMCALL) X(F_AWORKINFO) X(F_DESTINEINFO)   \
  X(F_MINRECEIVEDATE) X(F_JOINID) X(F_ISTEACALL) X(F_TEABILLSTR) X(F_WORKERSTR) X(F_WAITNAMEDID) X(F_NODOTIME) \
  X(F_RoomAwokeTime) X(F_WorkerVancacyStr) X(F_DEPURATESTR) X(F_ROOMTYPENAME) X(F_REMARKCOUNT) X(F_REMARKINFO)

// Null and absent keys leave fields as they were. A failure midway leaves the fields decoded
// before it filled in, so v should not be used after false.
bool DecodeValue(const jsonx::Json& j, RoomStateForShow& v, jsonx::Ctx& ctx) {
  if (j.is_null()) return true;
  if (!j.is_object()) return ctx.Fail(j, "RoomStateForShow");
  // The cast selects the base overload; without it this call would pick this same function and
  // recurse without end.
  if (!DecodeValue(j, static_cast<RoomStateForShowA&>(v), ctx)) return false;
// The member name is also the JSON key, so renaming a member changes what is read from the cloud,
// mixed case such as F_RoomAwokeTime included.
#define VDR_DEC_(f)                                 \
  if (const auto* p = jsonx::Find(j, #f)) {         \
    ctx.Enter("RoomStateForShow", #f);              \
    if (!jsonx::DecodeValue(*p, v.f, ctx)) return false; \
    ctx.Leave();                                    \
  }
  VDR_ROOM_STATE_REST_(VDR_DEC_)
#undef VDR_DEC_
  return true;
}

// A template because the ordered and the plain JSON types are distinct, and both need the same
// body.
template <class J>
static void Encode(J& j, const RoomStateForShow& v) {
  // The cast avoids endless recursion here as well. The base goes first, so in ordered output its
  // fields precede the derived ones.
  to_json(j, static_cast<const RoomStateForShowA&>(v));
#define VDR_ENC_(f) j[#f] = v.f;
  VDR_ROOM_STATE_REST_(VDR_ENC_)
#undef VDR_ENC_
}

void to_json(nlohmann::ordered_json& j, const RoomStateForShow& v) { Encode(j, v); }
void to_json(nlohmann::json& j, const RoomStateForShow& v) { Encode(j, v); }

Result<std::vector<Floor>> RoomService::GetFloorByShop(const std::string& shopID) const {
  return GetData<std::vector<Floor>>(GetEndpoints().Server + "/api/k7/room/floor/get?shopid=" + http::Escape(shopID));
}

Result<std::vector<RoomInfo>> RoomService::GetRoomByShop(const std::string& shopID) const {
  return GetData<std::vector<RoomInfo>>(GetEndpoints().Server + "/api/k7/room/get?shopid=" + http::Escape(shopID));
}

Result<std::vector<SeatInfo>> RoomService::GetSeatByShop(const std::string& shopID) const {
  return GetData<std::vector<SeatInfo>>(GetEndpoints().Server + "/api/k7/seat/get?shopid=" + http::Escape(shopID));
}

Result<K7RoomSateInfo> RoomService::GetRoomStateInfo(const std::string& roomID) const {
  return GetData<K7RoomSateInfo>(GetEndpoints().Server + "/api/k7/room/state/info/v2?id=" + http::Escape(roomID));
}

// Returns bare text from a different endpoint than GetRoomStateInfo, which gives a record with the
// open call count.
Result<std::string> RoomService::GetRoomState(const std::string& roomID) const {
  return GetData<std::string>(GetEndpoints().Server + "/api/k7/room/state?id=" + http::Escape(roomID) +
                              "&type=reserved");
}

// RoomStateForShow is only forward-declared in room.h, so callers must include room_state.h to use
// the result.
Result<std::vector<RoomStateForShow>> RoomService::GetRoomStates(const std::string& shopID) const {
  return GetData<std::vector<RoomStateForShow>>(GetEndpoints().Server + "/api/k7/rooms/state?shopid=" +
                                                http::Escape(shopID));
}

}  // namespace vdr::service
