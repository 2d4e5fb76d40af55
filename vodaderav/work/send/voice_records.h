// Voice prompts as the composite reply and the smart tasks carry them.
#pragma once

#include <cstdint>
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

}  // namespace vdr::send
