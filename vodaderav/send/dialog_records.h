// Records of the dialog commands: reminder box and selection box.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vdr::send {

// Reminder box, command 0x31: up to four text rows and two keys.
struct TReminderBox {
  uint8_t PromptCode = 0;
  uint8_t ShowTime = 0;  // seconds
  std::string FirstRow;
  std::string SecondRow;
  std::string ThirdRow;
  std::string FourRow;
  std::string Firstkey;
  uint8_t FirstKeyValue = 0;
  std::string Secondkey;
  uint8_t SecondKeyValue = 0;
};

// Selection box, command 0x5D: a title and up to ten choices (an empty text is no choice).
struct TReminderSelectBox {
  uint8_t PromptCode = 0;
  uint8_t ShowTime = 0;
  std::string Title;
  std::array<std::string, 10> SelectContent;
};

}  // namespace vdr::send
