// Centre-console and fog-glass commands from the cloud (a reminder of kind
// "SRTCommandCenterConsole"): a signed command switches a room console's scene, one
// switch, its dimming or the fog glass, and is answered on the command's own topic.
//
// The signature is the MD5 signing of the command with "sign" emptied (only its non-empty
// text members take part: "topic", "roomId" and "timestamp" as written back from the
// decoded time) with the key shop code + today's local date ("S0012024-05-10"), so a
// command signed on another day is refused.
//
// Replies {"code","msg","data"} ("data" always ""): 200 "ok"; 500 "签名错误";
// 400 "未找到房间关联的中控", "未找到K7房间地址", "未找到房间关联的雾化玻璃开关",
// "房间设备地址和雾化玻璃配置的设备地址不一致". An undecodable command and fog glass for
// every room are never answered; an empty topic sends nothing. Log lines (Info):
// "接收到中控命令 :%s", "解析中控命令信息[%s] 发生错误:%s", "中控控制命令 签名[%s] 验证未通过",
// "中控控制命令 房间[%s] 不存在命令自动忽略", "K7设备配置 房间[%s] 不存在命令自动忽略",
// "中控控制开关命令 房间[%s] 不存在命令自动忽略",
// "雾化玻璃配置 房间[%s]的设备地址[%d]和实际设备列表中的地址[%d]不一致",
// "雾化玻璃配置 设备地址[%d]关联的房间[%s]和设备所在房间[%s]不一致".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vdr::work {

inline constexpr int64_t kConsoleScene = 0;
inline constexpr int64_t kConsoleSwitch = 1;
inline constexpr int64_t kConsoleBrightness = 2;
inline constexpr int64_t kConsoleFogGlass = 3;

// An RFC 3339 time as the command carries it; Text is its written-back form.
struct ConsoleTime {
  std::string Text = "0001-01-01T00:00:00Z";
};

struct CenterConsoleCommand {
  std::string Topic;  // reply topic; no reply when empty
  int64_t CommandType = 0;
  std::string RoomID;  // fog glass: empty means every configured fog glass
  int64_t Index = 0;
  int64_t State = 0;
  ConsoleTime Timestamp;
  std::string Sign;
};

struct CenterConsoleTopicMsg {
  int64_t Code = 0;
  std::string Msg;
  std::string Data;
};

// The written-back form of an RFC 3339 time: upper-case "T", the fraction without
// trailing zeros (none for a whole second), the text's own offset, "Z" for zero; nothing
// when the text is not an RFC 3339 time.
std::optional<std::string> WriteBackRFC3339(std::string_view text);

// The key of today's commands: shop code + local date as year-month-day.
std::string CenterConsoleSignKey();
// Whether the command carries the expected signature.
bool CenterConsoleSignValid(const CenterConsoleCommand& cmd);

// Handles one command's JSON text (the reminder's value).
void processCenterConsole(const std::string& value);
// The fog-glass part (command type 3).
void processQelSwitch(const CenterConsoleCommand& cmd);
// Publishes the reply on the topic through the cloud client (QoS 0); an empty topic or no
// cloud client sends nothing.
void publishCenterConsoleTopic(const std::string& topic, int64_t code, const std::string& msg,
                               const std::string& data);

}  // namespace vdr::work
