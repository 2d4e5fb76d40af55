// The clock terms every staff workflow uses, and the pickers that choose a clock out of a
// worker's clock list (the cloud's list, walked in its own order: "first" is first there).
//
// A clock is countable when Amount > 0 and GoodsStartTimes > 0; every other clock is
// invisible to the pickers. Countable clocks are open (no end time) or ended; open ones
// are running (started) or waiting; a clock is not back while BackDatetime is empty.
// Date-times are the cloud's local "2006-01-02 15:04:05".
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vodaderav/business/receive_dto.h"
#include "vodaderav/business/worker_dto.h"
#include "vodaderav/work/rules/smart_operate.h"

namespace vdr::work {

using Clock = business::WorkerClockDetailRes;
using Clocks = std::vector<business::WorkerClockDetailRes>;
using OptClock = std::optional<business::WorkerClockDetailRes>;

bool IsCountableClock(const Clock& c);
bool IsOpenClock(const Clock& c);
bool IsRunningClock(const Clock& c);
bool IsWaitingClock(const Clock& c);
bool IsEndedClock(const Clock& c);
bool IsNotBack(const Clock& c);

// True when one line of the bill with a non-zero amount and start times above 0 has a
// consume worker whose headship type is not 1.
bool checkReceiveHaveConsumeWorkerByReceive(const business::ReceiveDTO& receive);

// {first open clock, first open clock in aRoomID}; with aRoomID empty the second is none.
std::pair<OptClock, OptClock> getWorkerFirstPendingClock(const Clocks& clocks, const std::string& aRoomID);
// The first waiting clock in another room that is named and not a small item.
OptClock getWorkerNamedClockLimitCurRoom(const Clocks& clocks, const std::string& aRoomID);
// {first open clock, first running clock}.
std::pair<OptClock, OptClock> getWorkerFirstClockAndCurClock(const Clocks& clocks);
// The first open clock outside aCurRoomID (any open clock when it is empty).
OptClock getWorkerOtherPendingClock(const Clocks& clocks, const std::string& aCurRoomID);
// Over the open clocks with a room: the distinct room numbers in first-seen order joined
// by one blank, and the sum of all their amounts.
std::pair<std::string, double> getWorkerAllWaitRooms(const Clocks& clocks);
// The clock a worker comes back from: none while a countable, not-back clock is open;
// else the not-back clock that ended last (an unreadable end counts as the zero time).
OptClock getWorkerBackData(const Clocks& clocks);
// The work order rows of one clock: two rows with line 2, else one.
std::vector<std::string> getWorkerClockMsg(const Clock& workerClock, int line);
// {the room's clock that ended last (readable end times only; ties keep the first),
//  whether any clock of the list is in that room}.
std::pair<OptClock, bool> getWorkerEndClock(const Clocks& clocks, const std::string& aRoomID);
std::pair<OptClock, bool> getWorkerEndClockByHandBrand(const Clocks& clocks, const std::string& aHandbrandID);
// The number of open clocks in the room.
int getAllPendingUpClockAmount(const Clocks& clocks, const std::string& aRoomID);
// The worker's clock on a bill: the open one in the bill's room, else the one that ended
// there last; add-on categories (shop parameter DefaultConsumeSpiceType) never count.
std::optional<WorkerClockInfo> getReceiveWorkerClockInfo(const business::ReceiveDTO& receive,
                                                         const std::string& workerId);

// The clock an operation continues with, taken from a clock record.
WorkerClockInfo ClockInfoOf(const Clock& c);

}  // namespace vdr::work
