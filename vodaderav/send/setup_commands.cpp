// Device set-up commands: probe, clock, board information, parameters, reset, titles,
// human sensors, peripheral enables.
#include <chrono>
#include <ctime>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/strconv/strconv.h"
#include "vodaderav/send/gbk.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/protocol/commands.h"

namespace vdr::send {

namespace cmd = protocol::cmd;
namespace {

// Counts encoded bytes, unlike the next limit, which counts characters before encoding.
constexpr std::size_t kMainTitleBytes = 40;
constexpr std::size_t kVeriCodeChars = 40;
// The one parameter kind whose value is read as eight hexadecimal digits; the others take a
// decimal number.
constexpr uint8_t kPasswordKind = 7;

uint8_t Flag(bool b) { return b ? 1 : 0; }
// Any group other than 1 addresses the second sensor.
uint8_t HumanCommand(int64_t group) { return group == 1 ? cmd::kHuman : cmd::kHuman2; }

// A decimal text (optionally signed) as its low 8 bits; anything else, or a number past
// 64 bits, is 0.
uint8_t DecimalLowByte(std::string_view s) {
  // "300" gives 44, "-1" gives 255 and "12a" gives 0.
  const auto v = strconv::ParseInt(s, 10, 64);
  return v.ok() ? static_cast<uint8_t>(v.value) : 0;
}

// "2024-03-03 14:05:09.123 +0800 CST": how the sent time appears in the log.
std::string TimeText(clock::TimePoint t) {
  std::tm tm = clock::LocalTm(t);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%d %H:%M:%S", &tm);
  std::string out = base;
  // The remainder is negative for times before 1970, so a second is added: -250000000 becomes
  // 750000000.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() % 1000000000;
  if (ns < 0) ns += 1000000000;
  if (ns != 0) {
    // Padding to nine digits keeps the leading zeros that give the fraction its value; 5 ms is
    // "005000000" and is trimmed to "005".
    std::string frac = gofmt::Sprintf("%09d", ns);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  char zone[32];
  std::strftime(zone, sizeof zone, " %z %Z", &tm);
  return out + zone;
}

}  // namespace

void UsbCanSend::TestExistDevice(uint8_t state, uint8_t room_index) { SendSingle({cmd::kTestExistDevice, 0x04, state, room_index}); }

void UsbCanSend::NowDateTime() {
  if (!Mode) return;
  clock::TimePoint now = clock::Now();
  // Both the message and the log text come from the one reading of the clock, so they cannot
  // disagree.
  std::tm tm = clock::LocalTm(now);
  // tm_wday counts from 0 for Sunday and tm_mon from 0 for January, hence the + 1 on the month
  // alone. The year is not sent; the eight bytes fill the frame exactly.
  SendSingle({cmd::kNowDateTime, 0x08, static_cast<uint8_t>(tm.tm_wday), static_cast<uint8_t>(tm.tm_mon + 1),
              static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min),
              static_cast<uint8_t>(tm.tm_sec)});
  if (Logged) qellog::Infof("发送时间到设备:%d 时间：%v", Mode->Address, TimeText(now));
}

void UsbCanSend::SendWeatherDataToDevice(uint8_t info, uint8_t /*value: not sent*/) {
  SendSingle({cmd::kWeather, 0x05, info});
}

void UsbCanSend::AskBoardInfo(uint8_t kind) { SendSingle({cmd::kAskBoardInfo, 0x03, kind}); }

// For a decimal kind a text that is not a number is still sent, as 0.
void UsbCanSend::ModifyParameter(uint8_t kind, std::string_view value) {
  if (kind != kPasswordKind) {
    SendSingle({cmd::kModifyParameter, 0x04, kind, DecimalLowByte(value)});
    return;
  }
  // A password of any other length is dropped without a message.
  if (value.size() != 8) return;
  uint8_t p[4];
  // "12345678" is sent as the bytes 12 34 56 78; a pair that is not hexadecimal is sent as 00.
  ReadHexPairs(value, p, 0);
  SendSingle({cmd::kModifyParameter, 0x07, 0x07, p[0], p[1], p[2], p[3]});
}

void UsbCanSend::SendSoftReset() { SendSingle({cmd::kSoftReset, 0x05, 0x11, 0x22, 0x33}); }

// Both arguments are ignored; the payload is fixed.
void UsbCanSend::SendHeartBeat(uint8_t, uint8_t) { SendSingle({cmd::kHeartBeat, 0x04, 0xAA, 0x55}); }

void UsbCanSend::SmartModuleStateRead() { SendSingle({cmd::kModuleState, 0x03, 0xFE}); }

void UsbCanSend::SendrRefreshModuleStatus() { SendSingle({cmd::kRefreshModuleStatus, 0x08, 0x02}); }

void UsbCanSend::SendBaudrateRest() { SendSingle({cmd::kBaudrateCheck, 0x08, 0xAA, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF}); }

// A text with a character that has no GBK form is not sent at all. The length byte is written here
// instead of being left 0, and counts the command, the length and the kind besides the text: 40
// text bytes give 43.
void UsbCanSend::ShowMainTitleMsg(std::string_view text, uint8_t kind) {
  if (!Mode) return;
  bool ok = false;
  Bytes gbk = GbkWhole(text, &ok);
  if (!ok) return;
  // At most 40 bytes, never half of a two-byte character.
  gbk.resize(GbkFit(gbk, kMainTitleBytes));
  MessageBuilder m;
  m.Byte(cmd::kMainTitle).Byte(static_cast<uint8_t>(gbk.size() + 3)).Byte(kind).Raw(gbk);
  SendAsIs(m);
  if (Logged) qellog::Infof("发送[设备:%d] 广告标题：{%s}", Mode->Address, text);
}

// Differs from ShowMainTitleMsg when the text does not encode: GbkChars then gives no bytes and
// the three header bytes are still handed to SendShort.
void UsbCanSend::SendShowVeriCode(std::string_view text) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(cmd::kVeriCode).Byte(0).Byte(0x0F).Raw(GbkChars(text, kVeriCodeChars));
  SendShort(m);
}

