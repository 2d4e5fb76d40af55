/*
 * Turns each front-desk call into one POST and reads the reply. A wrapper passes its record and
 * operation to Send, which encodes the record as text; doPost then wraps that text with the
 * operator, shop and platform and checks transport and envelope. What comes back still holds two
 * codes of its own, and Strict, Text or YesNo judge them unless the wrapper hands the result over
 * raw or, as UpdateCleanBill does, reads them itself. TransferReceive stands apart, with its own
 * route, body and reply. The methods only read the shop identity, so no call depends on an earlier
 * one.
 */
#include "vodaderav/service/open_service.h"

#include "pkg/http/envelope.h"
#include "pkg/http/qelhttp.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/client.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {
namespace {

constexpr const char* kOperatingPath = "/api/k7/operating";
constexpr const char* kTransferPath = "/api/k7/transfer-receive";
// Goes into the outer body of each operation; the platformType inside a GroupReceiveDTO is a
// separate field that the caller fills.
constexpr const char* kPlatformType = "K7";

// Drops the payload and keeps only the verdict. An error may come from transport, the envelope or
// the two result codes, told apart by text alone.
Status Strict(const Result<OpenResultDTO>& res) {
  if (!res.ok()) return res.error();
  auto text = StrictText(res.value());
  if (!text.ok()) return text.error();
  return {};
}

// An empty payload is still a success when both codes are 200, so callers must be ready for an
// empty string.
Result<std::string> Text(const Result<OpenResultDTO>& res) {
  if (!res.ok()) return res.error();
  return StrictText(res.value());
}

// The ok() test has to come first, since the codes exist only in a result that holds a value. The
// reason for a no is lost here.
bool YesNo(const Result<OpenResultDTO>& res) {
  return res.ok() && res->ErrorCode == 200 && res->ResultCode == 200;
}

}  // namespace

// With errorCode 200 and resultCode 300 the error is resultCodeDes; with errorCode 500 and
// resultCode 200 it is errorCodeDes.
Result<std::string> StrictText(const OpenResultDTO& res) {
  if (res.ErrorCode == 200 && res.ResultCode == 200) return res.ResultCodeDes;
  return Error(res.ErrorCode == 200 ? res.ResultCodeDes : res.ErrorCodeDes);
}

Status StrictStatus(const Result<OpenResultDTO>& res) { return Strict(res); }

// Expects value to be encoded already: it travels as a string inside the JSON body, so a record's
// quotes are escaped once more there. An ok result means only that the envelope had the success
// code; the inner codes are still unjudged.
Result<OpenResultDTO> OpenService::doPost(const std::string& value, const std::string& operatorID,
                                          const Operation& op) const {
  // The fields are filled by position and four of them are strings, so a swapped pair would still
  // compile and send the wrong ids.
  OpenOperatingDTO body{op.Code, value, operatorID, id_.ShopID, kPlatformType};
  const std::string url = GetEndpoints().Server + kOperatingPath;
  http::QelRemoteService remote{url, "", id_.TenantID, id_.ShopCode, PeerOf(url)};
  http::Envelope<OpenResultDTO> reply;
  // The transport's own text is dropped: the terminal names the operation instead.
  if (!remote.PostEntity(body, reply).ok())
    return Error(gofmt::Sprintf("服务器【%s】请检网络或服务器是否正常", op.Label));
  if (reply.code != http::kCodeOK) return Error(gofmt::Sprintf("服务器【%s】错误:%s ", op.Label, reply.msg));
  return reply.data;
}

// Sends the record itself as the body, without operation code or operator. The shop id of id_ is
// not added, so req must bring its own UserID and ShopID. The reply's Data is not passed on.
Status OpenService::TransferReceive(const ReceiveTransferReq& req) const {
  const std::string url = GetEndpoints().Server + kTransferPath;
  http::QelRemoteService remote{url, "", id_.TenantID, id_.ShopCode, PeerOf(url)};
  TransferReceiveRes reply;
  auto st = remote.PostEntity(req, reply);
  if (!st.ok()) return Error(gofmt::Sprintf("服务【转单】 发生错误 %s ", st.ErrorText()));
  if (reply.Code != http::kCodeOK) return Error(reply.Msg);
  return {};
}

// ---- the wrappers, in code order --------------------------------------------------------

