/*
 * Turns a failed sender lookup into a refusal already written to the reply, so that callers simply
 * stop on nullopt, and screens the address of a setting before it is stored.
 */
#include "vodaderav/routers/terminal.h"

#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/data/can_smart.h"

namespace vdr::routers {
namespace {

std::optional<send::UsbCanSend> Checked(app::Gin& g, Result<send::UsbCanSend> sender) {
  if (!sender.ok()) {
    g.Refused(sender.ErrorText());
    return std::nullopt;
  }
  return std::move(sender.value());
}

}  // namespace

std::optional<send::UsbCanSend> SenderFor(app::Gin& g, uint8_t address) {
  return Checked(g, send::InitUsnSendChecked(address));
}

std::optional<send::UsbCanSend> SenderFor(app::Gin& g, uint8_t address, int64_t dev_index, int64_t can_index) {
  return Checked(g, send::InitUsnSendChecked(address, dev_index, can_index));
}

bool SettingTargetRegistered(app::Gin& g, int64_t address) {
  // The registry is keyed by the decimal text: 12 needs an entry "12", while 0 or 300 passes
  // without a lookup.
  if (address < 1 || address > 255 || data::CanSmartMap.Load(std::to_string(address))) return true;
  g.Refused(gofmt::Sprintf("星澜台 地址%d 的设备未注册 ", address));
  return false;
}

}  // namespace vdr::routers
