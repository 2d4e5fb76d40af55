// What the room terminal's command steps (dispatch, booking, clocks, rows, rooms,
// reservations) share: their standard answers, the acting card holder and the payload.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vodaderav/events/records.h"
#include "vodaderav/send/batch_records.h"
#include "vodaderav/work/rules/smart_operate.h"

namespace vdr::work {

// The answer when the terminal has no operation (or it holds no card): the broken-step box
// "操作信息已过期!", "请重新刷卡".
send::SynBatchMessage ExpiredAnswer(uint8_t address);
// The terminal's operation when it holds a card; otherwise none, and `reply` becomes the
// expired answer.
std::optional<SmartOperate> OperationWithCard(uint8_t address, std::optional<send::SynBatchMessage>& reply);
// The answer when the operation holds no bill: "操作异常，请检查。", "接待信息为空".
send::SynBatchMessage NoBillAnswer(uint8_t address);
// A warning box without keys ("确认" sends 0), shown `seconds`.
send::SynBatchMessage ErrorBox(uint8_t address, const std::vector<std::string>& rows, uint8_t seconds = 10);
// The cloud's failure text split at "|" into rows.
std::vector<std::string> SplitRows(const std::string& text);

// The staff member whose card opened the operation; an empty record for a card without one.
const Worker& HolderOf(const SmartOperate& operate);
int HolderCardType(const SmartOperate& operate);

// A new booking never carries what an earlier one left behind: drops the stored technician
// state and booking command.
void ForgetBooking(SmartOperate& operate);

// The first / last element of a command's payload when it is a T.
template <class T>
std::optional<T> FirstOf(const std::shared_ptr<const events::CommandList>& value) {
  if (!value || value->empty()) return std::nullopt;
  if (auto* v = std::get_if<T>(&value->front())) return *v;
  return std::nullopt;
}
template <class T>
std::optional<T> LastOf(const std::shared_ptr<const events::CommandList>& value) {
  if (!value || value->empty()) return std::nullopt;
  if (auto* v = std::get_if<T>(&value->back())) return *v;
  return std::nullopt;
}

}  // namespace vdr::work
