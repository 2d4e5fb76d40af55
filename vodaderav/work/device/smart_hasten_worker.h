// Clock-hasten reminders: the cloud hastens the technicians of a room; one reminder per
// worker is filed in a table of 256 numbered slots, and the resender sends each to the
// room's terminal (protocol::cmd::kHastenClockSend, length 8) every 20 s until the terminal
// acknowledges the slot (kHastenClock) or four sends went unanswered. The table lives in memory only.
//
// Each slot's read-change-store is atomic (ConcurrentMap::Update), filing claims a free
// slot in one step, and no lock is held across a send and its 1 s pause. An
// acknowledgement frees a slot only when it comes from the slot's terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/send/voice_records.h"

namespace vdr::work {

inline constexpr int kHastenSlots = 256;
inline constexpr auto kHastenPeriod = std::chrono::milliseconds(100);

struct HastenWorkerItem {
  std::string WorkerID;  // archive id
  int64_t RemainSecond = 0;  // negative: the clock has run over
  int64_t HastenType = 0;    // not consulted
};
VDR_JSON_NAMED(HastenWorkerItem, (WorkerID, "workerID"), (RemainSecond, "remainSecond"), (HastenType, "hastenType"))

struct EmqHastenWorker {
  std::vector<HastenWorkerItem> HastenData;
  std::vector<std::string> Content;  // operator texts, entry i for HastenData entry i
  std::string RoomID;
};
VDR_JSON_NAMED(EmqHastenWorker, (HastenData, "hastenData"), (Content, "message"), (RoomID, "roomId"))

// Files the reminders of one hasten message (the cloud's assistant job
// "SRTRoomHastenWorker"). Lines: "接收到催钟信息 :%s"; "解析催钟命令信息[%s] 发生错误:%s" (goes on
// with what decoded); "催钟命令 房间[%s] 不存在命令自动忽略". Only room terminals (kinds 4, 7,
// 12, 13) get reminders; each entry's operator text is published with "[工号]" replaced.
void processWorkerHasten(const std::string& message);
// Stores the reminder in the first free slot (Pos set); all busy: dropped, nothing stored.
std::optional<int> addToQuery(send::HastenClock reminder);
// One resender pass over the slots 0..255.
void HastenClockTask();
// Submits the resender to the general task pool: a pass every kHastenPeriod of the clock's
// steady time for the life of the process (a pass that throws logs "otherTask panics: %v" and the next one runs).
// Nothing stops it, not even shut-down, so it has no exit line: reminders keep being resent
// until the process ends.
// Later calls do nothing. Start-up calls it once the CAN link is set up.
void StartHastenResender();
// Frees the acknowledged slot of that terminal: "催钟反馈成功[%d] 工号:%s 催钟时间:%d"; "" for a
// free, unknown or foreign slot.
std::string RecHastenClock(uint8_t address, uint8_t slot);

// The sound code of a reminder from the voice settings and the room's type.
uint8_t HastenSoundType(bool overtime, const std::string& roomTypeID);

// A copy of a slot (tests, diagnostics); none when never used.
std::optional<send::HastenClock> HastenSlot(int slot);
// Test hook: forgets every slot.
void ResetHastenForTest();
// Test hook: ends the resender, so that the next StartHastenResender starts one anew.
void StopHastenResenderForTest();

}  // namespace vdr::work
