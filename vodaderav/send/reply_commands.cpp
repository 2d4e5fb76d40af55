// The voice, console, room-lamp and door commands that composite replies and smart tasks
// send.
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/protocol/commands.h"

namespace vdr::send {

namespace cmd = protocol::cmd;
namespace {

struct LampState {
  uint8_t code;
  const char* name;
};

// States 1 to 4 keep their number and 5 to 7 are shifted by 3, so 6 gives 9. An unknown state
// gives 0, which ControlRoomLamp still sends.
LampState RoomLampCode(int64_t room_state) {
  switch (room_state) {
    case 1: return {1, "空闲"};
    case 2: return {2, "使用"};
    case 3: return {3, "清扫"};
    case 4: return {4, "呼叫"};
    case 5: return {8, "占用"};
    case 6: return {9, "已开房"};
    case 7: return {10, "待结账"};
    default: return {0, "无效"};
  }
}

}  // namespace

// The zero after the command holds the place of the one-byte length; the voice's bytes follow it
// unchanged.
void UsbCanSend::SoundToDevice(const Voice& voice) {
  if (!Mode || !voice.Available) return;
  MessageBuilder m;
  m.Byte(cmd::kSound).Byte(0).Raw(voice.Frames);
  SendShort(m);
}

// IsInnerCut selects the stop command, which has no loop flag and is therefore 4 bytes long
// instead of 5.
void UsbCanSend::SendExternalVoiceToDevice(const SmartVoiceInfo& info) {
  if (!Mode) return;
  qellog::Infof("[设备:%d] 发送设备外部音乐播放 索引:%d  dir:%d", Mode->Address, info.MusicIndex, info.Dir);
  if (info.IsInnerCut) {
    SendSingle({cmd::kExternalMusicStop, 0x04, info.Dir, info.MusicIndex});
  } else {
    SendSingle({cmd::kExternalMusicPlay, 0x05, info.Dir, static_cast<uint8_t>(info.IsLoop ? 1 : 0), info.MusicIndex});
  }
}

void UsbCanSend::ControlRoomLamp(int64_t room_state) {
  if (!Mode) return;
  LampState s = RoomLampCode(room_state);
  SendSingle({cmd::kRoomLamp, 0x04, s.code, 0xFE});
  qellog::Infof("发送房态灯控制命令  设备:%d  设置状态 %s", Mode->Address, s.name);
}

// The read request has to follow the switch; sent first, it would ask for the mode in force before
// the change.
void UsbCanSend::CenterConsoleModeSwitch(uint8_t scene) {
  if (!Mode) return;
  SendSingle({cmd::kConsoleModeSwitch, 0x04, scene, 0xFE});
  CenterConsoleReadCurModeIndex();
  qellog::Infof("发送中控模式切换  设备:%d 切换情景 %d", Mode->Address, scene);
}

// The payload is the same FE FF as in CenterConsoleRead, so the command byte alone separates the
// two requests.
void UsbCanSend::CenterConsoleReadCurModeIndex() { SendSingle({cmd::kConsoleModeIndex, 0x04, 0xFE, 0xFF}); }

void UsbCanSend::CenterConsoleSingle(uint8_t switch_no, uint8_t state) {
  if (!Mode) return;
  SendSingle({cmd::kConsoleSingle, 0x04, switch_no, state});
  qellog::Infof("发送中控单开关控制 设备:%d 开关编号:%d  值:%d", Mode->Address, switch_no, state);
}

void UsbCanSend::CenterConsoleRead() {
  if (!Mode) return;
  SendSingle({cmd::kConsoleRead, 0x04, 0xFE, 0xFF});
  qellog::Infof("发送读中控状态  设备:%d", Mode->Address);
}

}  // namespace vdr::send
