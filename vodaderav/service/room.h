// Floors, rooms, seats and the rooms' live states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/jsonx.h"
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

// One room of the shop's room-state board. Fields typed any keep whatever JSON value the
// cloud sent (number, text or true/false) and are compared as such.
struct RoomStateForShowA {
  std::string F_ROOMID;
  std::string F_ROOMSHOWID;
  std::string F_AMOUNT;
  jsonx::Json F_ROOMAMOUNT;
  jsonx::Json F_ISTAKE;
  jsonx::Json F_CHECKINAMOUNT;
  jsonx::Json F_OVERAMOUNT;
  jsonx::Json F_NODOAMOUNT;
  jsonx::Json F_CHECKIN;
  std::string F_ROOMTYPEID;
  std::string F_SHOPID;
  jsonx::Json F_ISAUDIOMUTING;
  std::string F_STATEPLUS;
  std::string F_FLOORAUTOID;
  std::string F_ISPRIORCHECKOUT;
  jsonx::Json F_ISREMINDSTOP;
  std::string F_ENDDATETIME;
  std::string F_CHECKOUTDATETIME;
  jsonx::Json F_ISDIRTY;
  std::string F_RoomAreaName;
  std::string F_REMARK;
  jsonx::Json F_PREPAYSTATE;
};
VDR_JSON(RoomStateForShowA, F_ROOMID, F_ROOMSHOWID, F_AMOUNT, F_ROOMAMOUNT, F_ISTAKE, F_CHECKINAMOUNT, F_OVERAMOUNT,
         F_NODOAMOUNT, F_CHECKIN, F_ROOMTYPEID, F_SHOPID, F_ISAUDIOMUTING, F_STATEPLUS, F_FLOORAUTOID,
         F_ISPRIORCHECKOUT, F_ISREMINDSTOP, F_ENDDATETIME, F_CHECKOUTDATETIME, F_ISDIRTY, F_RoomAreaName, F_REMARK,
         F_PREPAYSTATE)

struct RoomStateForShow : RoomStateForShowA {
  jsonx::Json F_CHECKOUTMINUTES;
  std::string F_STATE;
  std::string F_VANCACY;
  std::string F_COSTTIME;
  jsonx::Json F_ISROOMCALL;
  std::string F_AWORKINFO;
  std::string F_DESTINEINFO;
  std::string F_MINRECEIVEDATE;
  std::string F_JOINID;
  std::string F_ISTEACALL;
  std::string F_TEABILLSTR;
  std::string F_WORKERSTR;
  std::string F_WAITNAMEDID;
  jsonx::Json F_NODOTIME;
  jsonx::Json F_RoomAwokeTime;
  std::string F_WorkerVancacyStr;
  jsonx::Json F_DEPURATESTR;
  std::string F_ROOMTYPENAME;
  jsonx::Json F_REMARKCOUNT;
  std::string F_REMARKINFO;
};
bool DecodeValue(const jsonx::Json& j, RoomStateForShow& v, jsonx::Ctx& ctx);
void to_json(nlohmann::ordered_json& j, const RoomStateForShow& v);
void to_json(nlohmann::json& j, const RoomStateForShow& v);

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
