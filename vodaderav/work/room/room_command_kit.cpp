/*
 * Builds the answers and small look-ups that the room command steps share. Each answer comes back
 * as a message, which the calling step puts into its own reply. OperationWithCard joins the two:
 * it either hands over the operation or fills the caller's reply with ExpiredAnswer, so a step can
 * return at once when it gets no value.
 */
#include "vodaderav/work/room/room_command_kit.h"

#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::work {

send::SynBatchMessage ExpiredAnswer(uint8_t address) {
  return operateExceptMsg(address, {"操作信息已过期!", "请重新刷卡"});
}

std::optional<SmartOperate> OperationWithCard(uint8_t address, std::optional<send::SynBatchMessage>& reply) {
  auto operate = getOperate(address);
  if (operate && operate->Card) return operate;
  reply = ExpiredAnswer(address);
  return std::nullopt;
}

send::SynBatchMessage NoBillAnswer(uint8_t address) {
  return operateExceptMsg(address, {"操作异常，请检查。", "接待信息为空"});
}

send::SynBatchMessage ErrorBox(uint8_t address, const std::vector<std::string>& rows, uint8_t seconds) {
  return Box(address, kPromptWarning, rows, {}, seconds);
}

// Empty pieces are kept, so there is one row more than there are bars: "a||b" gives "a", "" and
// "b", and an empty text gives one empty row.
std::vector<std::string> SplitRows(const std::string& text) {
  std::vector<std::string> rows;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    rows.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return rows;
    start = bar + 1;
  }
}

const Worker& HolderOf(const SmartOperate& operate) {
  // Static because a reference is returned: the empty record has to outlive the call.
  static const NoDestroy<Worker> none;
  return operate.Card && operate.Card->Worker ? *operate.Card->Worker : *none;
}

int HolderCardType(const SmartOperate& operate) { return operate.Card ? operate.Card->CardType : 0; }

void ForgetBooking(SmartOperate& operate) {
  operate.DelBusiness(kValueWorkerState);
  operate.DelBusiness(kValueRecNameClock);
}

}  // namespace vdr::work
