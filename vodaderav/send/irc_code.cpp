// Infra-red remote commands.
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/protocol/commands.h"

namespace vdr::send {

namespace cmd = protocol::cmd;

// Shares its command byte and the 0x02 after the length with SendSettingCode; the fourth byte,
// 0x01 or 0x02, tells them apart.
void UsbCanSend::SendTIRCEnable(bool pvEnable) {
  SendSingle({cmd::kIrcCode, 0x05, 0x02, 0x01, static_cast<uint8_t>(pvEnable ? 1 : 0)});
}

// Code 300 travels as 01 2C, high byte first; 70000 would travel as 4464.
void UsbCanSend::SendSettingCode(int64_t pvCode) {
  if (!Mode) return;
  qellog::Infof("发送遥控型号设置[%d] 遥控代码[%d]", Mode->Address, pvCode);
  const auto code = static_cast<uint16_t>(pvCode);  // the terminal takes the low 16 bits
  SendSingle({cmd::kIrcCode, 0x06, 0x02, 0x02, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)});
}

}  // namespace vdr::send
