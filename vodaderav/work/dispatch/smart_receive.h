// The four entry points of terminal events and what WorkContext does around a rule.
//
// The inbound decoding calls the entry points in the general task pool while it holds the
// key lock of the sending terminal, and only after the communication gate let the message
// through. Each entry point:
//   1. looks the terminal up in the registry; not found: Error "地址: %s  未在系统中注册"
//      (decimal address), nothing sent;
//   2. ReceiveReminderBoxValue only: reads the context (getOperate); none: sends at once the
//      expired box (operateExceptMsg with "操作信息已过期!", "请重新刷卡") and stops,
//      whatever the kind;
//   3. makes the rule of the terminal's kind (smart_work.h); no rule: Error
//      "设备类型: %d 设置错误" (the kind), nothing sent;
//   4. hands the event to the rule through WorkContext, which sends the rule's reply with
//      send::TransmitBatchMessage (an empty reply sends nothing).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vodaderav/work/rules/smart_work.h"

namespace vdr::work {

// Card swiped (protocol::cmd::kCard); aCardId the card number as ten hexadecimal digits.
void ReceiveCardID(uint8_t address, const std::string& aCardId);
// Dialog key (protocol::cmd::kReminderBoxAnswer).
void ReceiveReminderBoxValue(uint8_t address, int pvKeyValue);
// Screen code (protocol::cmd::kSurfaceCode, kSurfaceCode2).
void ReceiveSurfaceCode(uint8_t address, int pvKeyValue);
// Business commands (protocol::cmd::kOrderTea to kNameClockPlain, kDestineWorker, kCustomMenuRequest,
// kChangeGoods, kChangeRoom, kWorkerClockDetail to kBringTea, kMainMenu, kSelectBoxChoice,
// kNumberBoxInput, kSyncBaseDataRequest).
void ReceiveCmd(const InboundCommand& receiveCommand);

// The command of a terminal's data request.
inline constexpr uint8_t kCmdRequestData = 151;

// One event's wrapper around its rule.
class WorkContext {
 public:
  explicit WorkContext(std::unique_ptr<SmartSuper> smart) : Smart(std::move(smart)) {}

  std::unique_ptr<SmartSuper> Smart;

  // The rule's ReadCard; its reply is sent.
  void ReadCard(uint8_t address, const std::string& cardId);
  // 151 → RequestSmartData (no rule, any kind); any other command → the rule, reply sent.
  void ReceiveCommand(const InboundCommand& receiveCommand);
  // Before any rule, each ending with the commit-success box sent directly:
  //   127, 255 cleanOperate (key 255 stored, business values and bill kept);
  //   126 removeOperate, then screen 0, then the box;
  //   254 setOperateMain (key 5 stored).
  // Any other key → the rule with the context; its reply is sent.
  void ReceiveReminderBox(uint8_t address, int keyValue, SmartOperate& operate);
  // 10 and 11 without the rule: with a room, DisplayRoomStateAndCheckControl(address, room);
  // then, with a context whose key value is neither 28 nor 5, the context is removed and the
  // terminal sent to screen 0. Other codes reach the rule only with a context; reply sent.
  void ReceiveSurfaceCode(data::Smart smart, int code, std::optional<SmartOperate> operate);
};

}  // namespace vdr::work