Result<std::string> OpenService::CreateReceive(const std::string& o, const ReceiveDTO& r) const {
  return Text(Send(op::CreateReceive, o, r));
}
// A caller that tests only ok() would take a refused dispatch for a done one, so it must look at
// ErrorCode and ResultCode too. The same holds for the other wrappers that return OpenResultDTO.
Result<OpenResultDTO> OpenService::PlanClock(const std::string& o, const AddPlanClockDTO& r) const {
  return Send(op::PlanClock, o, r);
}
Result<OpenResultDTO> OpenService::AppointClock(const std::string& o, const AppointClockReq& r) const {
  return Send(op::AppointClock, o, r);
}
Result<OpenResultDTO> OpenService::ChangeWorkerNamedClock(const std::string& o, const ChangeNamedClockReq& r) const {
  return Send(op::ChangeWorkerNamedClock, o, r);
}
Result<OpenResultDTO> OpenService::ChangeWorkerPlanClock(const std::string& o, const ChangePlanClockReq& r) const {
  return Send(op::ChangeWorkerPlanClock, o, r);
}
Status OpenService::ChangedGoods(const std::string& o, const ChangeGoodsClockReq& r) const {
  return Strict(Send(op::ChangedGoods, o, r));
}
Result<OpenResultDTO> OpenService::CheckWorkerState(const std::string& o, const WorkerReq& r) const {
  return Send(op::CheckWorkerState, o, r);
}
Status OpenService::BackConsumption(const std::string& o, const BackConsumptionReq& r) const {
  return Strict(Send(op::BackConsumption, o, r));
}
Status OpenService::AddClock(const std::string& o, const AddClockReq& r) const {
  return Strict(Send(op::AddClock, o, r));
}
Status OpenService::ModifyConsumeDateTime(const std::string& o, const ModifyConsumeTimeReq& r) const {
  return Strict(Send(op::ModifyConsumeDateTime, o, r));
}
Status OpenService::AddConsumeSpice(const std::string& o, const AddConsumeSpiceReq& r) const {
  return Strict(Send(op::AddConsumeSpice, o, r));
}
Status OpenService::AddTeaConsume(const std::string& o, const AddTeaConsumeReq& r) const {
  return Strict(Send(op::AddTeaConsume, o, r));
}
Result<std::string> OpenService::AutoNextWork(const std::string& o, const NextWorkReq& r) const {
  return Text(Send(op::AutoNextWork, o, r));
}
Result<OpenResultDTO> OpenService::QueryWorkerState(const std::string& o, const WorkerReq& r) const {
  return Send(op::QueryWorkerState, o, r);
}
Status OpenService::RecTeaBill(const std::string& o, const DeliveryTeaReq& r) const {
  return Strict(Send(op::RecTeaBill, o, r));
}
Result<OpenResultDTO> OpenService::RoomDepurate(const std::string& o, const RoomDepurateReq& r) const {
  return Send(op::RoomDepurate, o, r);
}
Result<std::string> OpenService::GroupReceive(const std::string& o, const GroupReceiveDTO& r) const {
  return Text(Send(op::GroupReceive, o, r));
}
Status OpenService::CancelGroupReceive(const std::string& o, const GroupReceiveDTO& r) const {
  return Strict(Send(op::CancelGroupReceive, o, r));
}
Status OpenService::CancelReceive(const std::string& o, const GroupReceiveDTO& r) const {
  return Strict(Send(op::CancelReceive, o, r));
}
Result<std::string> OpenService::GetHandBrandLastUseDateTime(const std::string& o, const GroupReceiveDTO& r) const {
  return Text(Send(op::GetHandBrandLastUseDateTime, o, r));
}
Result<std::string> OpenService::UpdateReceivePassWord(const std::string& o, const ReceiveDTO& r) const {
  return Text(Send(op::UpdateReceivePassWord, o, r));
}
Result<std::string> OpenService::GetReceive(const std::string& o, const QueryBillReq& r) const {
  return Text(Send(op::GetReceive, o, r));
}
Result<std::string> OpenService::QueryWorkerConsume(const std::string& o, const WorkerReq& r) const {
  return Text(Send(op::QueryWorkerConsume, o, r));
}
Result<OpenResultDTO> OpenService::UpdateRoomState(const std::string& o, const RoomStateReq& r) const {
  return Send(op::UpdateRoomState, o, r);
}
Status OpenService::ChangeReceiveRoom(const std::string& o, const ChangeRoomReq& r) const {
  return Strict(Send(op::ChangeReceiveRoom, o, r));
}
Result<std::string> OpenService::GetClientInfo(const std::string& o, const GetClientInfoReq& r) const {
  return Text(Send(op::GetClientInfo, o, r));
}
Result<std::string> OpenService::GetClientAnaphylaxis(const std::string& o, const GetClientInfoReq& r) const {
  return Text(Send(op::GetClientAnaphylaxis, o, r));
}
Status OpenService::UpdateReceiveClientInfo(const std::string& o, const ReceiveClientInfoDTO& r) const {
  return Strict(Send(op::UpdateReceiveClientInfo, o, r));
}
// Calls doPost directly because Send would encode the id as JSON: shop id 12 would then arrive
// with quotation marks around it.
Result<std::string> OpenService::QueryWorkerQueue(const std::string& o, const std::string& shopID) const {
  return Text(doPost(shopID, o, op::QueryWorkerQueue));
}
Result<std::string> OpenService::QueryPriorQueueDataByRoomId(const std::string& o, const QueryConsumeReq& r) const {
  return Text(Send(op::QueryPriorQueueDataByRoomId, o, r));
}
Result<std::string> OpenService::QueryPriorNamedDataByRoomId(const std::string& o, const QueryConsumeReq& r) const {
  return Text(Send(op::QueryPriorNamedDataByRoomId, o, r));
}
bool OpenService::CheckRemindSchemeForRoom(const std::string& o, const RemindSchemeDTO& r) const {
  return YesNo(Send(op::CheckRemindSchemeForRoom, o, r));
}
// Tests resultCode before errorCode, so a 300 gives its reminder whatever errorCode says.
// ErrorCode 200 with resultCode 500 reads as done, while errorCode 500 with resultCode 200 does
// not.
ReminderReading OpenService::UpdateCleanBill(const std::string& o, const RemindSchemeDTO& r) const {
  auto res = Send(op::UpdateCleanBill, o, r);
  // A failed call gives the same empty reading as code 400: not done, no text.
  if (!res.ok()) return {};
  if (res->ResultCode == 300) return {false, res->ErrorCodeDes};
  if (res->ResultCode == 400) return {};
  // Any other result code counts as done once the request was accepted.
  return {res->ErrorCode == 200, ""};
}
// Stricter than UpdateCleanBill: errorCode 200 with resultCode 500 is a no here.
bool OpenService::AddCleanBill(const std::string& o, const RemindSchemeDTO& r) const {
  return YesNo(Send(op::AddCleanBill, o, r));
}
// Only the verdict returns, although the name starts with Query; a payload in the reply is
// dropped.
Status OpenService::QueryK7RoomAddCall(const std::string& o, const K7CallDTO& r) const {
  return Strict(Send(op::QueryK7RoomAddCall, o, r));
}
Status OpenService::CancelK7RoomAddCall(const std::string& o, const K7CallDTO& r) const {
  return Strict(Send(op::CancelK7RoomAddCall, o, r));
}
Result<std::string> OpenService::GetK7RoomCallState(const std::string& o, const K7CallDTO& r) const {
  return Text(Send(op::GetK7RoomCallState, o, r));
}
Result<OpenResultDTO> OpenService::ReceivesOutRoom(const std::string& o, const QueryConsumeReq& r) const {
  return Send(op::ReceivesOutRoom, o, r);
}
Result<OpenResultDTO> OpenService::UpdateApplyOverTime(const std::string& o, const WorkerApplyOverTimeReq& r) const {
  return Send(op::UpdateApplyOverTime, o, r);
}
Result<std::string> OpenService::GetRoomCheckType(const std::string& o, const WorkerReq& r) const {
  return Text(Send(op::GetRoomCheckType, o, r));
}
Status OpenService::AddRoomCheckLog(const std::string& o, const AddRoomCheckLogReq& r) const {
  return Strict(Send(op::AddRoomCheckLog, o, r));
}
Result<std::string> OpenService::QueryWorkerMessage(const std::string& o, const WorkerReq& r) const {
  return Text(Send(op::QueryWorkerMessage, o, r));
}
Status OpenService::AddGateConsume(const std::string& o, const AddGateConsumeReq& r) const {
  return Strict(Send(op::AddGateConsume, o, r));
}
// Shares its record with AddGateConsume but returns the codes unjudged.
Result<OpenResultDTO> OpenService::GetGateInfoByIndex(const std::string& o, const AddGateConsumeReq& r) const {
  return Send(op::GetGateInfoByIndex, o, r);
}

}  // namespace vdr::service
