/*
 * Carries a terminal event from address lookup to reply. Each entry point resolves the address to
 * a registered terminal, makes the rule for its kind and moves it into a temporary WorkContext
 * that lives for that one event. WorkContext settles some keys, screen codes and the data request
 * itself and sends whatever the rule returns for the rest. Dialog keys and screen codes also
 * depend on the context that getOperate finds for the address.
 */
#include "vodaderav/work/dispatch/smart_receive.h"

#include <charconv>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/events/peer_episode_log.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/device/smart_base_data.h"
#include "vodaderav/work/rules/smart_display.h"

namespace vdr::work {
namespace {

constexpr int kKeyWaitRoomState = 28;  // a step that keeps its context over screens 10 and 11

std::optional<data::Smart> Registered(uint8_t address) {
  // The lookup result is tested before Occurred is called, so only misses count towards an
  // episode.
  auto smart = data::GetSmartByAddress(address);
  // Written once an episode of the address: an unregistered terminal may send all day.
  if (!smart && events::PeerLog().Occurred(events::Repeat::kUnregistered, std::to_string(address)))
    qellog::Errorf("地址: %s  未在系统中注册", std::to_string(address));
  return smart;
}

// Null when the kind has no rule. Callers must stop then, because WorkContext dereferences its
// rule without a check.
std::unique_ptr<SmartSuper> RuleOf(const data::Smart& smart, uint8_t address) {
  auto rule = NewSmartRule(smart, address);
  if (!rule) qellog::Errorf("设备类型: %d 设置错误", smart.Type);
  return rule;
}

// Parsing stops at the first character that is not a digit, so "12a" gives 12. Text without a
// leading number, or with one too large, leaves 0.
int64_t AddressNumber(const std::string& text) {
  int64_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

}  // namespace

// --- entry points ------------------------------------------------------------------------------
void ReceiveCardID(uint8_t address, const std::string& aCardId) {
  auto smart = Registered(address);
  if (!smart) return;
  auto rule = RuleOf(*smart, address);
  if (!rule) return;
  WorkContext(std::move(rule)).ReadCard(address, aCardId);
}

void ReceiveReminderBoxValue(uint8_t address, int pvKeyValue) {
  auto smart = Registered(address);
  if (!smart) return;
  auto operate = getOperate(address);
  if (!operate) {
    sendReply(operateExceptMsg(address, {"操作信息已过期!", "请重新刷卡"}));
    return;
  }
  auto rule = RuleOf(*smart, address);
  if (!rule) return;
  WorkContext(std::move(rule)).ReceiveReminderBox(address, pvKeyValue, *operate);
}

void ReceiveSurfaceCode(uint8_t address, int pvKeyValue) {
  auto smart = Registered(address);
  if (!smart) return;
  auto rule = RuleOf(*smart, address);
  if (!rule) return;
  // A missing context is passed on here instead of ending the event, since codes 10 and 11 also
  // work without one.
  WorkContext(std::move(rule)).ReceiveSurfaceCode(*smart, pvKeyValue, getOperate(address));
}

void ReceiveCmd(const InboundCommand& receiveCommand) {
  auto smart = Registered(receiveCommand.Address);
  if (!smart) return;
  auto rule = RuleOf(*smart, receiveCommand.Address);
  if (!rule) return;
  WorkContext(std::move(rule)).ReceiveCommand(receiveCommand);
}

// --- WorkContext ---------------------------------------------------------------------------------
void WorkContext::ReadCard(uint8_t address, const std::string& cardId) { sendReply(Smart->ReadCard(address, cardId)); }

void WorkContext::ReceiveCommand(const InboundCommand& receiveCommand) {
  // Handled ahead of the rule, and no reply is sent from here.
  if (receiveCommand.Command == kCmdRequestData) {
    RequestSmartData(receiveCommand);
    return;
  }
  sendReply(Smart->ReceiveCommand(receiveCommand));
}

void WorkContext::ReceiveReminderBox(uint8_t address, int keyValue, SmartOperate& operate) {
  switch (keyValue) {
    case kKeyCancel:
    case kKeyCancel2:
      cleanOperate(operate);
      send::InitUsnSend(address).CommitSuccessBox();
      return;
    // The braces limit `sender` to this case; without them the later labels would jump past its
    // initialization, which does not compile.
    case kKeyEnd: {
      removeOperate(address);
      auto sender = send::InitUsnSend(address);
      sender.SendSufaceToDevice(0);
      sender.CommitSuccessBox();
      return;
    }
    case kKeyMainScreen:
      setOperateMain(operate);
      send::InitUsnSend(address).CommitSuccessBox();
      return;
    default:
      sendReply(Smart->ReceiveReminderBox(address, keyValue, operate));
  }
}

void WorkContext::ReceiveSurfaceCode(data::Smart smart, int code, std::optional<SmartOperate> operate) {
  if (code == 10 || code == 11) {
    const int64_t address = AddressNumber(smart.Address);
    if (!smart.RoomID.empty()) DisplayRoomStateAndCheckControl(address, smart.RoomID);
    // Runs even when the terminal has no room. A context with key 12 is dropped on code 10, while
    // one with key 28 stays for the next event.
    if (operate && operate->WorkKeyValue != kKeyWaitRoomState && operate->WorkKeyValue != kWorkKeyMain) {
      removeOperate(operate->Address);
      send::InitUsnSend(operate->Address).SendSufaceToDevice(0);
    }
    return;
  }
  // Without a context the code is ignored silently, whereas a dialog key gets the expired box.
  if (!operate) return;
  sendReply(Smart->ReceiveSurfaceCode(code, *operate));
}

}  // namespace vdr::work
