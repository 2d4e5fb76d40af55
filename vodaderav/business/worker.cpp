/*
 * Turns staff actions on service clocks into requests to Operating(), then shapes the replies for
 * the caller. Plain actions hand back a Status, queries decode the payload into records, and
 * operations that may end in a reminder go through ReadCode and come back as a CodeReply.
 * CheckWorkerState reads its reply by hand because it also keeps a reminder from a rejected
 * request. Two lookups reuse QueryClockDetail and filter its list locally, while
 * GetRecommendedWokrers works from a room's bills instead. Where a reminder can be confirmed, the
 * caller passes it back in a second call, since nothing is remembered here between calls.
 */
#include "vodaderav/business/worker.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "pkg/common/common.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/business/decode.h"
#include "vodaderav/business/operating.h"
#include "vodaderav/business/receive.h"

namespace vdr::business {
namespace {

using service::OpenResultDTO;

// The code form: 400 for a failed call or a rejected request, 200 with the decoded
// payload, 300 with the decoded reminder (where the operation has one), else 400 with
// the cloud's text. A payload that does not decode is logged; the code stands.
template <class V, class R>
CodeReply<V, R> ReadCode(const Result<OpenResultDTO>& res, bool decodeValue, bool hasReminder,
                         const char* valueLog, const char* reminderLog) {
  // Code starts at 400, so the failure exits below need to fill in Text and nothing else.
  CodeReply<V, R> out;
  if (!res.ok()) {
    out.Text = res.ErrorText();
    return out;
  }
  // ErrorCode is the outer gate: ResultCode is looked at once ErrorCode is 200. ErrorCode 500 with
  // ResultCode 200 therefore ends as 400 with ErrorCodeDes as the text.
  if (res->ErrorCode != 200) {
    out.Text = res->ErrorCodeDes;
    return out;
  }
  if (res->ResultCode == 200) {
    out.Code = 200;
    // For None the decode is left out at compile time, so operations without a payload need no
    // JSON mapping for it.
    if constexpr (!std::is_same_v<V, None>) {
      if (decodeValue) {
        auto st = DecodePayload(res->ResultCodeDes, out.Value);
        if (!st.ok()) qellog::Errorf(valueLog, st.ErrorText());
      }
    }
    return out;
  }
  if constexpr (!std::is_same_v<R, None>) {
    // With hasReminder false, or R as None, a 300 drops through to the end: Code stays 400 and
    // ResultCodeDes becomes the failure text.
    if (hasReminder && res->ResultCode == 300) {
      out.Code = 300;
      auto st = DecodePayload(res->ResultCodeDes, out.Reminder);
      if (!st.ok()) qellog::Errorf(reminderLog, st.ErrorText());
      return out;
    }
  }
  out.Text = res->ResultCodeDes;
  return out;
}

// Tells whether a clock still has work left. It ignores StartDatetime, so both a waiting clock and
// a running one count: Amount 1, GoodsStartTimes 1 and an empty EndDatetime give true, while
// Amount 0 gives false whatever the times say.
bool IsUnfinished(const WorkerClockDetailRes& c) {
  return c.Amount > 0 && c.GoodsStartTimes > 0 && c.EndDatetime.empty();
}

}  // namespace

Result<std::vector<WorkerClockDetailRes>> WorkerBusiness::QueryClockDetail(const std::string& aWorkerID) const {
  // Two workers are involved: the member WorkerID asks, and aWorkerID is the one whose clocks are
  // read.
  return ReadPayload<std::vector<WorkerClockDetailRes>>(
      Operating().QueryWorkerConsume(WorkerID, service::WorkerReq{aWorkerID, 0}));
}

Status WorkerBusiness::AddClock(const std::string& receiveID, const std::string& aConsumeWorkerID,
                                const std::string& aGoodsId, float amount) const {
  return Operating().AddClock(WorkerID, service::AddClockReq{receiveID, aConsumeWorkerID, aGoodsId, WorkerID, amount});
}

Status WorkerBusiness::ModifyClock(const std::string& aReceiveID, const std::string& aConsumeWorkerID, int mode) const {
  // The request is filled by position: bill, consume worker, worker, room, hand brand, mode. This
  // form names the clock by its first two and leaves the middle three empty. The mode goes out
  // unchecked, so callers must pass one of the kClock constants.
  return Operating().ModifyConsumeDateTime(WorkerID,
                                           service::ModifyConsumeTimeReq{aReceiveID, aConsumeWorkerID, "", "", "", mode});
}

Status WorkerBusiness::ModifyClockByBathRoom(const std::string& aReceiveID, const std::string& aConsumeWorkerID,
                                             const std::string& aRoomID, const std::string& aHandBrandID) const {
  return Operating().ModifyConsumeDateTime(
      WorkerID, service::ModifyConsumeTimeReq{aReceiveID, aConsumeWorkerID, "", aRoomID, aHandBrandID, kClockStartInBath});
}

Status WorkerBusiness::BatchEndClock(const std::string& aRoomID) const {
  // The reverse of ModifyClock: bill and consume worker stay empty, and the acting worker plus the
  // room select what is ended.
  return Operating().ModifyConsumeDateTime(WorkerID,
                                           service::ModifyConsumeTimeReq{"", "", WorkerID, aRoomID, "", kClockEndRoom});
}

CodeReply<std::vector<PlanWorkerRes>, AddPlanWorkerRes> WorkerBusiness::ProcessPlanClock(
    const std::string& receiveID, bool isCheckDispatchWorker, const std::vector<service::WaitDTO>& waits,
    const std::vector<PlanClockCommand>& commands) const {
  service::AddPlanClockDTO req;
  req.ReceiveID = receiveID;
  req.IsCheckDispatchWorker = isCheckDispatchWorker;
  // The amounts go in by position as any, female, male, which is the reverse of their order in
  // PlanClockCommand. A command with MaleAmount 1, FeMaleAmount 2 and AnyAmount 0 is sent as 0, 2,
  // 1, followed by a fixed 0.
  for (const auto& c : commands)
    req.Details.push_back(service::AddPlanClockDetailDTO{c.GoodsId, c.AnyAmount, c.FeMaleAmount, c.MaleAmount, 0});
  req.Waits = waits;
  // This operation uses both payload types: 200 fills Value with the dispatched workers, 300 fills
  // Reminder, whose Waits have the type this method accepts as waits.
  return ReadCode<std::vector<PlanWorkerRes>, AddPlanWorkerRes>(Operating().PlanClock(WorkerID, req), true, true,
                                                               "排钟成功！返回结果转换失败： %s",
                                                               "排钟提醒！ 提醒结果转换 失败： %s");
}

CodeReply<None, WorkerStateRes> WorkerBusiness::ProcessAppointClock(
    const std::string& aReceiveID, const std::string& aRoomID, const std::string& aGoodsID,
    const std::string& aWorkerID, const std::string& aDestineOrderID, int aClockType, int amount,
    const std::optional<WorkerStateRes>& workerStateRes) const {
  service::AppointClockReq req;
  req.ReceiveID = aReceiveID;
  req.RoomID = aRoomID;
  req.GoodsID = aGoodsID;
  req.WorkerID = aWorkerID;
  req.DestineOrderID = aDestineOrderID;
  req.ClockType = aClockType;
  req.Amount = amount;
  // Absent on a first attempt, which leaves the request's defaults in place. After a 300 the
  // caller can pass the reminder back, and these four fields carry the confirmation; IsWaited is
  // not among them.
  if (workerStateRes) {
    req.WaitMinutes = workerStateRes->WaitMinutes;
    req.IsChangeWorker = workerStateRes->IsChangeWorker;
    req.ChangeWorkerHeadShipID = workerStateRes->ChangeWorkerHeadShipID;
    req.ChangeConsumeWorkerID = workerStateRes->ChangeConsumeWorkerID;
  }
  return ReadCode<None, WorkerStateRes>(Operating().AppointClock(WorkerID, req), false, true, "",
                                        "派工员工提醒！ 提醒结果转换失败： %s");
}

CodeReply<None, WorkerStateRes> WorkerBusiness::ChangeWorkerNamedClock(const ChangeWorkerNamedCommand& cmd,
                                                                       int mode) const {
  service::ChangeNamedClockReq req;
  req.ReceiveID = cmd.ReceiveID;
  req.ConsumeWorkerID = cmd.ConsumeWorkerID;
  req.WorkerID = cmd.WorkerID;
  req.Mode = mode;
  // Confirms an earlier reminder as ProcessAppointClock does, but with a different pair of fields:
  // IsWaited and WaitMinutes.
  if (cmd.Res) {
    req.IsWaited = cmd.Res->IsWaited;
    req.WaitMinutes = cmd.Res->WaitMinutes;
  }
  return ReadCode<None, WorkerStateRes>(Operating().ChangeWorkerNamedClock(WorkerID, req), false, true, "",
                                        "换员工排钟点钟成功！ 提醒结果转换失败： %s");
}

CodeReply<std::vector<PlanWorkerRes>, None> WorkerBusiness::ChangeWorkerPlanClock(const std::string& receiveID,
                                                                                  const std::string& aConsumeWorkerID,
                                                                                  const std::string& changeSex) const {
  return ReadCode<std::vector<PlanWorkerRes>, None>(
      Operating().ChangeWorkerPlanClock(WorkerID, service::ChangePlanClockReq{receiveID, aConsumeWorkerID, changeSex}),
      true, false, "换员工排钟成功！返回结果转换失败： %s", "");
}

CheckWorkerStateReply WorkerBusiness::CheckWorkerState(const std::string& workerId) const {
  auto res = Operating().CheckWorkerState(WorkerID, service::WorkerReq{workerId, 0});
  CheckWorkerStateReply out;
  if (!res.ok()) {
    out.Text = res.ErrorText();
    return out;
  }
  // An accepted request: ResultCode decides between done, reminder and failure, as in ReadCode.
  if (res->ErrorCode == 200) {
    if (res->ResultCode == 200) {
      out.Code = 200;
    } else if (res->ResultCode == 300) {
      out.Code = 300;
      WorkerStateRes state;
      // A reminder that does not decode is logged and Res is set all the same, so Code 300 comes
      // with a Res whose fields may be at their defaults.
      auto st = DecodePayload(res->ResultCodeDes, state);
      if (!st.ok()) qellog::Errorf("检查服务器员工状态！ 提醒结果转换失败： %s", st.ErrorText());
      out.Res = state;
    } else {
      out.Text = res->ResultCodeDes;
    }
    return out;
  }
  out.Text = res->ErrorCodeDes;
  // A rejected request keeps Code 400 even when it carries a reminder. Here Res is set only if the
  // payload decodes, and a failed decode is not logged, because the error text already tells the
  // caller what happened.
  if (res->ResultCode == 300) {
    WorkerStateRes state;
    if (DecodePayload(res->ResultCodeDes, state).ok()) out.Res = state;
  }
  return out;
}

Result<WorkerStateRes> WorkerBusiness::QueryWorkerState(const std::string& workerId) const {
  auto res = Operating().QueryWorkerState(WorkerID, service::WorkerReq{workerId, 0});
  if (!res.ok()) return res.error();
  // StrictText turns a reply it does not accept into an error before decoding. A decode failure
  // further down is only logged, so the caller then receives a successful result holding whatever
  // was read.
  auto text = service::StrictText(res.value());
  if (!text.ok()) return text.error();
  WorkerStateRes state;
  auto st = DecodePayload(text.value(), state);
  if (!st.ok()) qellog::Errorf("查询服务器员工状态！ 提醒结果转换失败： %s", st.ErrorText());
  return state;
}

Result<NextWorkRes> WorkerBusiness::AutoNextWork(const std::string& aCurWorkerID) const {
  // The shop is read from CurShopID() at the time of the call, not stored in the facade.
  return ReadPayload<NextWorkRes>(
      Operating().AutoNextWork(WorkerID, service::NextWorkReq{common::CurShopID(), aCurWorkerID}));
}

Result<std::vector<WorkerClockWaitInfo>> WorkerBusiness::GetAllWorkerClockWaitInfo(const std::string& aWorkerID) const {
  auto clocks = QueryClockDetail(aWorkerID);
  if (!clocks.ok()) return clocks.error();
  std::vector<WorkerClockWaitInfo> out;
  for (const auto& c : clocks.value()) {
    // Keeps clocks that are unfinished, not yet started and tied to a visible room. Entries are
    // per clock, so a room with two waiting clocks appears twice.
    if (!IsUnfinished(c) || !c.StartDatetime.empty() || c.RoomShowID.empty()) continue;
    // The wait runs from EnterDatetime. Fractions are cut, not rounded, so 12.9 becomes 12; a time
    // that cannot be read counts as 0 and the room still stays in the list.
    auto [minutes, ok] = utils::DateBetweenMinutes(c.EnterDatetime);
    out.push_back(WorkerClockWaitInfo{c.RoomShowID, c.GoodsName, ok ? static_cast<int>(std::trunc(minutes)) : 0});
  }
  return out;
}

CodeReply<WorkerClockDetailRes, None> WorkerBusiness::GetWorkerFirstPendingClock(const std::string& aWorkerID,
                                                                                 const std::string& aRoomID) const {
  CodeReply<WorkerClockDetailRes, None> out;
  auto clocks = QueryClockDetail(aWorkerID);
  if (!clocks.ok()) {
    out.Text = clocks.ErrorText();
    return out;
  }
  // Points into the list held by clocks, which must outlive it; the record is copied into
  // out.Value before returning.
  const WorkerClockDetailRes* first = nullptr;
  for (const auto& c : clocks.value()) {
    if (!IsUnfinished(c)) continue;
    // The first unfinished clock is the fallback, and a match in the wanted room replaces it. With
    // unfinished clocks in rooms A and B, asking for B gives B, asking for C gives A, and an empty
    // room stops at A.
    if (first == nullptr) first = &c;
    if (aRoomID.empty()) break;
    if (c.RoomID == aRoomID) {
      first = &c;
      break;
    }
  }
  if (first == nullptr) {
    out.Code = 300;
    return out;
  }
  out.Code = 200;
  out.Value = *first;
  return out;
}

Result<std::vector<SmartMessageInfo>> WorkerBusiness::GetSmartMessageByWorkerID(const std::string& aWorkerID) const {
  return ReadPayload<std::vector<SmartMessageInfo>>(
      Operating().QueryWorkerMessage(WorkerID, service::WorkerReq{aWorkerID, 0}));
}

Result<std::vector<RoomCheckTypeDTO>> WorkerBusiness::GetRoomCheckType(const std::string& aWorkerID) const {
  return ReadPayload<std::vector<RoomCheckTypeDTO>>(
      Operating().GetRoomCheckType(WorkerID, service::WorkerReq{aWorkerID, 0}));
}

Status WorkerBusiness::AddRoomCheckLog(const std::string& workerID, const std::string& roomID,
                                       const std::string& receiveID, const std::string& aType,
                                       const std::string& shopID) const {
  // The operator is the lower-case parameter, not the member WorkerID, and the shop also comes
  // from the caller instead of CurShopID().
  return Operating().AddRoomCheckLog(workerID, service::AddRoomCheckLogReq{workerID, roomID, receiveID, aType, shopID});
}

Result<std::vector<ClockPriorQueueDTO>> WorkerBusiness::GetPriorQueueDataByRoomId(const std::string&,
                                                                                  const std::string& aRoomID) const {
  // The worker argument is unnamed and ignored; room and current shop choose the entries, and the
  // member WorkerID is the operator.
  return ReadPayload<std::vector<ClockPriorQueueDTO>>(
      Operating().QueryPriorQueueDataByRoomId(WorkerID, service::QueryConsumeReq{common::CurShopID(), aRoomID}));
}

Result<std::vector<ClockPriorQueueDTO>> WorkerBusiness::GetPriorNamedDataByRoomId(const std::string&,
                                                                                  const std::string& aRoomID) const {
  return ReadPayload<std::vector<ClockPriorQueueDTO>>(
      Operating().QueryPriorNamedDataByRoomId(WorkerID, service::QueryConsumeReq{common::CurShopID(), aRoomID}));
}

Result<std::vector<WorkerQueueDTO>> WorkerBusiness::QueryWorkerQueue(const std::string&) const {
  auto text = Operating().QueryWorkerQueue(WorkerID, common::CurShopID());
  if (!text.ok()) return text.error();
  WorkerIndexWrapper sorter;
  (void)DecodePayload(text.value(), sorter.workerIndexs);  // an unreadable queue is an empty one
  // Headship ids compare as text, so "10" sorts before "2". Entries equal in all three keys may
  // come out in either order, because std::sort is not stable. The lambda must stay without
  // captures to convert to the plain function pointer in `by`.
  sorter.by = [](const WorkerQueueDTO& a, const WorkerQueueDTO& b) {
    if (a.HeadshipID != b.HeadshipID) return a.HeadshipID < b.HeadshipID;  // byte order
    if (a.RemainMinutes != b.RemainMinutes) return a.RemainMinutes < b.RemainMinutes;
    return a.CurrentIndex < b.CurrentIndex;
  };
  std::sort(sorter.workerIndexs.begin(), sorter.workerIndexs.end(), sorter.by);
  // A member of a local is not moved implicitly on return; without std::move the whole queue would
  // be copied.
  return std::move(sorter.workerIndexs);
}

Result<RecommendedWokrers> WorkerBusiness::GetRecommendedWokrers(const std::string& roomId, bool filterSelf) const {
  auto bills = ReceiveBusiness{WorkerID}.GetReceive(roomId, "RoomId");
  if (!bills.ok()) return bills.error();
  const std::string headships = Base()->MinisterCostHeadShipIds();
  RecommendedWokrers out;
  std::set<std::string> seen;
  for (const auto& bill : bills.value())
    for (const auto& line : bill.Consumes)
      for (const auto& w : line.ConsumeWorkers) {
        // These ids mean male, female and any: the line records a wish for a kind of worker, not
        // an actual person.
        if (w.WorkerID == "男" || w.WorkerID == "女" || w.WorkerID == "随意") continue;
        if (filterSelf && w.WorkerID == WorkerID) continue;
        if (!utils::CheckHaveSubString(headships, w.HeadShipID, ",")) continue;
        // Checked last on purpose: a worker whose first line has an unsuitable headship is not
        // marked as seen, so a later line with a suitable one still adds them.
        if (!seen.insert(w.WorkerID).second) continue;
        out.push_back(RecommendedWokrer{w.WorkerID, w.WorkerShowID});
      }
  // Job numbers compare as text, so "10" comes before "9".
  std::sort(out.begin(), out.end(),
            [](const RecommendedWokrer& a, const RecommendedWokrer& b) { return a.WorkerShowID < b.WorkerShowID; });
  return out;
}

Status WorkerBusiness::UpdateApplyOverTime(const std::string& aMode) const {
  // The acting worker is both operator and subject of the request.
  return service::StrictStatus(
      Operating().UpdateApplyOverTime(WorkerID, service::WorkerApplyOverTimeReq{WorkerID, "", aMode}));
}

}  // namespace vdr::business
