// Voice prompts as the composite reply and the smart tasks carry them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdr::send {

// A rendered voice prompt: the clip codes the terminal plays.
struct Voice {
  bool Available = false;  // false: nothing is played
  std::vector<uint8_t> Frames;
  int64_t TemplateId = 0;
};

// External music playback on a terminal.
struct SmartVoiceInfo {
  bool IsInnerCut = false;
  bool IsLoop = false;
  uint8_t Dir = 0;  // folder
  uint8_t MusicIndex = 0;  // track
  bool IsSendVoice = false;  // read by the callers only
};

// One hasten-clock reminder. The last three fields are the resender's bookkeeping and
// are not sent.
struct HastenClock {
  std::string WorkerShowID;  // the worker's job number
  uint8_t RemainMinite = 0;  // minutes left
  uint8_t SoundType = 0;
  uint8_t Address = 0;  // terminal
  int64_t Pos = 0;      // the reminder's slot, echoed in the terminal's acknowledgement
  int64_t ErrorCount = 0;
  int64_t LastSendTime = 0;
  bool IsFree = false;
};

}  // namespace vdr::send
