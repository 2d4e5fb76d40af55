// The client of the cloud's front-desk operation endpoint.
//
// Every change and most queries of bills, clocks, dispatch, rooms, calls, cleaning
// records and members are one POST to "<Server>/api/k7/operating" that names the
// operation by its code and carries the request record as JSON text. Each wrapper below
// sends one operation and reads the result the way its code is read (operation_codes.h):
//
//   raw       Result<OpenResultDTO>   the facade judges the codes itself
//   strict    Status                  done only when errorCode and resultCode are 200
//   text      Result<std::string>     as strict; resultCodeDes on success
//   yes/no    bool                    a failed call reads as no
//   reminder  ReminderReading         the cleaning-record update (code 131)
//
// The operator id (the acting staff member's archive id, possibly empty) comes first in
// every wrapper and is always sent. The client holds nothing but the shop identity it
// is made with; make one per use.
#pragma once

#include <string>

#include "qellib/common/result/result.h"
#include "vodaderav/service/operating_dto.h"
#include "vodaderav/service/operation_codes.h"

namespace vdr::service {

// The reading of the cleaning-record update.
struct ReminderReading {
  bool Done = false;
  std::string Text;  // the reminder of result code 300
};

// The identity a front-desk operation is sent with, filled by the caller from the shop
// identity: tenant id and shop code go into the headers, the shop id into the body.
struct OperatingIdentity {
  std::string TenantID;  // decimal
  std::string ShopCode;
  std::string ShopID;
};

class OpenService {
 public:
  explicit OpenService(OperatingIdentity identity) : id_(std::move(identity)) {}

  Result<std::string> CreateReceive(const std::string& operatorID, const ReceiveDTO& req) const;
  Result<OpenResultDTO> PlanClock(const std::string& operatorID, const AddPlanClockDTO& req) const;
  Result<OpenResultDTO> AppointClock(const std::string& operatorID, const AppointClockReq& req) const;
  Result<OpenResultDTO> ChangeWorkerNamedClock(const std::string& operatorID, const ChangeNamedClockReq& req) const;
  Result<OpenResultDTO> ChangeWorkerPlanClock(const std::string& operatorID, const ChangePlanClockReq& req) const;
  Status ChangedGoods(const std::string& operatorID, const ChangeGoodsClockReq& req) const;
  Result<OpenResultDTO> CheckWorkerState(const std::string& operatorID, const WorkerReq& req) const;
  Status BackConsumption(const std::string& operatorID, const BackConsumptionReq& req) const;
  Status AddClock(const std::string& operatorID, const AddClockReq& req) const;
  Status ModifyConsumeDateTime(const std::string& operatorID, const ModifyConsumeTimeReq& req) const;
  Status AddConsumeSpice(const std::string& operatorID, const AddConsumeSpiceReq& req) const;
  Status AddTeaConsume(const std::string& operatorID, const AddTeaConsumeReq& req) const;
  Result<std::string> AutoNextWork(const std::string& operatorID, const NextWorkReq& req) const;
  Result<OpenResultDTO> QueryWorkerState(const std::string& operatorID, const WorkerReq& req) const;
  Status RecTeaBill(const std::string& operatorID, const DeliveryTeaReq& req) const;
  Result<OpenResultDTO> RoomDepurate(const std::string& operatorID, const RoomDepurateReq& req) const;
  Result<std::string> GroupReceive(const std::string& operatorID, const GroupReceiveDTO& req) const;
  Status CancelGroupReceive(const std::string& operatorID, const GroupReceiveDTO& req) const;
  Status CancelReceive(const std::string& operatorID, const GroupReceiveDTO& req) const;
  Result<std::string> GetHandBrandLastUseDateTime(const std::string& operatorID, const GroupReceiveDTO& req) const;
  Result<std::string> UpdateReceivePassWord(const std::string& operatorID, const ReceiveDTO& req) const;
  Result<std::string> GetReceive(const std::string& operatorID, const QueryBillReq& req) const;
  Result<std::string> QueryWorkerConsume(const std::string& operatorID, const WorkerReq& req) const;
  Result<OpenResultDTO> UpdateRoomState(const std::string& operatorID, const RoomStateReq& req) const;
  Status ChangeReceiveRoom(const std::string& operatorID, const ChangeRoomReq& req) const;
  Result<std::string> GetClientInfo(const std::string& operatorID, const GetClientInfoReq& req) const;
  Result<std::string> GetClientAnaphylaxis(const std::string& operatorID, const GetClientInfoReq& req) const;
  Status UpdateReceiveClientInfo(const std::string& operatorID, const ReceiveClientInfoDTO& req) const;
  // The operation value is the shop id itself, not a JSON record.
  Result<std::string> QueryWorkerQueue(const std::string& operatorID, const std::string& shopID) const;
  Result<std::string> QueryPriorQueueDataByRoomId(const std::string& operatorID, const QueryConsumeReq& req) const;
  Result<std::string> QueryPriorNamedDataByRoomId(const std::string& operatorID, const QueryConsumeReq& req) const;
  bool CheckRemindSchemeForRoom(const std::string& operatorID, const RemindSchemeDTO& req) const;
  ReminderReading UpdateCleanBill(const std::string& operatorID, const RemindSchemeDTO& req) const;
  bool AddCleanBill(const std::string& operatorID, const RemindSchemeDTO& req) const;
  Status QueryK7RoomAddCall(const std::string& operatorID, const K7CallDTO& req) const;
  Status CancelK7RoomAddCall(const std::string& operatorID, const K7CallDTO& req) const;
  Result<std::string> GetK7RoomCallState(const std::string& operatorID, const K7CallDTO& req) const;
  Result<OpenResultDTO> ReceivesOutRoom(const std::string& operatorID, const QueryConsumeReq& req) const;
  Result<OpenResultDTO> UpdateApplyOverTime(const std::string& operatorID, const WorkerApplyOverTimeReq& req) const;
  Result<std::string> GetRoomCheckType(const std::string& operatorID, const WorkerReq& req) const;
  Status AddRoomCheckLog(const std::string& operatorID, const AddRoomCheckLogReq& req) const;
  Result<std::string> QueryWorkerMessage(const std::string& operatorID, const WorkerReq& req) const;
  Status AddGateConsume(const std::string& operatorID, const AddGateConsumeReq& req) const;
  Result<OpenResultDTO> GetGateInfoByIndex(const std::string& operatorID, const AddGateConsumeReq& req) const;

  // Moves consumed lines from one bill to another ("<Server>/api/k7/transfer-receive").
  Status TransferReceive(const ReceiveTransferReq& req) const;

 private:
  // One operation: the result of a code-200 envelope, or the endpoint's failure text.
  Result<OpenResultDTO> doPost(const std::string& value, const std::string& operatorID, const Operation& op) const;

  template <class Req>
  Result<OpenResultDTO> Send(const Operation& op, const std::string& operatorID, const Req& req) const {
    return doPost(OperationValueText(req), operatorID, op);
  }

  OperatingIdentity id_;
};

// The judgement of the strict and text readings, shared with the facades that read
// raw results the same way: the payload when both codes are 200, else the cloud's
// text (resultCodeDes when errorCode is 200, errorCodeDes otherwise).
Result<std::string> StrictText(const OpenResultDTO& res);
Status StrictStatus(const Result<OpenResultDTO>& res);

}  // namespace vdr::service
