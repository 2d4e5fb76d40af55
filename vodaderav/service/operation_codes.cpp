/*
 * Builds one shared table of the operations declared in the header, so code that must walk them
 * all needs no list of its own. The table is filled on the first call and handed out by reference
 * afterwards.
 */
#include "vodaderav/service/operation_codes.h"

namespace vdr::service {

// The reference stays valid until static destruction at exit, and C++ makes the first call
// thread-safe. Look entries up by Code, not by position: the codes have gaps, so GetReceive has
// code 30 but sits at index 21.
const std::vector<Operation>& AllOperations() {
  // Kept by hand: an operation added to namespace op appears here only when it is listed too, at
  // the place its code gives it.
  static const std::vector<Operation> all = {
      op::CreateReceive, op::PlanClock, op::AppointClock, op::ChangeWorkerNamedClock, op::ChangeWorkerPlanClock,
      op::ChangedGoods, op::CheckWorkerState, op::BackConsumption, op::AddClock, op::ModifyConsumeDateTime,
      op::AddConsumeSpice, op::AddTeaConsume, op::AutoNextWork, op::QueryWorkerState, op::RecTeaBill,
      op::RoomDepurate, op::GroupReceive, op::CancelGroupReceive, op::CancelReceive,
      op::GetHandBrandLastUseDateTime, op::UpdateReceivePassWord, op::GetReceive, op::QueryWorkerConsume,
      op::UpdateRoomState, op::ChangeReceiveRoom, op::GetClientInfo, op::GetClientAnaphylaxis,
      op::UpdateReceiveClientInfo, op::QueryWorkerQueue, op::QueryPriorQueueDataByRoomId,
      op::QueryPriorNamedDataByRoomId, op::CheckRemindSchemeForRoom, op::UpdateCleanBill, op::AddCleanBill,
      op::QueryK7RoomAddCall, op::CancelK7RoomAddCall, op::GetK7RoomCallState, op::ReceivesOutRoom,
      op::UpdateApplyOverTime, op::GetRoomCheckType, op::AddRoomCheckLog, op::QueryWorkerMessage,
      op::AddGateConsume, op::GetGateInfoByIndex,
  };
  return all;
}

}  // namespace vdr::service
