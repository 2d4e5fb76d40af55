// Dimming, console scenes, scene panel, room-lamp colours and the switch panel.
#include <chrono>
#include <optional>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/local/room_state_work.h"
#include "vodaderav/send/gbk.h"
#include "qellib/common/strconv/strconv.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/protocol/commands.h"

namespace vdr::send {

namespace cmd = protocol::cmd;
namespace {

// A GBK character takes one or two bytes, so eight characters need up to 16. The minimum below
// pads short names and does not limit long ones.
constexpr std::size_t kChannelNameChars = 8;
constexpr std::size_t kChannelNameMinBytes = 8;
// Four characters of two bytes each fill the eight bytes exactly.
constexpr std::size_t kSceneNameChars = 4;
constexpr std::size_t kSceneNameBytes = 8;
constexpr auto kPanelPause = std::chrono::milliseconds(50);

const char* const kOrdinals[] = {"第一帧", "第二帧", "第三帧"};

// Logs each frame of a built message with `what` ("配置情景模式: %d 的开关状态-第一帧 [%s]").
void LogFrames(const char* what, uint8_t index, const Frames& frames) {
  // Frames beyond the third have no ordinal and are not logged; the longest scene message here, 17
  // bytes, needs three. `what` becomes part of the format string, so it must not contain a percent
  // sign.
  for (std::size_t i = 0; i < frames.size() && i < std::size(kOrdinals); ++i) {
    qellog::Infof(std::string("配置情景模式: %d 的") + what + "-" + kOrdinals[i] + " [%s]", index,
                  framesHexShow(frames[i]));
  }
}

// A scene message: its length in byte 1, the heading line, each frame logged, one item.
void SendScene(const TransmitMode& mode, MessageBuilder& m, const std::string& heading, const char* what,
               uint8_t index) {
  // The callers leave byte 1 as zero because the length is known once the message is finished. It
  // is written before the logging, so the log shows the bytes as sent. Sending comes last because
  // it gives the frames away.
  auto msg = m.Finish();
  msg.frames[0][1] = static_cast<uint8_t>(msg.total);
  qellog::Info(heading);
  LogFrames(what, index, msg.frames);
  framesSend1(mode, std::move(msg.frames), msg.total);
}

// A colour component: one or two hexadecimal digits.
std::optional<uint8_t> HexByte(std::string_view s) {
  // The limit of 8 bits makes anything above FF fail instead of being cut to its low byte.
  const auto v = strconv::ParseUint(s, 16, 8);
  if (!v.ok()) return std::nullopt;
  return static_cast<uint8_t>(v.value);
}

// The bounds test comes first because substr throws when the start lies past the end. A part cut
// short still reads: a lone "F" counts as 0x0F.
uint8_t ColourPart(std::string_view text, std::size_t from, std::size_t len) {
  if (from >= text.size()) return 0;
  return HexByte(text.substr(from, len)).value_or(0);
}

// Console switches 41 to 48 become places 1 to 8, so 43 gives 3. Any other number gives 0.
uint8_t SwitchPanelPlace(int64_t console_switch) {
  return (console_switch >= 41 && console_switch <= 48) ? static_cast<uint8_t>(console_switch - 40) : 0;
}

}  // namespace

uint16_t ColorToRGB565(std::string_view rrggbb) {
  if (rrggbb.empty()) return 0;
  const unsigned r = ColourPart(rrggbb, 0, 2);
  const unsigned g = ColourPart(rrggbb, 2, 2);
  // Blue is the rest of the text; more than two digits do not read as a byte and count 0.
  const unsigned b = rrggbb.size() > 4 ? HexByte(rrggbb.substr(4)).value_or(0) : 0;
  // The three fields do not overlap, so adding them is the same as combining bits. "FF8040" gives
  // 31, 32 and 8 for red, green and blue, which makes 0xFC08.
  return static_cast<uint16_t>(((r >> 3) << 11) + ((g >> 2) << 5) + (b >> 3));
}

void UsbCanSend::SetBrightness(uint8_t channel, uint8_t level) {
  if (!Mode) return;
  SendSingle({cmd::kBrightness, 0x05, cmd::kBrightnessLevel, channel, level});
  qellog::Infof("[设备:%d] 设置四路调光亮度 [%d路] 亮度:%d", Mode->Address, channel, level);
}

void UsbCanSend::SetBrightName(uint8_t channel, std::string_view name) {
  if (!Mode) return;
  Bytes gbk = GbkChars(name, kChannelNameChars);
  // A short name is filled with zero bytes: "A" goes out as one byte and seven zeros. The test
  // keeps resize from cutting a longer name, possibly in the middle of a character.
  if (gbk.size() < kChannelNameMinBytes) gbk.resize(kChannelNameMinBytes, 0);
  MessageBuilder m;
  m.Byte(cmd::kBrightness).Byte(0).Byte(cmd::kBrightnessName).Byte(channel).Raw(gbk);
  SendShort(m);
  qellog::Infof("[设备:%d] 设置四路调光 [%d路]的名称为:%s", Mode->Address, channel, name);
}

void UsbCanSend::SetBrightnessGradient(const BrightGradientSet& g) {
  if (!Mode) return;
  // A single channel fits one frame, and Type itself is sent as its third byte. The form for all
  // four channels has 0 in that place, followed by the four levels and then the four times in the
  // same channel order.
  if (g.Type != 0) {
    SendSingle({cmd::kBrightnessGradient, 0x06, g.Type, g.Way, g.BRight, g.Time});
    qellog::Infof("[设备:%d] 设置单路调光亮度 [%d路] 亮度:%d", Mode->Address, g.Way, g.BRight);
    return;
  }
  MessageBuilder m;
  m.Byte(cmd::kBrightnessGradient).Byte(0).Byte(0x00).Byte(g.BRightOne).Byte(g.BRightTwo).Byte(g.BRightThree).Byte(g.BRightFour);
  m.Byte(g.TimeOne).Byte(g.TimeTwo).Byte(g.TimeThree).Byte(g.TimeFour);
  SendShort(m);
  qellog::Infof("[设备:%d] 设置四路渐变调光亮度 亮度1:%d 亮度2:%d 亮度3:%d 亮度4:%d", Mode->Address,
                g.BRightOne, g.BRightTwo, g.BRightThree, g.BRightFour);
}

void UsbCanSend::CenterConsoleStateModelSet(const CenterConsoleModelSet& s) {
  if (!Mode) return;
  MessageBuilder m;
  // The byte order differs from the field order of the record: channel 1 and the temperature come
  // before channels 2 to 4, and the fourth switch byte follows those. With the gradient values the
  // message has 17 bytes.
  m.Byte(cmd::kConsoleSceneState).Byte(0).Byte(s.Index).Byte(s.OneByte).Byte(s.TwoByte).Byte(s.ThreeByte).Byte(s.BRight).Byte(s.Degrees);
  m.Byte(s.BRightTwo).Byte(s.BRightThree).Byte(s.BRightFour).Byte(s.FourByte).Byte(0x00);
  m.Byte(s.GradientLight).Byte(s.GradientLightTwo).Byte(s.GradientLightThree).Byte(s.GradientLightFour);
  SendScene(*Mode, m, gofmt::Sprintf("[设备:%d] 配置中控[情景模式:%d] 开关状态", Mode->Address, s.Index), "开关状态",
            s.Index);
}

void UsbCanSend::CenterConsoleEnableModelSet(const CenterConsoleModelSet& s) {
  if (!Mode) return;
  MessageBuilder m;
  // The first 13 bytes follow the layout of the state message. The two zeros sit where that one
  // has channel 1 and the temperature, for which the record has no enable field.
  m.Byte(cmd::kConsoleSceneEnable).Byte(0).Byte(s.Index).Byte(s.OneByte).Byte(s.TwoByte).Byte(s.ThreeByte).Byte(0x00).Byte(0x00);
  m.Byte(s.BrightTwoEnable).Byte(s.BrightThreeEnable).Byte(s.BrightFourEnable).Byte(s.FourByte).Byte(0x00);
  SendScene(*Mode, m, gofmt::Sprintf("[设备:%d] 配置中控[情景模式:%d] 开关使能", Mode->Address, s.Index), "开关使能",
            s.Index);
}

void UsbCanSend::CenterConsoleNameSet(const CenterConsoleModelSet& s) {
  if (!Mode) return;
  MessageBuilder m;
  // The name sent is limited to four characters, while the heading in the log shows it in full.
  m.Byte(cmd::kConsoleSceneName).Byte(0).Byte(s.Index).Raw(GbkField(s.Name, kSceneNameChars, kSceneNameBytes));
  SendScene(*Mode, m, gofmt::Sprintf("[设备:%d] 配置中控[情景模式:%d] 名称：%s", Mode->Address, s.Index, s.Name),
            "名称", s.Index);
}

void UsbCanSend::CenterConsoleShowModelIndexSet() {
  if (!Mode) return;
  // The pointer is kept for the whole method because idx below refers into the record and is read
  // again after the pause.
  const auto rsw = local::RoomStateWork();
  const bool enabled = rsw->Center.IsEnableNewCenterConsole;
  const auto& idx = rsw->Center.NewCenterConsoleShowModelIndex;
  // The byte is inverted: an enabled panel goes out as 0 and a disabled one as 1. The log shows
  // the setting itself.
  const TransmitData enable{cmd::kConsoleEnable, 0x03, static_cast<uint8_t>(enabled ? 0 : 1), 0, 0, 0, 0, 0};
  qellog::Infof("[设备:%d] 配置【情景版面板】使能 开关：%v", Mode->Address, enabled);
  qellog::Infof("配置【情景版面板】使能 第一帧 [%s]", framesHexShow(enable));
  SendSingle(enable);
  clock::Sleep(kPanelPause);
  // Four entries are read without a size check, so the list must hold at least four; each goes out
  // as its low byte.
  const TransmitData scenes{cmd::kConsoleShowScenes, 0x08, static_cast<uint8_t>(idx[0]), static_cast<uint8_t>(idx[1]),
                            static_cast<uint8_t>(idx[2]), static_cast<uint8_t>(idx[3]), 0, 0};
  qellog::Infof("[设备:%d] 配置【情景版主页】展示的情景模式索引", Mode->Address);
  qellog::Infof("配置【情景版主页】展示的情景模式索引 第一帧 [%s]", framesHexShow(scenes));
  SendSingle(scenes);
}

void UsbCanSend::SettingRoomLamp(uint8_t state, std::string_view colour1, std::string_view colour2, bool flash) {
  if (!Mode) return;
  const uint16_t c1 = ColorToRGB565(colour1);
  const uint16_t c2 = ColorToRGB565(colour2);
  // Each colour takes two bytes, high byte first, so 0xFC08 goes out as FC 08. An empty colour
  // text is sent as 0.
  const TransmitData f{cmd::kRoomLampSetting,
                       0x08,
                       state,
                       static_cast<uint8_t>(flash ? 1 : 0),
                       static_cast<uint8_t>(c1 >> 8),
                       static_cast<uint8_t>(c1),
                       static_cast<uint8_t>(c2 >> 8),
                       static_cast<uint8_t>(c2)};
  SendSingle(f);
  qellog::Infof("发送房态灯颜色配置 设备:%d  状态：%d 命令：%s", Mode->Address, state, framesHexShow(f));
}

void UsbCanSend::SendSwitchPanelEnable(bool enable) {
  if (!Mode) return;
  SendSingle({cmd::kSwitchPanel, 0x04, cmd::kSwitchPanelEnable, static_cast<uint8_t>(enable ? 1 : 0)});
  qellog::Infof("发送开关面板使能 设备[%d]：%v", Mode->Address, enable);
}

// The meaning of value depends on control_type. With 0 it is a console switch number, mapped to a
// panel place; otherwise its low byte is sent unchanged. So (2, 0, 43) sends 2, 0, 3 and (2, 5,
// 43) sends 2, 1, 43. Switch numbers other than 1 and 2 go out as 0.
void UsbCanSend::SendSwitchPanelConfig(int64_t switch_no, int64_t control_type, int64_t value) {
  if (!Mode) return;
  const uint8_t s = (switch_no == 1 || switch_no == 2) ? static_cast<uint8_t>(switch_no) : 0;
  const uint8_t t = control_type != 0 ? 1 : 0;
  const uint8_t d = control_type != 0 ? static_cast<uint8_t>(value) : SwitchPanelPlace(value);
  SendSingle({cmd::kSwitchPanel, 0x05, s, t, d});
  // The log shows the arguments as given, not the mapped bytes.
  qellog::Infof("发送开关面板配置 设备[%d]  开关编号：%d,控制类型：%d, 数据：%d", Mode->Address,
                switch_no, control_type, value);
}

}  // namespace vdr::send
