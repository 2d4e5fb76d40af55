// The shop's four cloud topics, the cloud client's opening and release, and the dispatch
// of their messages to the general pool.
//
// Topics, subscribed in this order, QoS 0: "cashier/<shop>/aid" (assistant jobs and
// reminders), "cashier/<shop>/cacheupdate" (a base-data code), "saaslog/<tenant>/<shop>/comm"
// (communication records), "cashier/<shop>/roomstate" (rooms whose state changed).
//
// The dispatch drops every message while the service is busy (upgrade or whole-shop sync),
// with the operator line "Emqtt通讯终止<why> "; drops an empty payload; compares the topic
// exactly with the topics rebuilt from the current shop identity and hands a matching
// message to its handler as one task of the general pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qellib/common/result/result.h"
#include "qellib/net/emqtt/client.h"

namespace vdr::work {

inline constexpr const char kEmqttClientPrefix[] = "RidEreVerazo_";

struct MqttRoomState {
  bool RefreshAll = false;
  int64_t Cmd = 0;
  std::string RoomID;
  std::vector<std::string> ChangeRoomIDs;
};
std::string GoString(const MqttRoomState& s);

struct CommData {
  std::string Id;
  std::string CommType;
  std::string CommCommand;
  std::string CommContent;
  std::string Source;
  std::string ComputerName;
  int64_t State = 0;
  std::string Remark;
  int64_t IsMoneySaveCard = 0;
  std::string CardPassword;
};

// A push's payload decoded (keys without regard to case; "invalid character in JSON text"
// for text that is not JSON, the decoder's text for a wrongly typed value).
Status DecodePayload(std::string_view text, MqttRoomState& out);
Status DecodePayload(std::string_view text, CommData& out);

// The topics of the current shop identity.
std::string AidTopic();
std::string CacheUpdateTopic();
std::string CommTopic();
std::string RoomStateTopic();

// Makes the cloud client with the four topics (MQTT.Client of the configuration) and
// binds the hooks that publish to the cloud (job acknowledgements, caller numbers);
// whether the first connection succeeded.
bool OpenEmqttClient();
// Unsubscribes every topic and closes the client.
void Unsubscribe();

// The one handler of the four topics (on the client library's thread).
void emqttCall(emqtt::EmqttClient& client, const emqtt::Message& msg);

// The handlers, each run as a task of the general pool.
// A base-data code: the reload of that part, for some a version push 60 s later, and
// "收到EMQTT通道[%s] 更新信息:%s" with the label (or the raw payload for an unknown code).
void handlerCacheupdate(const emqtt::Message& msg);
// Per changed room with a terminal: 1 s, then the automation its state asks for (lamp
// states 6 and 7 sent as 2 below firmware 2051). "解析EMQTT通道[%s] 信息错误:%s",
// "收到EMQTT 房态更新命令[%v]".
void handlerRoomStateData(const emqtt::Message& msg);
// A communication record to the assistant programs on "local/service", never stored.
void handlerCommData(const emqtt::Message& msg);
// A reminder for the room terminals (a job's content, command 17); the JSON key
// "rorwardRoomId" is spelled so on the wire.
struct SRTContent {
  std::string ForwardRoomID;  // room whose terminal receives it
  std::string RoomID;
  std::string WorkerID;  // a worker's archives id; the plate number for a plate call
  std::string Value;
  std::string RemindType;
  std::string GoodsName;
  std::string Amount;
  std::string Print;
  std::string Remark;
};
std::string GoString(const SRTContent& s);
Status DecodePayload(std::string_view text, SRTContent& out);

// Decodes and carries out one reminder: "解析SRT内容[%s] 格式错误:%s", then per known
// RemindType (matched exactly) its worker and "收到EMQTT SRT命令[%v]"; an unknown kind is
// dropped without a line. Console commands go to processCenterConsole (cloud_console.h).
void handleReminder(const std::string& content);
// The reminder workers: voice 28 and 27 to every terminal, 23, 30, 22, 24/25/6 and the
// hasten box with voice 4 to one terminal; a worker id that is empty or unknown sends
// nothing; "SRT 预约提醒 时间错误[%s]" for a booking time that does not read.
void procSRTWaring();
void procSRTCallMemberByPlateNumber(const std::string& plate);
void procSRTRoomHansten(uint8_t address);
void procSRTVerificationCode(uint8_t address, const std::string& code);
void procSRTCallWorker(uint8_t address, const std::string& workerID);
void procSRTWorkerHasten(uint8_t address, const std::string& workerID);
void procSRTDestine(uint8_t address, const std::string& workerID, const std::string& at);
void procSRTNamed(uint8_t address, const std::string& workerID, const std::string& roomID);

// Assistant jobs and reminders (command 17). A job goes to the assistant programs: with
// NewTCP under a new upper-case UUID, stored (local::QelService) and published on
// "local/service"; without it unchanged over the assistant TCP link. Then
// "收到EMQTT通道[%s] 小岚辅助信息:%s". A reminder goes to handleReminder.
void handlerSmartRemindData(const emqtt::Message& msg);
// The stored kind text of a job command: "语音", "打印" or "未知".
std::string QelServiceKind(int64_t command);

}  // namespace vdr::work
