#include "vodaderav/routers/terminal.h"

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

}  // namespace vdr::routers
