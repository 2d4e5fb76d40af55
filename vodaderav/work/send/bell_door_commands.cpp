// Wireless call-bell receiver and door-card reader commands (one frame each).
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/work/send/usb_can_send.h"

namespace vdr::send {

// The log line reads Mode->Address, so a null Mode returns before anything is sent. In each frame
// of these commands the second byte equals the number of bytes listed, here 6, and must change
// with them.
void UsbCanSend::ClearRCCallSetting() {
  if (!Mode) return;
  SendSingle({0x8F, 0x06, 0xFF, 0xFE, 0xAA, 0x55});
  qellog::Info(gofmt::Sprintf("清除设备[%d]已经绑定的所有无线呼叫铃", Mode->Address));
}

void UsbCanSend::SettingDeviceAddr(const std::array<uint8_t, 3>& addr, uint8_t loc) {
  if (!Mode) return;
  SendSingle({0x8D, 0x06, addr[0], addr[1], addr[2], loc});
  qellog::Info(gofmt::Sprintf("发送绑定: 设备[%d] - 铃地址%v - 位置[%d]", Mode->Address, addr, loc));
}

// Same bytes as ClearRCCallSetting except the first, 0x8E instead of 0x8F.
void UsbCanSend::EnableAddrImportMode() { SendSingle({0x8E, 0x06, 0xFF, 0xFE, 0xAA, 0x55}); }

void UsbCanSend::SendDoorCardEnable(bool pvEnable) {
  SendSingle({0x94, 0x04, 0x03, static_cast<uint8_t>(pvEnable ? 1 : 0)});
}

// The log line comes before the send, so it does not show that the frame went out.
void UsbCanSend::SetDoorCardSwitch(uint8_t pvSwitchIndex, bool pvGet) {
  if (!Mode) return;
  qellog::Info(gofmt::Sprintf("设备:%d 开关索引：%d %s", Mode->Address, pvSwitchIndex,
                              pvGet ? "设为刷卡灯开关位" : "恢复为正常开关位"));
  // Shares 0x94 with SendDoorCardEnable; the third byte, 0x05 against 0x03, tells them apart.
  SendSingle({0x94, 0x05, 0x05, pvSwitchIndex, static_cast<uint8_t>(pvGet ? 1 : 0)});
}

}  // namespace vdr::send