// An unknown mode is sent as given; the names serve the log line alone.
void UsbCanSend::SendScreenSaverMode(uint8_t mode) {
  if (!Mode) return;
  SendSingle({cmd::kScreenSaverMode, 0x03, mode});
  const char* name = mode == 0 ? "只暗屏模式" : mode == 1 ? "时钟屏保" : mode == 2 ? "照片屏保" : "未定义";
  qellog::Infof("修改[设备:%d] 屏保模式:%s", Mode->Address, name);
}

void UsbCanSend::SendGetConfigData() {
  if (!Mode) return;
  qellog::Infof("开始收集设备:%d的配置数据", Mode->Address);
  SendSingle({cmd::kConfigData, 0x04, 0xAA, 0x55});
}

// The four setters from here share one layout: the command byte selects the sensor, the fourth
// byte selects enable or delay, and the last carries the value.
void UsbCanSend::SendHumanEnable(bool on) { SendSingle({cmd::kHuman, 0x05, cmd::kHumanSetting, cmd::kHumanEnable, Flag(on)}); }
void UsbCanSend::SetDelayTime(uint8_t delay) { SendSingle({cmd::kHuman, 0x05, cmd::kHumanSetting, cmd::kHumanDelay, delay}); }
void UsbCanSend::SendHuman2Enable(bool on) { SendSingle({cmd::kHuman2, 0x05, cmd::kHumanSetting, cmd::kHumanEnable, Flag(on)}); }
void UsbCanSend::SetDelayTime2(uint8_t delay) { SendSingle({cmd::kHuman2, 0x05, cmd::kHumanSetting, cmd::kHumanDelay, delay}); }

void UsbCanSend::SetSwitchDelayTime(int64_t group, int64_t seconds) {
  if (!Mode) return;
  // The delay travels as minutes and seconds: 125 seconds gives 2 and 5.
  const uint8_t mm = static_cast<uint8_t>(seconds / 60);
  const uint8_t ss = static_cast<uint8_t>(seconds % 60);
  qellog::Infof("设置人体感应[%d]的开关组延迟关闭  设备:%d 开关开启后将%d分%d秒后自动关闭", group,
                Mode->Address, mm, ss);
  SendSingle({HumanCommand(group), 0x06, cmd::kHumanSetting, cmd::kHumanSwitchDelay, mm, ss});
}

