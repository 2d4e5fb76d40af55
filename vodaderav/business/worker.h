// The staff clock facade: start, end, add, dispatch and change service clocks, read a
// worker's clocks and the worker queue. Stateless apart from the acting staff member,
// whose archive id every operation carries as its operator.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qellib/common/result/result.h"
#include "vodaderav/business/worker_dto.h"

namespace vdr::business {

// Modes of the clock-time operation.
inline constexpr int kClockStart = 0;
inline constexpr int kClockEnd = 1;
inline constexpr int kClockOut = 7;
inline constexpr int kClockBack = 8;
inline constexpr int kClockEndRoom = 9;
inline constexpr int kClockStartInBath = 10;

// CheckWorkerState: 200 with an empty text; 300 with the reminder; 400 with the failure
// text and, when the rejected reply still carried one, the reminder.
struct CheckWorkerStateReply {
  int Code = 400;
  std::string Text;
  std::optional<WorkerStateRes> Res;
};

class WorkerBusiness {
 public:
  std::string WorkerID;

  Result<std::vector<WorkerClockDetailRes>> QueryClockDetail(const std::string& aWorkerID) const;
  Status AddClock(const std::string& receiveID, const std::string& aConsumeWorkerID, const std::string& aGoodsId,
                  float amount) const;
  Status ModifyClock(const std::string& aReceiveID, const std::string& aConsumeWorkerID, int mode) const;
  Status ModifyClockByBathRoom(const std::string& aReceiveID, const std::string& aConsumeWorkerID,
                               const std::string& aRoomID, const std::string& aHandBrandID) const;
  Status BatchEndClock(const std::string& aRoomID) const;
  CodeReply<std::vector<PlanWorkerRes>, AddPlanWorkerRes> ProcessPlanClock(
      const std::string& receiveID, bool isCheckDispatchWorker, const std::vector<service::WaitDTO>& waits,
      const std::vector<PlanClockCommand>& commands) const;
  CodeReply<None, WorkerStateRes> ProcessAppointClock(const std::string& aReceiveID, const std::string& aRoomID,
                                                      const std::string& aGoodsID, const std::string& aWorkerID,
                                                      const std::string& aDestineOrderID, int aClockType, int amount,
                                                      const std::optional<WorkerStateRes>& workerStateRes) const;
  CodeReply<None, WorkerStateRes> ChangeWorkerNamedClock(const ChangeWorkerNamedCommand& changeWorkerNamed,
                                                         int mode) const;
  // No reminder: a result code 300 is a failure here.
  CodeReply<std::vector<PlanWorkerRes>, None> ChangeWorkerPlanClock(const std::string& receiveID,
                                                                    const std::string& aConsumeWorkerID,
                                                                    const std::string& changeSex) const;
  CheckWorkerStateReply CheckWorkerState(const std::string& workerId) const;
  Result<WorkerStateRes> QueryWorkerState(const std::string& workerId) const;
  Result<NextWorkRes> AutoNextWork(const std::string& aCurWorkerID) const;
  // Rooms where customers wait for the worker, with the whole minutes waited.
  Result<std::vector<WorkerClockWaitInfo>> GetAllWorkerClockWaitInfo(const std::string& aWorkerID) const;
  // 200 the worker's first unfinished clock (in the room when one is given and there is
  // one there), 300 none, 400 the failure text.
  CodeReply<WorkerClockDetailRes, None> GetWorkerFirstPendingClock(const std::string& aWorkerID,
                                                                   const std::string& aRoomID) const;
  Result<std::vector<SmartMessageInfo>> GetSmartMessageByWorkerID(const std::string& aWorkerID) const;
  Result<std::vector<RoomCheckTypeDTO>> GetRoomCheckType(const std::string& aWorkerID) const;
  // Sent with `workerID` as the operator.
  Status AddRoomCheckLog(const std::string& workerID, const std::string& roomID, const std::string& receiveID,
                         const std::string& aType, const std::string& shopID) const;
  Result<std::vector<ClockPriorQueueDTO>> GetPriorQueueDataByRoomId(const std::string& aWorkerID,
                                                                    const std::string& aRoomID) const;
  Result<std::vector<ClockPriorQueueDTO>> GetPriorNamedDataByRoomId(const std::string& aWorkerID,
                                                                    const std::string& aRoomID) const;
  // Ordered by headship id, remaining minutes, current position.
  Result<std::vector<WorkerQueueDTO>> QueryWorkerQueue(const std::string& aWorkerID) const;
  // The floor-manager-headship workers of a room's bills, once each, by job number.
  Result<RecommendedWokrers> GetRecommendedWokrers(const std::string& roomId, bool filterSelf) const;
  Status UpdateApplyOverTime(const std::string& aMode) const;
};

}  // namespace vdr::business
