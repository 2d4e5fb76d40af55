// Records of the cloud's front-desk operation endpoint: the envelope that names an
// operation by its code, the request record of every operation, and the result.
//
// Keys keep the cloud's own mixed casing ("consumeID", "room_id", "ID", ...). Request
// records encode with their keys in declaration order; a list left empty is written as
// null and single-precision amounts in their shortest form, as the cloud has always
// received them.
#pragma once

#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"

namespace vdr::service {

// The whole POST body of one front-desk operation.
struct OpenOperatingDTO {
  int OperationType = 0;
  std::string OperationValue;  // the request record as compact JSON text
  std::string OperatorID;
  std::string ShopID;
  std::string PlatformType;
};
VDR_JSON_NAMED(OpenOperatingDTO, (OperationType, "operationType"), (OperationValue, "operationValue"),
               (OperatorID, "operatorId"), (ShopID, "shopId"), (PlatformType, "platformType"))

// The `data` of an operation reply. resultCodeDes carries the payload (plain text or
// JSON inside the text) on success and the cloud's text otherwise.
struct OpenResultDTO {
  int ResultCode = 0;
  int ErrorCode = 0;
  std::string ErrorCodeDes;
  std::string ResultCodeDes;
};
VDR_JSON_NAMED(OpenResultDTO, (ResultCode, "resultCode"), (ErrorCode, "errorCode"),
               (ErrorCodeDes, "errorCodeDes"), (ResultCodeDes, "resultCodeDes"))

// ---- request records ----------------------------------------------------------------

// Open a bill (0) and save a locker password (20).
struct ReceiveDTO {
  std::string RoomID, HandbrandID, GroupID, DestineID, ExpenseCardCode;
};
VDR_JSON_NAMED(ReceiveDTO, (RoomID, "roomId"), (HandbrandID, "handbrandId"), (GroupID, "groupId"),
               (DestineID, "destineId"), (ExpenseCardCode, "expenseCardCode"))

struct AddPlanClockDetailDTO {
  std::string GoodsID;
  int AnyAmount = 0, FemaleAmount = 0, MaleAmount = 0, HeadShipLevel = 0;
};
VDR_JSON_NAMED(AddPlanClockDetailDTO, (GoodsID, "goodsId"), (AnyAmount, "anyAmount"),
               (FemaleAmount, "femaleAmount"), (MaleAmount, "maleAmount"), (HeadShipLevel, "headShipLevel"))

// One headship the dispatch would have to wait for; comes back in a dispatch reminder
// and is sent back unchanged when the wait is accepted.
struct WaitDTO {
  std::string HeadshipID, HeadshipName;
  int PriorCount = 0, RemainMinutes = 0;
};
VDR_JSON_NAMED(WaitDTO, (HeadshipID, "headshipId"), (HeadshipName, "headshipName"), (PriorCount, "priorCount"),
               (RemainMinutes, "remainMinutes"))

// Dispatch (1).
struct AddPlanClockDTO {
  std::string ReceiveID;
  bool IsCheckDispatchWorker = false;
  std::vector<AddPlanClockDetailDTO> Details;
  std::vector<WaitDTO> Waits;
};
void to_json(jsonx::OJson& j, const AddPlanClockDTO& v);

// Named or selected clock (2).
struct AppointClockReq {
  std::string ReceiveID, RoomID, GoodsID, WorkerID;
  int ClockType = 0, Amount = 0, WaitMinutes = 0;
  std::string DestineOrderID;
  bool IsChangeWorker = false;
  std::string ChangeWorkerHeadShipID, ChangeConsumeWorkerID;
};
VDR_JSON_NAMED(AppointClockReq, (ReceiveID, "receiveId"), (RoomID, "roomId"), (GoodsID, "goodsId"),
               (WorkerID, "workerID"), (ClockType, "clockType"), (Amount, "amount"), (WaitMinutes, "waitMinutes"),
               (DestineOrderID, "destineOrderId"), (IsChangeWorker, "isChangeWorker"),
               (ChangeWorkerHeadShipID, "changeWorkerHeadShipId"), (ChangeConsumeWorkerID, "changeConsumeWorkerId"))

// Change the named worker of a clock (3).
struct ChangeNamedClockReq {
  std::string ReceiveID, ConsumeWorkerID, WorkerID;
  int Mode = 0;
  bool IsWaited = false;
  int WaitMinutes = 0;
};
VDR_JSON_NAMED(ChangeNamedClockReq, (ReceiveID, "receiveId"), (ConsumeWorkerID, "consumeWorkerId"),
               (WorkerID, "workerID"), (Mode, "mode"), (IsWaited, "isWaited"), (WaitMinutes, "waitMinutes"))

// Change the rota worker of a clock (4).
struct ChangePlanClockReq {
  std::string ReceiveID, ConsumeWorkerID, ChangeSex;
};
VDR_JSON_NAMED(ChangePlanClockReq, (ReceiveID, "receiveId"), (ConsumeWorkerID, "consumeWorkerId"),
               (ChangeSex, "changeSex"))

// Change the item of a clock (5).
struct ChangeGoodsClockReq {
  std::string ReceiveID, ConsumeWorkerID, ChangeGoodsID, HandBrandID, RoomID;
  int Mode = 0;
};
VDR_JSON_NAMED(ChangeGoodsClockReq, (ReceiveID, "receiveId"), (ConsumeWorkerID, "consumeWorkerId"),
               (ChangeGoodsID, "changeGoodsID"), (HandBrandID, "handBrandID"), (RoomID, "roomID"), (Mode, "mode"))

// A worker and a mode (6, 13, 31, 267, 270).
struct WorkerReq {
  std::string WorkerID;
  int WorkerMode = 0;
};
VDR_JSON_NAMED(WorkerReq, (WorkerID, "workerID"), (WorkerMode, "workerMode"))

// Take back a consumed line (7).
struct BackConsumptionReq {
  std::string ReceiveID, ConsumeID;
};
VDR_JSON_NAMED(BackConsumptionReq, (ReceiveID, "receiveId"), (ConsumeID, "consumeID"))

// Add a clock (8); the amount travels as a single-precision number.
struct AddClockReq {
  std::string ReceiveID, ConsumeWorkerID, GoodsID, WorkerID;
  float Amount = 0;
};
void to_json(jsonx::OJson& j, const AddClockReq& v);

// Start, end or move a clock (9).
struct ModifyConsumeTimeReq {
  std::string ReceiveID, ConsumeWorkerID, WorkerID, RoomID, HandBrandID;
  int Mode = 0;
};
VDR_JSON_NAMED(ModifyConsumeTimeReq, (ReceiveID, "receiveId"), (ConsumeWorkerID, "consumeWorkerID"),
               (WorkerID, "workerID"), (RoomID, "roomID"), (HandBrandID, "handBrandID"), (Mode, "mode"))

struct AddGoodsDetailReq {
  std::string GoodsID;
  int Amount = 0;
};
VDR_JSON_NAMED(AddGoodsDetailReq, (GoodsID, "goodsId"), (Amount, "amount"))

// Add-on items (10).
struct AddConsumeSpiceReq {
  std::string ReceiveID, WorkerID;
  std::vector<AddGoodsDetailReq> Details;
};
void to_json(jsonx::OJson& j, const AddConsumeSpiceReq& v);

// Tea items (11).
struct AddTeaConsumeReq {
  std::string ReceiveID, Seat;
  std::vector<AddGoodsDetailReq> Details;
};
void to_json(jsonx::OJson& j, const AddTeaConsumeReq& v);

// The next job of a worker (12).
struct NextWorkReq {
  std::string ShopID, WorkerID;
};
VDR_JSON_NAMED(NextWorkReq, (ShopID, "shopId"), (WorkerID, "workerId"))

// Deliver tea (14).
struct DeliveryTeaReq {
  std::string ID, ReceiveID, RoomID;
  int TeaType = 0, Mode = 0;
};
VDR_JSON_NAMED(DeliveryTeaReq, (ID, "ID"), (ReceiveID, "receiveId"), (RoomID, "room_id"), (TeaType, "teaType"),
               (Mode, "mode"))

// Room cleaning (15).
struct RoomDepurateReq {
  std::string RoomID;
  int Mode = 0, RoomType = 0;
};
VDR_JSON_NAMED(RoomDepurateReq, (RoomID, "roomID"), (Mode, "mode"), (RoomType, "roomType"))

// A bill and its version, as groups and transfers name it.
struct BillReceiveDTO {
  std::string ID;
  int Version = 0;
};
VDR_JSON_NAMED(BillReceiveDTO, (ID, "id"), (Version, "version"))

// Group, ungroup, cancel bills, wristband last use (16 to 19).
struct GroupReceiveDTO {
  std::vector<std::string> HandBrandIDs;
  std::vector<BillReceiveDTO> Receives;
  std::string UserID, ShopID, PlatformType;
};
void to_json(jsonx::OJson& j, const GroupReceiveDTO& v);

// Bills by room, wristband or id (30).
struct QueryBillReq {
  std::string KeyType, KeyID;
};
VDR_JSON_NAMED(QueryBillReq, (KeyType, "keyType"), (KeyID, "keyID"))

// Room state (32).
struct RoomStateReq {
  std::string RoomID;
  int State = 0;
};
VDR_JSON_NAMED(RoomStateReq, (RoomID, "roomId"), (State, "state"))

// Move a bill to another room (33).
struct ChangeRoomReq {
  std::string ReceiveID, RoomID, NewRoomID, DestineOrderID;
};
VDR_JSON_NAMED(ChangeRoomReq, (ReceiveID, "receiveId"), (RoomID, "roomId"), (NewRoomID, "newRoomID"),
               (DestineOrderID, "destineOrderId"))

// Member card and health notes (34, 36).
struct GetClientInfoReq {
  int KeyType = 0;
  std::string KeyID;
};
VDR_JSON_NAMED(GetClientInfoReq, (KeyType, "keyType"), (KeyID, "keyID"))

// Bind a member to a bill (37).
struct ReceiveClientInfoDTO {
  std::string ReceiveID, ClientID;
};
VDR_JSON_NAMED(ReceiveClientInfoDTO, (ReceiveID, "receiveId"), (ClientID, "clientId"))

// A room of the shop (120, 121, 264).
struct QueryConsumeReq {
  std::string ShopID, RoomID;
};
VDR_JSON_NAMED(QueryConsumeReq, (ShopID, "shopId"), (RoomID, "roomId"))

// Cleaning records (130 to 132); the cloud reads the field names as keys.
struct RemindSchemeDTO {
  std::string RoomID, WorkerID, ShopID;
  bool IsUpdateRoom = false;
  int Type = 0;
};
VDR_JSON(RemindSchemeDTO, RoomID, WorkerID, ShopID, IsUpdateRoom, Type)

// Room calls (150 to 152).
struct K7CallDTO {
  std::string RoomID, CallType, WorkerID;
};
VDR_JSON_NAMED(K7CallDTO, (RoomID, "roomId"), (CallType, "callType"), (WorkerID, "workerId"))

// Apply for or cancel overtime (265).
struct WorkerApplyOverTimeReq {
  std::string WorkerID, ShopID, IsApplyOverTime;
};
VDR_JSON_NAMED(WorkerApplyOverTimeReq, (WorkerID, "workerId"), (ShopID, "shopId"),
               (IsApplyOverTime, "isApplyOverTime"))

// A follow-up visit of a room (268).
struct AddRoomCheckLogReq {
  std::string WorkerID, RoomID, ReceiveID, Type, ShopID;
};
VDR_JSON_NAMED(AddRoomCheckLogReq, (WorkerID, "workerId"), (RoomID, "roomId"), (ReceiveID, "receiveId"),
               (Type, "type"), (ShopID, "shopId"))

// Turnstile items and configuration (280, 281).
struct AddGateConsumeReq {
  std::string ReceiveID, GateIndex;
};
VDR_JSON_NAMED(AddGateConsumeReq, (ReceiveID, "receiveId"), (GateIndex, "gateIndex"))

// ---- bill transfer ------------------------------------------------------------------

struct ReceiveTransferReq {
  BillReceiveDTO OldReceive, NewReceive;
  std::vector<std::string> ConsumeIDs;
  bool IsContinueHandbrand = false;
  std::string UserID, ShopID, RoomID, HandBrandID;
};
void to_json(jsonx::OJson& j, const ReceiveTransferReq& v);

struct TransferReceiveRes {
  int Code = 0;
  std::string Data, Msg;
};
VDR_JSON_NAMED(TransferReceiveRes, (Code, "code"), (Data, "data"), (Msg, "msg"))

// ---- encoding helpers ---------------------------------------------------------------

// Compact JSON text of a request record, keys in declaration order.
template <class T>
std::string OperationValueText(const T& record) {
  return jsonx::Dump(jsonx::Encode(record));
}

}  // namespace vdr::service
