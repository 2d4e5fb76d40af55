/*
 * Turns wristband lookups, bill reads and box input into results a flow can branch on: a refusal
 * box, an optional bill or plain text. The helpers keep no state and don't call one another, so
 * each flow picks its own order.
 */
#include "vodaderav/work/wristband/wristband_steps.h"

#include <variant>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/service/hand_brand.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/business/operating.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_boxes.h"

namespace vdr::work {

Reply HandBrandActivationRefusal(uint8_t address, const std::string& handBrandID) {
  const service::HandBrandService desk{business::ShopClient()};
  auto activated = desk.CheckHandBrandActivated(handBrandID);
  // The facade gives a value or an error, never both: a faulty value is its own refusal.
  if (activated.ok() && *activated < 0) return Box(address, kPromptWarning, {"手牌数据错误！重启服务尝试"});
  if (!activated.ok()) return Box(address, kPromptWarning, {activated.ErrorText()});
  // The error test above must come first, since an error leaves no value to dereference. A value
  // of 1 passes all three tests and gives no refusal.
  if (*activated == 0) return Box(address, kPromptWarning, {"手牌未激活, 请先发牌"});
  return std::nullopt;
}

std::optional<business::ReceiveDTO> ReadOpenedReceive(const std::string& receiveID) {
  auto fresh = business::ReceiveBusiness{}.GetReceive(receiveID, "ReceiveId");
  if (fresh.ok() && !fresh->empty()) return fresh->front();
  // An empty error text in this line means the read worked but matched no bill.
  qellog::Errorf("获取: 接待单 %s 发生错误：%s", receiveID, fresh.ok() ? "" : fresh.ErrorText());
  return std::nullopt;
}

std::string TypedText(const std::shared_ptr<const events::CommandList>& value) {
  if (!value || value->empty()) return "";
  // A first value of another type yields a null pointer here, not an exception, so it counts as
  // nothing typed.
  if (auto* text = std::get_if<std::string>(&value->front())) return *text;
  return "";
}


}  // namespace vdr::work
