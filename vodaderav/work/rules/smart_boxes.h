// Reminder boxes written the way the workflows think of them: keys in display order, each
// with the value it sends back. (DisplayReminderBox takes the second key's value first.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vodaderav/send/batch_records.h"
#include "vodaderav/send/dialog_records.h"

namespace vdr::work {

struct BoxKey {
  std::string Text;
  uint8_t Value = 0;
};

// The box record: at most four rows and two keys are shown; without keys the one key
// "确认" sends 0.
send::TReminderBox BoxRecord(uint8_t prompt, const std::vector<std::string>& rows, const std::vector<BoxKey>& keys,
                             uint8_t seconds);
// A reply holding that box.
send::SynBatchMessage Box(uint8_t address, uint8_t prompt, const std::vector<std::string>& rows,
                          const std::vector<BoxKey>& keys = {}, uint8_t seconds = 10);
// Sends the box to the terminal at once, before the event's reply.
void SendBoxNow(uint8_t address, uint8_t prompt, const std::vector<std::string>& rows,
                const std::vector<BoxKey>& keys = {}, uint8_t seconds = 10);
// Attaches the voice prompt of a template with its parameters.
void AddVoice(send::SynBatchMessage& reply, int64_t templateId, const std::vector<int64_t>& types = {},
              const std::vector<std::string>& texts = {});

// Voice templates the workflow helpers play.
inline constexpr int64_t kVoiceSuccess = 1;
inline constexpr int64_t kVoiceClockStarted = 2;
inline constexpr int64_t kVoiceClockStartedWithBand = 7;
inline constexpr int64_t kVoiceClockEnded = 5;
inline constexpr int64_t kVoiceMinutesLeft = 10;
inline constexpr int64_t kVoiceGoQueueClock = 13;
inline constexpr int64_t kVoiceGoNamedClock = 14;
inline constexpr int64_t kVoiceBackInClockRoom = 15;
inline constexpr int64_t kVoiceCleaningStarts = 16;
inline constexpr int64_t kVoiceCleaningEnds = 17;

// The second row of a refusal that sends the staff member to the desk.
inline constexpr const char* kToTheDesk = "请到【前台/钟房】处理！";

// The box of a step that found no room, bill or clock in its context where it needs one.
send::SynBatchMessage MissingContextBox(uint8_t address);

}  // namespace vdr::work
