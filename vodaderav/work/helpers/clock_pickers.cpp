/*
 * Sorts a worker's clocks by amount, start times and the start, end and back date-times, and picks
 * from a list the one a workflow needs next. The pickers share the small predicates at the top, so
 * a change to one of those shifts the results of several pickers at once. They walk the list in
 * the order given without sorting it, and hand back copies, so a result stays valid after the list
 * is gone. The last function first turns a bill's lines into such a list and then applies the same
 * pickers to it.
 */
#include "vodaderav/work/helpers/clock_pickers.h"

#include <set>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/parameters.h"

namespace vdr::work {

bool IsCountableClock(const Clock& c) { return c.Amount > 0 && c.GoodsStartTimes > 0; }
bool IsOpenClock(const Clock& c) { return IsCountableClock(c) && c.EndDatetime.empty(); }
bool IsRunningClock(const Clock& c) { return IsOpenClock(c) && !c.StartDatetime.empty(); }
bool IsWaitingClock(const Clock& c) { return IsOpenClock(c) && c.StartDatetime.empty(); }
bool IsEndedClock(const Clock& c) { return IsCountableClock(c) && !c.EndDatetime.empty(); }
bool IsNotBack(const Clock& c) { return c.BackDatetime.empty(); }

bool checkReceiveHaveConsumeWorkerByReceive(const business::ReceiveDTO& receive) {
  for (const auto& consume : receive.Consumes) {
    // Only an amount of exactly zero drops the line here, so a negative amount still passes,
    // unlike in IsCountableClock.
    if (consume.Amount == 0 || consume.StartTimes <= 0) continue;
    for (const auto& cw : consume.ConsumeWorkers)
      if (cw.HeadshipType != 1) return true;
  }
  return false;
}

std::pair<OptClock, OptClock> getWorkerFirstPendingClock(const Clocks& clocks, const std::string& aRoomID) {
  OptClock first;
  for (const auto& c : clocks) {
    if (!IsOpenClock(c)) continue;
    if (!first) first = c;
    // Without a room there is nothing more to look for once the first open clock is known, so the
    // walk ends here.
    if (aRoomID.empty()) return {first, std::nullopt};
    // Both halves may be the same clock: when the first open clock is already in the room, it is
    // returned twice.
    if (c.RoomID == aRoomID) return {first, c};
  }
  return {first, std::nullopt};
}

OptClock getWorkerNamedClockLimitCurRoom(const Clocks& clocks, const std::string& aRoomID) {
  // A clock that has been started does not qualify, since the test is for waiting clocks; the
  // first match in list order wins.
  for (const auto& c : clocks)
    if (IsWaitingClock(c) && c.RoomID != aRoomID && c.IsNamed != 0 && c.IsSmallGoods != 1) return c;
  return std::nullopt;
}

std::pair<OptClock, OptClock> getWorkerFirstClockAndCurClock(const Clocks& clocks) {
  OptClock first, running;
  for (const auto& c : clocks) {
    if (!IsOpenClock(c)) continue;
    if (!first) first = c;
    // The walk goes on after the first open clock, because the running one may stand behind a
    // clock that is still waiting.
    if (!running && IsRunningClock(c)) running = c;
  }
  return {first, running};
}

OptClock getWorkerOtherPendingClock(const Clocks& clocks, const std::string& aCurRoomID) {
  for (const auto& c : clocks)
    if (IsOpenClock(c) && (aCurRoomID.empty() || c.RoomID != aCurRoomID)) return c;
  return std::nullopt;
}

std::pair<std::string, double> getWorkerAllWaitRooms(const Clocks& clocks) {
  std::string rooms;
  std::set<std::string> seen;
  double amount = 0;
  for (const auto& c : clocks) {
    if (!IsOpenClock(c) || c.RoomShowID.empty()) continue;
    // Added before the duplicate test, so a repeated room still counts towards the sum: amounts 1
    // and 2 in room 101 and 1 in room 102 give "101 102" and 4.
    amount += c.Amount;
    if (!seen.insert(c.RoomShowID).second) continue;
    if (!rooms.empty()) rooms += ' ';
    rooms += c.RoomShowID;
  }
  return {rooms, amount};
}

namespace {

// The end time, the zero time when it does not parse.
clock::TimePoint EndOrZero(const Clock& c) {
  return utils::ParseLocalDateTime(c.EndDatetime).value_or(clock::TimePoint{});
}

}  // namespace

OptClock getWorkerBackData(const Clocks& clocks) {
  OptClock kept;
  clock::TimePoint keptEnd{};
  for (const auto& c : clocks) {
    if (!IsCountableClock(c) || !IsNotBack(c)) continue;
    // One open clock overrules whatever was kept so far, even when ended clocks came before it in
    // the list.
    if (c.EndDatetime.empty()) return std::nullopt;
    auto end = EndOrZero(c);
    // The test for an empty result is needed besides the comparison: an unreadable end equals the
    // starting value of keptEnd and would otherwise never be kept.
    if (!kept || end > keptEnd) {
      kept = c;
      keptEnd = end;
    }
  }
  return kept;
}

std::vector<std::string> getWorkerClockMsg(const Clock& workerClock, int line) {
  const std::string kind = workerClock.IsNamed == 1 ? "点钟" : "排钟";
  const auto& c = workerClock;
  if (line == 2) {
    std::string first = c.HandbrandShowID.empty() ? gofmt::Sprintf("请您到%s房间 ", c.RoomShowID)
                                                   : gofmt::Sprintf("请您到%s房间为手牌%s", c.RoomShowID, c.HandbrandShowID);
    return {first, gofmt::Sprintf("%s做%s", kind, c.GoodsName)};
  }
  if (c.HandbrandShowID.empty()) return {gofmt::Sprintf("请您到%s房间,%s做%s", c.RoomShowID, kind, c.GoodsName)};
  return {gofmt::Sprintf("请您到%s房间为手牌%s,%s做%s", c.RoomShowID, c.HandbrandShowID, kind, c.GoodsName)};
}

namespace {

// The ended clock of `match` with the latest readable end time; ties keep the first.
template <class Match>
std::pair<OptClock, bool> LatestEnded(const Clocks& clocks, Match match) {
  OptClock kept;
  clock::TimePoint keptEnd{};
  bool any = false;
  for (const auto& c : clocks) {
    if (!match(c)) continue;
    // Set before the ended test, so that a caller can tell a list without any matching clock from
    // one whose matching clocks are still open or have no readable end.
    any = true;
    if (!IsEndedClock(c)) continue;
    auto end = utils::ParseLocalDateTime(c.EndDatetime);
    // Unlike getWorkerBackData, a clock with an unreadable end is passed over here and cannot be
    // the result, even if it is the sole match.
    if (!end) continue;
    if (!kept || *end > keptEnd) {
      kept = c;
      keptEnd = *end;
    }
  }
  return {kept, any};
}

}  // namespace

std::pair<OptClock, bool> getWorkerEndClock(const Clocks& clocks, const std::string& aRoomID) {
  return LatestEnded(clocks, [&](const Clock& c) { return c.RoomID == aRoomID; });
}

std::pair<OptClock, bool> getWorkerEndClockByHandBrand(const Clocks& clocks, const std::string& aHandbrandID) {
  return LatestEnded(clocks, [&](const Clock& c) { return c.HandbrandID == aHandbrandID; });
}

int getAllPendingUpClockAmount(const Clocks& clocks, const std::string& aRoomID) {
  int n = 0;
  for (const auto& c : clocks)
    if (IsOpenClock(c) && c.RoomID == aRoomID) ++n;
  return n;
}

WorkerClockInfo ClockInfoOf(const Clock& c) {
  return WorkerClockInfo{c.ConsumeID, c.ID, c.GoodsID, c.GoodsName, c.IsNamed};
}

std::optional<WorkerClockInfo> getReceiveWorkerClockInfo(const business::ReceiveDTO& receive,
                                                         const std::string& workerId) {
  const std::string spiceTypes = data::ShopParameter()->Text("DefaultConsumeSpiceType");
  Clocks clocks;
  for (const auto& consume : receive.Consumes) {
    if (consume.Amount == 0 || consume.StartTimes <= 0 || consume.ConsumeWorkers.empty()) continue;
    // The parameter is a comma-separated list of goods type ids; a line whose type is in it yields
    // no clock at all.
    if (utils::CheckHaveSubString(spiceTypes, consume.GoodsType1ID, ",")) continue;
    for (const auto& cw : consume.ConsumeWorkers) {
      if (cw.HeadshipType == 1 || cw.WorkerID != workerId) continue;
      Clock c;
      c.ID = cw.ID;
      c.ConsumeID = consume.ID;
      c.ReceiveID = receive.ID;
      c.IsNamed = cw.IsNamed;
      c.IsAddClock = cw.IsAddClock;
      c.IsSelClock = cw.IsSelClock;
      c.HeadshipType = cw.HeadshipType;
      c.HeadshipID = cw.HeadShipID;
      c.HeadshipName = cw.HeadShipName;
      c.WorkerID = cw.WorkerID;
      c.WorkerShowID = cw.WorkerShowID;
      c.OutDatetime = cw.OutDatetime;
      c.BackDatetime = cw.BackDatetime;
      c.EnterDatetime = cw.EnterDatetime;
      // Start and end come from the bill's line, not from the worker's entry, so workers on the
      // same line share one state: all waiting, all running or all ended.
      c.StartDatetime = consume.StartDatetime;
      c.EndDatetime = consume.EndDatetime;
      c.GoodsID = consume.GoodsID;
      c.GoodsName = consume.GoodsName;
      // Each clock gets the bill's own room, which is why the room filters of the two pickers
      // below let them through.
      c.RoomID = receive.RoomID;
      c.RoomShowID = receive.RoomShowID;
      c.HandbrandID = receive.HandbrandID;
      c.HandbrandShowID = receive.HandbrandShowID;
      c.GoodsStartTimes = consume.StartTimes;
      c.Amount = consume.Amount;
      c.ConsumeDelay = consume.Delay;
      c.MisterWorkerID = consume.MinisterID;
      clocks.push_back(std::move(c));
    }
  }
  if (clocks.empty()) return std::nullopt;
  OptClock picked = getWorkerFirstPendingClock(clocks, receive.RoomID).second;
  // Reached when no open clock was picked; the clock that ended last then stands in, so a worker
  // who has just finished is still found on the bill.
  if (!picked) picked = getWorkerEndClock(clocks, receive.RoomID).first;
  if (!picked) return std::nullopt;
  return ClockInfoOf(*picked);
}

}  // namespace vdr::work
