// Wireless call-bell receiver, door and door-card reader commands (one frame each; all of
// the door family is here).
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/protocol/commands.h"

namespace vdr::send {

namespace cmd = protocol::cmd;

void UsbCanSend::ClearRCCallSetting() {
  if (!Mode) return;
  SendSingle({cmd::kRcCallClear, 0x06, 0xFF, 0xFE, 0xAA, 0x55});
  qellog::Infof("清除设备[%d]已经绑定的所有无线呼叫铃", Mode->Address);
}

void UsbCanSend::SettingDeviceAddr(const std::array<uint8_t, 3>& addr, uint8_t loc) {
  if (!Mode) return;
  SendSingle({cmd::kRcCall, 0x06, addr[0], addr[1], addr[2], loc});
  qellog::Infof("发送绑定: 设备[%d] - 铃地址%v - 位置[%d]", Mode->Address, addr, loc);
}

void UsbCanSend::EnableAddrImportMode() { SendSingle({cmd::kRcCallMessage, 0x06, 0xFF, 0xFE, 0xAA, 0x55}); }

void UsbCanSend::SetDoorState(uint8_t pvState) { SendSingle({cmd::kDoor, 0x04, cmd::kDoorState, pvState}); }

// The length byte says 4 although the beep count sits in byte 4; terminals read it there.
void UsbCanSend::SetDoorSound(uint8_t pvInterval, uint8_t pvTimes) {
  SendSingle({cmd::kDoor, 0x04, cmd::kDoorSound, pvInterval, pvTimes});
}

void UsbCanSend::SendDoorCardEnable(bool pvEnable) {
  SendSingle({cmd::kDoor, 0x04, cmd::kDoorCardEnable, static_cast<uint8_t>(pvEnable ? 1 : 0)});
}

void UsbCanSend::SetDoorCardSwitch(uint8_t pvSwitchIndex, bool pvGet) {
  if (!Mode) return;
  qellog::Infof("设备:%d 开关索引：%d %s", Mode->Address, pvSwitchIndex,
                pvGet ? "设为刷卡灯开关位" : "恢复为正常开关位");
  SendSingle({cmd::kDoor, 0x05, cmd::kDoorCardSwitch, pvSwitchIndex, static_cast<uint8_t>(pvGet ? 1 : 0)});
}

}  // namespace vdr::send
