// Centre-console and fog-glass commands from the cloud.
#include "vodaderav/work/cloud/cloud_console.h"

#include "pkg/common/common.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/sign.h"
#include "qellib/common/utils/utils.h"
#include "qellib/net/emqtt/client.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/local/instant.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/send/console.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_address.h"

namespace vdr::work {

// A ConsoleTime encodes as a bare string, not as an object, so the command signed in
// CenterConsoleSignValid carries its timestamp as plain text.
inline void to_json(jsonx::OJson& j, const ConsoleTime& t) { j = t.Text; }
inline void to_json(jsonx::Json& j, const ConsoleTime& t) { j = t.Text; }

}  // namespace vdr::work

namespace vdr::jsonx {

// A null leaves out at its default "0001-01-01T00:00:00Z". A value that is not a string, or not an
// RFC 3339 time, fails the decode. What is kept is the written-back text, not the text received,
// because the signature is computed over that form.
bool DecodeValue(const Json& j, work::ConsoleTime& out, Ctx& ctx) {
  if (j.is_null()) return true;
  if (!j.is_string()) return ctx.Fail(j, "Time");
  auto text = work::WriteBackRFC3339(j.get<std::string>());
  if (!text) return ctx.Fail(j, "Time");
  out.Text = *text;
  return true;
}

}  // namespace vdr::jsonx

namespace vdr::work {

VDR_JSON_NAMED(CenterConsoleCommand, (Topic, "topic"), (CommandType, "commandType"), (RoomID, "roomId"),
               (Index, "index"), (State, "state"), (Timestamp, "timestamp"), (Sign, "sign"))
VDR_JSON_NAMED(CenterConsoleTopicMsg, (Code, "code"), (Msg, "msg"), (Data, "data"))

std::optional<std::string> WriteBackRFC3339(std::string_view text) {
  // The parsed instant serves only as the verdict. The result is cut from the text itself, which
  // keeps the sender's own offset instead of converting it.
  local::Instant checked;
  if (!local::ParseInstant(text, checked)) return std::nullopt;  // also checks the layout
  // The accepted layout fixes the first 19 characters as date and time to the second, with the
  // separator at position 10. "2024-05-10t08:30:00.1200+08:00" becomes
  // "2024-05-10T08:30:00.12+08:00".
  std::string out(text.substr(0, 19));
  out[10] = 'T';
  size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    std::string digits;
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
      if (digits.size() < 9) digits += text[pos];  // nanoseconds: further digits are lost
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    // A fraction of zeros such as ".000" has been stripped to nothing by now, so its point is left
    // out as well.
    if (!digits.empty()) out += "." + digits;
  }
  const std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z" || zone == "+00:00" || zone == "-00:00") return out + "Z";
  return out + std::string(zone);
}

