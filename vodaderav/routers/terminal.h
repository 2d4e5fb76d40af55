// The sender of a route that names one terminal (or 0, all terminals): the registry's
// lookup, with the refusal written in its text ("星澜台 地址%s 的设备未注册 ", the channel
// texts) when the address leads to no usable channel, so that a command that would go
// nowhere is never answered success and nothing reaches the bus.
#pragma once

#include <cstdint>
#include <optional>

#include "vodaderav/app/app.h"
#include "vodaderav/send/usb_can_send.h"

namespace vdr::routers {

// The sender for `address` (0: every usable channel); nullopt with the refusal written.
std::optional<send::UsbCanSend> SenderFor(app::Gin& g, uint8_t address);
// The sender for one channel (device index, channel index) carrying `address`; a negative
// device index looks the address up as above.
std::optional<send::UsbCanSend> SenderFor(app::Gin& g, uint8_t address, int64_t dev_index, int64_t can_index);

// Whether a setting for `address` may be stored: an address of a terminal (1 to 255) that
// is not registered is refused (the refusal "星澜台 地址%d 的设备未注册 " written), so that a
// later whole-shop push does not try it. Other addresses are left to the setting's own rules.
bool SettingTargetRegistered(app::Gin& g, int64_t address);

// Runs `send` on the sender for `address`; false (the refusal written) when there is none.
template <class F>
bool SendTo(app::Gin& g, uint8_t address, F send) {
  auto sender = SenderFor(g, address);
  if (!sender) return false;
  send(*sender);
  return true;
}

// SendTo, then the success reply with `data`.
template <class F>
void SendAndAnswer(app::Gin& g, uint8_t address, const jsonx::OJson& data, F send) {
  if (SendTo(g, address, send)) g.Success(data);
}

}  // namespace vdr::routers
