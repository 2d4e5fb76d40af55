// What a terminal would make of the messages the service sends it: the reminder box with
// its rows and keys, voices, screen jumps, number-entry boxes, the card menu, and the other
// dialogs, list screens, lamp and door commands (Describe), decoded
// from the reassembled bytes (texts GBK → UTF-8), for tests and the command-line printer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/gatewaysim/gatewaysim.h"

namespace vdr::gatewaysim {

// Reminder box, command 0x31: prompt code, seconds shown, four rows, two keys.
struct Box {
  int prompt = 0;
  int seconds = 0;
  std::vector<std::string> rows;                   // always four, "" for an empty row
  std::vector<std::pair<std::string, int>> keys;   // always two: caption, value sent
  // The rows up to the last non-empty one.
  std::vector<std::string> Shown() const;
  // The value of the key with that caption; nullopt when no key has it.
  std::optional<int> Key(const std::string& caption) const;
};

// The box a message holds; nullopt for any other message or one that does not decode
// (the success acknowledgement 31 03 00 is no box).
std::optional<Box> DecodeBox(const Bytes& message);

// The message's length as its header gives it (byte 1, or bytes 1-2 below 0x20), bounded by
// what arrived.
size_t MessageLength(const Bytes& message);

// One line for a person reading the bus: "box 1 10s [row|row] 菜单=41 确认=0", "voice 19" or
// "voice 7 [8001|001|60]" (the voice template and its parameters; "voice clips 3B 3F" when none fits),
// "screen 11", "number box 4", "success", "menu 02", "select 1 10s 标题 [足浴|按摩]",
// "workers [8001 8002]", "room states [空闲 使用中]", "table [a|b|c|d|e] [...]",
// "text 10,20 size 2 colour 3 欢迎", "qr 1 …", "lamp 已开房", "lamp colours 使用 #F80000 #000000",
// "door beep 3x", "door reader on", "door open", "queue […]", "free workers […]",
// "wristbands [1:001 09:05]", "clock page men 1 …", "consumption [type 2 goods 1.1 x1 money 300
// band 001]", "teas [goods 2.1 x2 ordered 09:05 delivered 09:20]", "bringing teas […]",
// "bookings [12 张三 client - 09:30 worker 8002 phone 138…5678]", "clock rows [#0 type 2 item 1
// band 001 worker 8001 queue 0 45m state 1 x1]"; else (or when cut short) the hexadecimal bytes.
std::string Describe(const Bytes& message);

}  // namespace vdr::gatewaysim
