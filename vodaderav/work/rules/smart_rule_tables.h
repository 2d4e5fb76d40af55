// The event tables of the seven rules: for each rule and each of its four events, which
// step answers which card, command code, dialog key or screen code. The tables are data
// (code → named step); a rule's operation looks its code up and runs the step, which
// leaves the reply in the rule's SynBatchMessage. A code without an entry gets the rule's
// default (for commands: the rule's Error line or nothing; otherwise nothing).
//
// The tables live in the four files of the rule operations (dispatch/smart_receive_read_card.cpp,
// _command.cpp, _reminder_box.cpp, _surface_code.cpp). Each entry carries the name of the
// step it runs, so a test can check every cell by name and swap a step for a recorder.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "vodaderav/work/rules/smart_work.h"

namespace vdr::work {

template <class Fn>
struct RuleStep {
  std::string Name;  // the step it runs, e.g. "recInquirer"
  Fn Run;
};
template <class Fn>
using RuleTable = std::map<int, RuleStep<Fn>>;

// What a card read found: a staff card (Worker), a wristband (HandBrand) or neither.
inline constexpr int kFoundStaff = 1;
inline constexpr int kFoundHandBrand = 2;
inline constexpr int kFoundNone = 3;
struct CardFound {
  std::string CardId;
  std::shared_ptr<Worker> Staff;
  std::shared_ptr<HandBrand> Band;
};

// Card reads, by what was found (kFound…).
template <class R>
using CardTable = RuleTable<std::function<void(R&, const CardFound&)>>;
// Business commands, by command code.
template <class R>
using CommandTable = RuleTable<std::function<void(R&, const InboundCommand&)>>;
// Dialog keys (after the dispatch's own), by key; the room rule's by the context's card type.
template <class R>
using BoxTable = RuleTable<std::function<void(R&, uint8_t address, int key, SmartOperate&)>>;
// Screen codes (not 10 and 11), by code.
template <class R>
using ScreenTable = RuleTable<std::function<void(R&, int code, SmartOperate&)>>;

// The process-wide tables of rule R (built on first use, never destroyed). Tests may swap a
// step's Run and must put it back.
template <class R>
CardTable<R>& CardsOf();
template <class R>
CommandTable<R>& CommandsOf();
template <class R>
BoxTable<R>& BoxesOf();
template <class R>
ScreenTable<R>& ScreensOf();

// The room rule's number-box answer (command 108) by terminal kind: 12 binds a wristband,
// 10 takes a room number, any other kind (kAnyOtherKind) looks a technician up.
inline constexpr int kAnyOtherKind = -1;
CommandTable<LogeRule>& LogeNumberBoxByKind();

// Runs the entry of `key` with the arguments; false when the table has none.
template <class R, class Table, class... A>
bool RunStep(R& rule, const Table& table, int key, A&&... args) {
  auto it = table.find(key);
  if (it == table.end()) return false;
  it->second.Run(rule, std::forward<A>(args)...);
  return true;
}

// The box of a card that is neither a staff card nor a wristband:
// (2, "卡号【%s】没有注册，请检查", 10 s) with voice template 12.
send::SynBatchMessage UnregisteredCardBox(uint8_t address, const std::string& cardId);
inline constexpr int64_t kVoiceUnregistered = 12;

}  // namespace vdr::work
