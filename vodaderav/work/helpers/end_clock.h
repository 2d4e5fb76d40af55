// Ending a worker's clock at a terminal: the end-clock box with the minutes left and who
// may end it, whether clocks may be ended at this kind of terminal, the end itself in the
// cloud, and the worker's next job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vodaderav/data/can_smart.h"
#include "vodaderav/business/worker_dto.h"
#include "vodaderav/send/batch_records.h"
#include "vodaderav/work/rules/smart_operate.h"

namespace vdr::work {

// The room type of a passage room, whose number is shown as an extra first row.
inline constexpr const char* kPassageRoomType = "SLTPassageway";

// A worker's card read at the terminal of a running clock: sets the context's bill
// reference and clock from the clock and key value 1, and answers the end-clock box:
// time up (under one minute left) the plain confirmation; else the allowed box, or,
// with IsAllowArtificerEndClockByMinister, the box asking for a foreman's card (key
// value 13 for 16 s), or the refusal. Keys 40 end, 41 menu, 127 cancel. The caller stores
// the context.
send::SynBatchMessage artificerReadCardOffClockMsg(const business::WorkerClockDetailRes& clock, const Worker& worker,
                                                   SmartOperate& operate);

// Whether clocks may be ended at a terminal of this kind (ArtificerEndClockPlace: 0 room
// terminals, 1 the clock room, 2 both; area terminals and the posts of
// WorkerOnlyOneHeadShipIds always). A refusal sends its box at once and answers false.
bool checkOffClockPlace(uint8_t address, int sSmartType, const std::string& aHeadShipID);

// Ends the context's clock with `mode` (mode 9 with a room: every clock of the room) and
// answers the result box with the next job; the flag is false when nothing was ended (the
// cloud refused, or the context holds no bill or clock: "操作异常！").
std::pair<send::SynBatchMessage, bool> processClock(const data::Smart& smart, SmartOperate& operate, int mode);

// The worker's next job. Code 200: rows (and for technicians and small-item workers a
// voice); 300: nothing to announce; 400: one row with the error.
struct NextWork {
  std::vector<std::string> Rows;
  int Code = 300;
  std::optional<send::Voice> Voice;
};
NextWork getNextWork(const std::string& aWorkerId, int sSmartType, const std::string& aRoomId,
                     const Worker& oprateWorker);

}  // namespace vdr::work
