// Records of the staff clock facade: what the cloud returns about clocks, workers and
// the worker queue, and what the workflows keep between steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/operating_dto.h"

namespace vdr::business {

// One service clock of a worker (operation "查员工明细").
struct WorkerClockDetailRes {
  // The ShowID fields hold what staff see, while the plain ids are what requests carry.
  // GetWorkerFirstPendingClock matches rooms by RoomID, and the wait list reports RoomShowID.
  std::string ID, ConsumeID, ReceiveID;
  int IsNamed = 0, IsAddClock = 0, IsSelClock = 0, HeadshipType = 0;
  // EnterDatetime is the point from which GetAllWorkerClockWaitInfo counts waiting minutes.
  std::string HeadshipID, HeadshipName, WorkerID, WorkerShowID, OutDatetime, BackDatetime, EnterDatetime;
  // Empty text carries meaning: no StartDatetime is a clock not yet started, no EndDatetime one
  // not yet ended. Any placeholder date put here would change both tests in worker.cpp.
  std::string StartDatetime, EndDatetime;
  int IsSmallGoods = 0;
  int64_t HeadshipTrait = 0;
  int GoodsFallTime = 0;
  std::string GoodsID, GoodsName, RoomID, RoomShowID, HandbrandID, HandbrandShowID;
  // Must be above 0, together with Amount, for a clock to count as unfinished.
  double GoodsStartTimes = 0;
  int IsStopWalkthrough = 0, WalkthroughIndex = 0;
  double Amount = 0, ConsumeDelay = 0;
  std::string MisterWorkerID;
};
// Key spellings are not uniform: "workerId" and "roomId" stand beside "headshipID" and "goodsID".
// Copy them exactly and do not derive them from the field names.
VDR_JSON_NAMED(WorkerClockDetailRes, (ID, "id"), (ConsumeID, "consumeId"), (ReceiveID, "receiveId"),
               (IsNamed, "isNamed"), (IsAddClock, "isAddClock"), (IsSelClock, "isSelClock"),
               (HeadshipType, "headshipType"), (HeadshipID, "headshipID"), (HeadshipName, "headshipName"),
               (WorkerID, "workerId"), (WorkerShowID, "workerShowId"), (OutDatetime, "outDatetime"),
               (BackDatetime, "backDatetime"), (EnterDatetime, "enterDatetime"), (StartDatetime, "startDatetime"),
               (EndDatetime, "endDatetime"), (IsSmallGoods, "isSmallGoods"), (HeadshipTrait, "headshipTrait"),
               (GoodsFallTime, "goodsFallTime"), (GoodsID, "goodsID"), (GoodsName, "goodsName"),
               (RoomID, "roomId"), (RoomShowID, "roomShowId"), (HandbrandID, "handbrandId"),
               (HandbrandShowID, "handbrandShowId"), (GoodsStartTimes, "goodsStartTimes"),
               (IsStopWalkthrough, "isStopWalkthrough"), (WalkthroughIndex, "walkthroughIndex"), (Amount, "amount"),
               (ConsumeDelay, "consumeDelay"), (MisterWorkerID, "misterWorkerID"))

// A reminder about a worker (code 300 of operations 2, 3 and 6; the reply of 13).
struct WorkerStateRes {
  std::string WarnMsg;
  // This flag, the two ids below it and WaitMinutes are what ProcessAppointClock sends back when
  // the user confirms the reminder.
  bool IsChangeWorker = false;
  std::string ChangeWorkerHeadShipID, ChangeConsumeWorkerID;
  // Sent back together with WaitMinutes by ChangeWorkerNamedClock; ProcessAppointClock sends the
  // minutes without this flag.
  bool IsWaited = false;
  int WaitMinutes = 0;
  std::string WaitRoomShowID, WorkerShowID;
  // From here down the fields serve the caller's display; the facade copies none of them into a
  // request.
  int WaitCount = 0;
  std::string WorkerState, HeadShipName;
  bool IsDetined = false;
  int DestineCount = 0;
  std::string FirstDestineTime, FirstDestineRoomShowID, Causation;
};
// The key "isDetined" follows the field's spelling, while "destineCount" and its neighbours are
// spelled differently. WorkerShowID is "workerShowID" here but "workerShowId" in the clock record.
VDR_JSON_NAMED(WorkerStateRes, (WarnMsg, "warnMsg"), (IsChangeWorker, "isChangeWorker"),
               (ChangeWorkerHeadShipID, "changeWorkerHeadShipId"), (ChangeConsumeWorkerID, "changeConsumeWorkerId"),
               (IsWaited, "isWaited"), (WaitMinutes, "waitMinutes"), (WaitRoomShowID, "waitRoomShowId"),
               (WorkerShowID, "workerShowID"), (WaitCount, "waitCount"), (WorkerState, "workerState"),
               (HeadShipName, "headShipName"), (IsDetined, "isDetined"), (DestineCount, "destineCount"),
               (FirstDestineTime, "firstDestineTime"), (FirstDestineRoomShowID, "firstDestineRoomShowID"),
               (Causation, "causation"))

// A worker the cloud dispatched.
struct PlanWorkerRes {
  std::string GoodsID, WorkerID, HeadshipID;
  int HeadshipLevel = 0;
  std::string GoodsName, WorkerShowID, HeadshipName;
};
// No separate key names are listed, so the field names themselves are the JSON names and renaming
// a field changes the format.
VDR_JSON(PlanWorkerRes, GoodsID, WorkerID, HeadshipID, HeadshipLevel, GoodsName, WorkerShowID, HeadshipName)

// The dispatch reminder: the headships the dispatch would wait for.
struct AddPlanWorkerRes {
  std::string WarnMsg;
  // Same element type as the waits argument of ProcessPlanClock, so a confirmed reminder can be
  // handed back without conversion.
  std::vector<service::WaitDTO> Waits;
};
VDR_JSON_NAMED(AddPlanWorkerRes, (WarnMsg, "warnMsg"), (Waits, "waits"))

struct NextWorkRes {
  // Display values only: with no bill or consume worker id, this record alone cannot drive a clock
  // change.
  std::string WorkerShowID, GoodsName, HandbrandShowID, RoomShowID;
};
VDR_JSON_NAMED(NextWorkRes, (WorkerShowID, "workerShowId"), (GoodsName, "goodsName"),
               (HandbrandShowID, "handbrandShowId"), (RoomShowID, "roomShowId"))

// One worker of the shop's worker queue.
struct WorkerQueueDTO {
  // HeadshipID is the first sort key of QueryWorkerQueue and is compared as text, not as a number.
  std::string ID, WorkerID, WorkerShowID, HeadshipID, HeadshipName;
  int NamedClockNum = 0, TurnClockNum = 0;
  std::string ScheduleID, ScheduleName;
  // RemainMinutes and then CurrentIndex break ties within a headship; OriginalIndex plays no part
  // in the order.
  int WorkerState = 0, QueueState = 0, RemainMinutes = 0, OriginalIndex = 0, CurrentIndex = 0;
  std::string Phone;
  bool IsDestine = false, IsWait = false;
  int State = 0;
  std::string HeadShipFlag;
  int IsTheWatch = 0;
  std::string Name;
  int IsOverTime = 0;
  std::string Sex, LastDateTime;
};
// "headship_name" is the one key in this list with an underscore.
VDR_JSON_NAMED(WorkerQueueDTO, (ID, "id"), (WorkerID, "workerID"), (WorkerShowID, "workerShowID"),
               (HeadshipID, "headshipID"), (HeadshipName, "headship_name"), (NamedClockNum, "namedClockNum"),
               (TurnClockNum, "turnClockNum"), (ScheduleID, "scheduleID"), (ScheduleName, "scheduleName"),
               (WorkerState, "workerState"), (QueueState, "queueState"), (RemainMinutes, "remainMinutes"),
               (OriginalIndex, "originalIndex"), (CurrentIndex, "currentIndex"), (Phone, "phone"),
               (IsDestine, "isDestine"), (IsWait, "isWait"), (State, "state"), (HeadShipFlag, "headShipFlag"),
               (IsTheWatch, "isTheWatch"), (Name, "name"), (IsOverTime, "isOverTime"), (Sex, "sex"),
               (LastDateTime, "lastDateTime"))

// One prior queue or prior named-clock entry of a room.
struct ClockPriorQueueDTO {
  std::string ConsumeWorkerID, HandbrandID, HandbrandShowID, RoomID, RoomShowID, GoodsID, GoodsName;
  // The Prior fields describe a worker separately from PlanWorkerID, so the two ids must not be
  // treated as interchangeable.
  std::string HeadshipID, HeadshipName, EnterDateTime, PlanWorkerID, PriorWorkerID, PriorWorkerSex,
      PriorWorkerShowID;
  int PriorCostMinute = 0, WalkthroughIndex = 0, WaitingMinute = 0, IsStopWalkthrough = 0;
  std::string ConsumeID;
  int IsNamed = 0, IsAddClock = 0, IsSelClock = 0;
  double GoodsStartTimes = 0;
  std::string ReceiveID;
  bool IsWorking = false, IsPlanWorker = false;
};
// The last four keys, from "GoodsStartTimes" on, begin with a capital, unlike the rest. The clock
// record spells the same field "goodsStartTimes", so the two lists cannot share entries.
VDR_JSON_NAMED(ClockPriorQueueDTO, (ConsumeWorkerID, "consumeWorkerId"), (HandbrandID, "handbrandId"),
               (HandbrandShowID, "handbrandShowId"), (RoomID, "roomId"), (RoomShowID, "roomShowId"),
               (GoodsID, "goodsID"), (GoodsName, "goodsName"), (HeadshipID, "headshipID"),
               (HeadshipName, "headshipName"), (EnterDateTime, "enterDateTime"), (PlanWorkerID, "planWorkerID"),
               (PriorWorkerID, "priorWorkerId"), (PriorWorkerSex, "priorWorkerSex"),
               (PriorWorkerShowID, "priorWorkerShowId"), (PriorCostMinute, "priorCostMinute"),
               (WalkthroughIndex, "walkthroughIndex"), (WaitingMinute, "waitingMinute"),
               (IsStopWalkthrough, "isStopWalkthrough"), (ConsumeID, "consumeId"), (IsNamed, "isNamed"),
               (IsAddClock, "isAddClock"), (IsSelClock, "isSelClock"), (GoodsStartTimes, "GoodsStartTimes"),
               (ReceiveID, "ReceiveID"), (IsWorking, "IsWorking"), (IsPlanWorker, "IsPlanWorker"))

struct SmartMessageInfo {
  std::string WorkerID, Message;
};
VDR_JSON(SmartMessageInfo, WorkerID, Message)

struct RoomCheckTypeDTO {
  std::string ID, Name;
  // GetRoomCheckType neither sorts by OrderIndex nor filters on Available; a caller that needs
  // either must do it.
  int OrderIndex = 0, Available = 0;
};
VDR_JSON_NAMED(RoomCheckTypeDTO, (ID, "id"), (Name, "name"), (OrderIndex, "orderIndex"), (Available, "available"))

// A room where a customer waits for the worker.
struct WorkerClockWaitInfo {
  std::string RoomShowID, GoodsName;
  // 0 can mean less than a minute or an enter time that could not be read.
  int WaitMinute = 0;
};

// Built locally from a room's bill lines, not decoded from a worker query. WorkerID identifies the
// person for removing duplicates, and WorkerShowID gives the order.
struct RecommendedWokrer {
  std::string WorkerID, WorkerShowID;
};
VDR_JSON_NAMED(RecommendedWokrer, (WorkerID, "workerID"), (WorkerShowID, "workerShowID"))

// Sorts by WorkerShowID.
struct RecommendedWokrers : std::vector<RecommendedWokrer> {
  std::size_t Len() const { return size(); }
  // Indexes are not checked, so both must be below Len(). The text comparison matches the one
  // GetRecommendedWokrers gives to std::sort.
  bool Less(std::size_t i, std::size_t j) const { return (*this)[i].WorkerShowID < (*this)[j].WorkerShowID; }
  void Swap(std::size_t i, std::size_t j) { std::swap((*this)[i], (*this)[j]); }
};

// The sort adaptor of the worker queue.
struct WorkerIndexWrapper {
  std::vector<WorkerQueueDTO> workerIndexs;
  // Null until the owner sets it, and Less calls it without a check, so assign it before any
  // comparison. QueryWorkerQueue passes it straight to std::sort.
  bool (*by)(const WorkerQueueDTO&, const WorkerQueueDTO&) = nullptr;
  bool Less(std::size_t i, std::size_t j) const { return by(workerIndexs[i], workerIndexs[j]); }
};

// A pending change of a named worker, kept by a workflow between two terminal steps.
struct ChangeWorkerNamedCommand {
  // The three ids go into the request; the two ShowID values stay with the workflow and are not
  // sent.
  std::string ReceiveID, ConsumeWorkerID, WorkerID, WorkerShowID, OldWorkerShowID;
  // Empty until a reminder is to be confirmed. When set, ChangeWorkerNamedClock copies its waiting
  // fields into the request.
  std::optional<WorkerStateRes> Res;
};

// Amount is a double while AddClock takes a float, so passing it on narrows it: 0.5 survives
// exactly, 0.1 does not.
struct AddClockGoodsCommand {
  std::string GoodsId, GoodsName;
  double StartTimes = 0, Amount = 0;
};

// One item of a dispatch with the wanted workers by sex.
struct PlanClockCommand {
  std::string GoodsId;
  // Each count holds 0 to 255, and a larger number wraps on conversion: 256 becomes 0. Check typed
  // input before storing it.
  uint8_t MaleAmount = 0, FeMaleAmount = 0, AnyAmount = 0;
};

// The result of an operation that can end in a reminder: 200 done (Value), 300 a
// reminder to show and confirm (Reminder), 400 failed (Text).
template <class V, class R>
struct CodeReply {
  // Starts as failed, so a reply returned early cannot pass for success.
  int Code = 400;
  // Meaningful with Code 200, as Reminder is with 300; otherwise it keeps its default. After a
  // payload that did not decode, Code is still 200 and Value may be incomplete.
  V Value{};
  R Reminder{};
  std::string Text;
};

// Stands in for a missing Value or Reminder type. ReadCode compares against it at compile time to
// leave out the matching decode.
struct None {};

}  // namespace vdr::business
