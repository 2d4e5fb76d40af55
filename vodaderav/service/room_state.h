// One room of the shop's room-state board, as the cloud sends it.
#pragma once

#include <string>

#include "qellib/common/jsonx/jsonx.h"

namespace vdr::service {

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

}  // namespace vdr::service