void UsbCanSend::SettingDevice(bool relay_on_modbus, bool room_lamp_on_modbus, bool new_device_version) {
  if (!Mode) return;
  qellog::Infof("[设备:%d] 配置固件兼容", Mode->Address);
  // The three bytes not listed are zero. The frame has a name so that the log prints the very
  // bytes that were passed on.
  TransmitData f{cmd::kDeviceSetting, 0x05, Flag(relay_on_modbus), Flag(room_lamp_on_modbus), Flag(new_device_version)};
  SendSingle(f);
  qellog::Infof("配置固件兼容 第一帧 [%s]", HexList(f));
}

void UsbCanSend::SettingTemprature(bool ntc_on) {
  if (!Mode) return;
  qellog::Infof("发送温度传感器数据到设备:%d", Mode->Address);
  SendSingle({cmd::kTemperatureSetting, 0x03, Flag(ntc_on)});
}

// Sends four separate messages, enable before delay for each sensor; a delay is sent even when its
// sensor is switched off.
void UsbCanSend::SendHuman(const THumanEnable& h) {
  SendHumanEnable(h.IsHuman1Enable);
  SetDelayTime(h.Human1Delay);
  SendHuman2Enable(h.IsHuman2Enable);
  SetDelayTime2(h.Human2Delay);
}

// Both forms start with five bytes: command, length, two selectors and a count. Clearing sends
// eight entries of 0x28, hence the length 0x0D = 5 + 8.
void UsbCanSend::SetGroupSwitch(int64_t group, bool clear, const std::array<int64_t, 8>& switches) {
  if (!Mode) return;
  const uint8_t g = HumanCommand(group);
  MessageBuilder m;
  if (clear) {
    qellog::Infof("清理人体感应[%d]的已经绑定的开关组 设备:%d", group, Mode->Address);
    m.Byte(g).Byte(0x0D).Byte(cmd::kHumanSetting).Byte(cmd::kHumanGroupSwitch).Byte(0x08);
    for (int i = 0; i < 8; ++i) m.Byte(0x28);
  } else {
    Bytes kept;
    // Entries of 0 or below are unused slots: 3, 0, 7 followed by zeros leaves 03 07, with count 2
    // and length 7.
    for (int64_t s : switches)
      if (s > 0) kept.push_back(static_cast<uint8_t>(s));
    // With no switch left nothing is sent, so an all-zero list does not remove earlier bindings;
    // that takes clear.
    if (kept.empty()) return;
    qellog::Infof("绑定人体感应[%d]的开关组 设备:%d  本次绑定开关数量:%d", group, Mode->Address,
                  kept.size());
    const auto n = static_cast<uint8_t>(kept.size());
    m.Byte(g).Byte(n + 5).Byte(cmd::kHumanSetting).Byte(cmd::kHumanGroupSwitch).Byte(n).Raw(kept);
  }
  SendAsIs(m);
}

void UsbCanSend::SendExternalEnable(const TExternalEnable& e) {
  if (!Mode) return;
  // The length 0x0A covers both frames: eight bytes here and two in f2.
  TransmitData f1{cmd::kExternalEnable, 0x0A, Flag(e.IsModbus), Flag(e.IsRelay), Flag(e.IsRoomLamp), Flag(e.IsCenterConsole),
                  Flag(e.IsRCCall), Flag(e.IsLED)};
  qellog::Infof("配置使能 第一帧 [%s]", HexList(f1));
  TransmitData f2{Flag(e.CurtainOrWarm), Flag(e.IsVoiceAssistant)};
  qellog::Infof("配置使能 第二帧 [%s]", HexList(f2));
  // The second frame has no command byte of its own and makes sense only right after the first, so
  // both go out in one call.
  framesSend1(*Mode, Frames{f1, f2}, 0);
}

}  // namespace vdr::send
