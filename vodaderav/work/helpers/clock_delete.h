// Who may delete the item of a staff clock row: the one decision the room and the
// restaurant terminals share. Each renders a refusal as its own warning box.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vodaderav/business/receive_dto.h"
#include "vodaderav/work/rules/smart_operate.h"

namespace vdr::work {

// An add-on item (potions and the like): its goods are in the base data under one of the
// comma-separated categories of the shop's DefaultConsumeSpiceType.
bool IsAddOnItem(const std::string& goodsID);

// The refusal rows when `holder` (card kind `cardType`) may not delete the row's item,
// nothing when the delete may go ahead:
//   - a technician deletes only his own add-on items, and only with IsAllowDeleteConsumeSpice;
//   - anyone else deletes an add-on item, or an item neither ended nor started; a started
//     one only within AllowDeleteStartGoodsMinute whole minutes of its start (0, or a start
//     that does not read, refuses every started item) and with permission digit 2;
//     `smallItemFree`: a small-item worker needs no permission digit.
// Every refusal but the over-limit one is the reason and "请到【前台/钟房】处理！"; over the
// limit: "项目已经起钟%d分钟", "已超出%d分钟限制" and the desk row.
std::optional<std::vector<std::string>> ClockDeleteRefusal(const business::WorkerClockState& row, const Worker& holder,
                                                           int cardType, bool smallItemFree);

}  // namespace vdr::work
