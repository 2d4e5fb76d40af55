// Bluetooth speaker module commands.
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/strconv/strconv.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/protocol/commands.h"

namespace vdr::send {

namespace cmd = protocol::cmd;
namespace {

// Empty parts are kept, so n colons give n + 1 parts: "a::b" gives three and an empty text gives
// one. The parts are views into the argument, whose text must outlive them.
std::vector<std::string_view> SplitColon(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find(':', start);
    if (end == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

// One unreadable part rejects the whole address, so a partly filled array is never returned.
std::optional<std::array<uint8_t, 6>> ParseSpeakerMac(std::string_view mac) {
  const auto parts = SplitColon(mac);
  if (parts.size() != 6) return std::nullopt;
  std::array<uint8_t, 6> out{};
  for (std::size_t i = 0; i < 6; ++i) {
    // Reading 64 bits wide lets a part of more than two digits through: "1AB" reads as 0x1AB and
    // is stored as 0xAB.
    const auto v = strconv::ParseUint(parts[i], 16, 64);
    if (!v.ok()) return std::nullopt;
    out[i] = static_cast<uint8_t>(v.value);  // the low byte counts
  }
  return out;
}

// The text is used for the log line of SendBluetoothModuleVoiceCtl. Song number and volume are
// printed as given, without a range check, and codes 10 and 11 ignore Value.
std::string VoiceCtlText(const BluetoothModuleVoiceCtl& bmc) {
  switch (bmc.Cmd) {
    case 1: return bmc.Value != 0 ? "播放" : "暂定";
    case 2:
      if (bmc.Value == 0) return "上一曲";
      if (bmc.Value == 1) return "下一曲";
      return "";
    case 3: return gofmt::Sprintf("播放第%d首歌", bmc.Value);
    case 4: return gofmt::Sprintf("音量大小设置为:%d阶 【有效阶 1-33】", bmc.Value);
    case 5:
      if (bmc.Value == 0) return "播放模式：单曲播放";
      if (bmc.Value == 1) return "播放模式：单曲循环";
      if (bmc.Value == 2) return "播放模式：列表循环";
      return "";
    case 10: return "音量加";
    case 11: return "音量减";
    default: return "";
  }
}

void UsbCanSend::SendBluetoothModuleEnable(bool pvEnable) {
  if (!Mode) return;
  qellog::Infof("发送设备:%d 蓝牙音箱使能开关：%v", Mode->Address, pvEnable);
  SendSingle({cmd::kBluetoothModule, 0x04, cmd::kBluetoothEnable, static_cast<uint8_t>(pvEnable ? 1 : 0)});
}

// A state of 1 goes out as 1 and any other value as 0, while the log shows the state as passed in.
void UsbCanSend::SendBluetoothModuleCtrlState(int64_t state) {
  if (!Mode) return;
  qellog::Infof("发送设备:%d 蓝牙音箱音乐信号源配置：%d", Mode->Address, state);
  SendSingle({cmd::kBluetoothModule, 0x04, cmd::kBluetoothCtrlState, static_cast<uint8_t>(state == 1 ? 1 : 0)});
}

void UsbCanSend::SendBluetoothModuleConnWithMac(std::string_view macStr) {
  if (!Mode) return;
  qellog::Infof("发送设备:%d 蓝牙音箱配对 音箱MAC地址：%s", Mode->Address, macStr);
  // The count is tested apart from the parsing so that a wrong number of parts gets its own error
  // line.
  if (SplitColon(macStr).size() != 6) {
    qellog::Errorf("错误的音箱MAC地址：%s", macStr);
    return;
  }
  const auto mac = ParseSpeakerMac(macStr);
  if (!mac) return;
  // Three leading bytes and six address bytes make the 9 stated in the length byte. That is one
  // more than a frame holds, so there is a second frame to log below.
  MessageBuilder m;
  m.Byte(cmd::kBluetoothModule).Byte(0x09).Byte(cmd::kBluetoothConnMac).Raw(*mac);
  auto msg = m.Finish();
  // Both frames as one item, so no other message comes between them on the channel.
  qellog::Infof("发送设备:%d MAC配对 第一帧 %s", Mode->Address, framesHexShow(msg.frames[0]));
  // The frames are not moved here, because the second one is still read for the log afterwards.
  framesSend1(*Mode, msg.frames, msg.total);
  qellog::Infof("发送设备:%d MAC配对 第二帧 %s", Mode->Address, framesHexShow(msg.frames[1]));
}

void UsbCanSend::SendBluetoothModuleVoiceCtl(const BluetoothModuleVoiceCtl& bmc) {
  if (!Mode) return;
  qellog::Infof("设备:%d 音箱播放控制：%s", Mode->Address, VoiceCtlText(bmc));
  // The code is cut to its low byte, but the log text is chosen from the full value. Code 4 with
  // value 20 fills the bytes after the command with 04 04 14 in hexadecimal. An unknown pair is
  // still sent, with an empty text in the log.
  const TransmitData f{cmd::kBluetoothModule, 0x04, static_cast<uint8_t>(bmc.Cmd), bmc.Value, 0, 0, 0, 0};
  SendSingle(f);
  qellog::Infof("设备:%d 音箱播放控制 第1帧 %s", Mode->Address, framesHexShow(f));
}

}  // namespace vdr::send