// Worked out anew on each call, so the key changes at local midnight while the program runs.
// tm_year counts from 1900 and tm_mon from 0: 124 and 4 give "2024-05". The zero padding is part
// of the key.
std::string CenterConsoleSignKey() {
  const std::tm t = clock::LocalTm(clock::Now());
  return common::CurShopCode() + gofmt::Sprintf("%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// The signature cannot cover itself, so a copy with Sign emptied is signed and the result compared
// exactly, letter case included. An empty string on either side is refused, since two empty
// strings would otherwise compare equal.
bool CenterConsoleSignValid(const CenterConsoleCommand& cmd) {
  CenterConsoleCommand unsigned_cmd = cmd;
  unsigned_cmd.Sign.clear();
  const std::string want = utils::Getsign(unsigned_cmd, CenterConsoleSignKey());
  return !want.empty() && !cmd.Sign.empty() && want == cmd.Sign;
}

void publishCenterConsoleTopic(const std::string& topic, int64_t code, const std::string& msg,
                               const std::string& data) {
  if (topic.empty()) return;
  auto client = emqtt::Client();
  if (!client) return;
  client->Publish(topic, jsonx::Dump(jsonx::Encode(CenterConsoleTopicMsg{code, msg, data})));
}

namespace {

// The terminal of a room and its bus address (1..255; any other address is no terminal).
struct RoomTerminal {
  uint8_t Address = 0;
  std::string RoomID;
};
// A room without a terminal and a terminal with an unusable address give the same empty result, so
// callers report both as a room not found.
std::optional<RoomTerminal> TerminalOfRoom(const std::string& roomID) {
  auto smart = data::GetSmartByRoomID(roomID);
  if (!smart) return std::nullopt;
  auto a = ParseBusAddress(smart->Address);
  if (!a) return std::nullopt;
  return RoomTerminal{*a, smart->RoomID};
}

// The read goes out after the switch command. The kConsoleSwitch case of processCenterConsole
// sends the same pair.
void SetSwitch(uint8_t address, int64_t index, int64_t state) {
  auto s = send::InitUsnSend(address);
  s.CenterConsoleSingle(static_cast<uint8_t>(index), static_cast<uint8_t>(state));
  s.CenterConsoleRead();
}

// Sends one brightness command: a plain one when no gradient time is configured, otherwise a
// gradient. It does not send the read that follows; the caller does.
void Dim(send::UsbCanSend& s, int64_t index, int64_t state) {
  if (index < 0) index = 0;
  const auto& g = local::SmartConfig()->GradientLightTime;
  const int64_t times[4] = {g.GradientLightTimeOne, g.GradientLightTimeTwo, g.GradientLightTimeThree,
                            g.GradientLightTimeFour};
  const auto b = static_cast<uint8_t>(state);
  // One positive time is enough for the gradient form. With times 5, 0, 0, 0 and index 2, a
  // gradient with time 0 is sent.
  if (times[0] < 1 && times[1] < 1 && times[2] < 1 && times[3] < 1) {
    s.SetBrightness(static_cast<uint8_t>(index), b);
    return;
  }
  send::BrightGradientSet set;
  // Indexes 1 to 4 pick a single light, counted from 1, while times counts from 0: index 3 sends
  // Way 3 with times[2].
  if (index >= 1 && index <= 4) {
    set.Type = 1;
    set.Way = static_cast<uint8_t>(index);
    set.BRight = b;
    set.Time = static_cast<uint8_t>(times[index - 1]);
  } else {
    // Index 0, which also stands for negative ones, and indexes above 4 set all four lights to the
    // same brightness, each with its own time.
    set.BRightOne = set.BRightTwo = set.BRightThree = set.BRightFour = b;
    set.TimeOne = static_cast<uint8_t>(times[0]);
    set.TimeTwo = static_cast<uint8_t>(times[1]);
    set.TimeThree = static_cast<uint8_t>(times[2]);
    set.TimeFour = static_cast<uint8_t>(times[3]);
  }
  s.SetBrightnessGradient(set);
}

// Each configuration is judged by itself: a bad one is logged and skipped, and the rest are still
// switched.
void EveryFogGlass(int64_t state) {
  for (const auto& c : data::GetFogGlassConfigs()) {
    auto t = TerminalOfRoom(c.RoomID);
    if (!t) {
      qellog::Infof("K7设备配置 房间[%s] 不存在命令自动忽略", c.RoomID);
      continue;
    }
    // The address in the configuration must still be the one the room's terminal has. Otherwise
    // the entry is out of step with the device list and is left alone.
    if (t->Address != c.Address) {
      qellog::Infof("雾化玻璃配置 房间[%s]的设备地址[%d]和实际设备列表中的地址[%d]不一致", c.RoomID,
                    c.Address, t->Address);
      continue;
    }
    if (c.SwitchIndex > 0) SetSwitch(t->Address, c.SwitchIndex, state);
  }
}

}  // namespace

// Expects a command whose signature has already been checked, as processCenterConsole does. For a
// single room it goes from room to terminal to the fog glass configured at that address, and the
// first step that fails decides the 400 reply.
void processQelSwitch(const CenterConsoleCommand& cmd) {
  if (cmd.RoomID.empty()) return EveryFogGlass(cmd.State);
  auto t = TerminalOfRoom(cmd.RoomID);
  if (!t) {
    qellog::Infof("K7设备配置 房间[%s] 不存在命令自动忽略", cmd.RoomID);
    return publishCenterConsoleTopic(cmd.Topic, 400, "未找到K7房间地址", "");
  }
  auto c = data::GetFogGlassConfigByAddress(t->Address);
  if (!c) {
    qellog::Infof("中控控制开关命令 房间[%s] 不存在命令自动忽略", cmd.RoomID);
    return publishCenterConsoleTopic(cmd.Topic, 400, "未找到房间关联的雾化玻璃开关", "");
  }
  // The configuration was found by address alone, so it may name another room. Without this
  // comparison the command could switch a glass that is configured for a different room.
  if (c->RoomID != t->RoomID) {
    qellog::Infof("雾化玻璃配置 设备地址[%d]关联的房间[%s]和设备所在房间[%s]不一致", c->Address, c->RoomID,
                  t->RoomID);
    return publishCenterConsoleTopic(cmd.Topic, 400, "房间设备地址和雾化玻璃配置的设备地址不一致", "");
  }
  SetSwitch(t->Address, c->SwitchIndex, cmd.State);
  publishCenterConsoleTopic(cmd.Topic, 200, "ok", "");
}

void processCenterConsole(const std::string& value) {
  qellog::Infof("接收到中控命令 :%s", value);
  CenterConsoleCommand cmd;
  // No reply is possible here, because the reply topic is part of the text that failed to decode.
  if (auto st = jsonx::DecodeText(value, cmd); !st.ok()) {
    qellog::Infof("解析中控命令信息[%s] 发生错误:%s", value, st.ErrorText());
    return;
  }
  if (!CenterConsoleSignValid(cmd)) {
    qellog::Infof("中控控制命令 签名[%s] 验证未通过", cmd.Sign);
    return publishCenterConsoleTopic(cmd.Topic, 500, "签名错误", "");
  }
  // Fog glass branches off before the terminal lookup: an empty room is valid there, and
  // processQelSwitch does its own lookup and sends its own replies.
  if (cmd.CommandType == kConsoleFogGlass) return processQelSwitch(cmd);
  auto t = TerminalOfRoom(cmd.RoomID);
  if (!t) {
    qellog::Infof("中控控制命令 房间[%s] 不存在命令自动忽略", cmd.RoomID);
    return publishCenterConsoleTopic(cmd.Topic, 400, "未找到房间关联的中控", "");
  }
  auto s = send::InitUsnSend(t->Address);
  switch (cmd.CommandType) {
    case kConsoleScene:
      s.CenterConsoleModeSwitch(static_cast<uint8_t>(cmd.Index));
      break;
    case kConsoleSwitch:
      s.CenterConsoleSingle(static_cast<uint8_t>(cmd.Index), static_cast<uint8_t>(cmd.State));
      s.CenterConsoleRead();
      break;
    case kConsoleBrightness:
      Dim(s, cmd.Index, cmd.State);
      s.CenterConsoleRead();
      break;
    default:
      break;  // nothing is sent for another type
  }
  // Also reached for an unknown command type. The 200 says that the command was accepted, not that
  // the console carried it out, since no result of the sends is looked at.
  publishCenterConsoleTopic(cmd.Topic, 200, "ok", "");
}

}  // namespace vdr::work
