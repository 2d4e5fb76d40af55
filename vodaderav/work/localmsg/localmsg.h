// The assistant messages on the service's own broker for the assistant programs on the
// shop's PCs ("local/service"), and the registry of acknowledged assistant clients.
// (Operator lines and firmware progress on "usbcan/service/msg": events::PublishAndPrintLog
// and work::PublishFirmwareProgress; all three go out through events::PublishLocal, a QoS 0
// publication into the local broker, lost while no broker runs.)
//
// Texts: "QelServiceMsg 转成json 错误:%s",
// "外接小岚辅助消息：type[%s] Command[%s] IsMoneySaveCard[%d]" (the card password is never
// logged), "客户端未连接成功！", "broker is close".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/db/qel_service.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/result/result.h"

namespace vdr::localmsg {

inline constexpr const char kQelServiceTopic[] = "local/service";

struct MqttQelServiceMsg {
  std::string ID;
  std::string MsgType;
  std::string Command;
  std::string Computer;
  std::string Value;
  std::string IP;  // always empty
  std::string ReceiveDateTime;
  int64_t IsMoneySaveCard = 0;
  std::string CardPassword;
};

struct ClientAck {
  std::string ID;
  std::string Name;
};

// A live client of the local broker with the name it acknowledged ("" when none).
struct OnlineClient {
  std::string ClientID;
  std::string IP;
  std::string Port;
  clock::TimePoint ConTime;
  std::string ClientName;
};

// The JSON texts as they go out (keys in order).
std::string QelServiceMsgJSON(const MqttQelServiceMsg& m);
// {"ClientID","IP","Port","ConTime" (RFC 3339 with fraction, or null),"ClientName"} per
// client; null for no list.
std::string OnlineClientsJSON(const std::vector<OnlineClient>& list, bool null_list);

// The message of a job row: ID, MsgType, Command, Computer, Value, ReceiveDateTime,
// IsMoneySaveCard and CardPassword copied, IP empty.
MqttQelServiceMsg QelServiceMsgOf(const db::QelServiceModel& row);
// Logs the row's kind, command and card flag, and publishes its message on kQelServiceTopic.
void PublishQelServiceMsg(const db::QelServiceModel& row);

// Records the name of a client connected right now (its id matched exactly); prints the
// live list to standard output. "客户端未连接成功！" when no such client is connected,
// "broker is close" without a broker.
Status QelServiceClientAck(const std::string& id, const std::string& name);
// The live clients with their acknowledged names, in the broker's order; an empty result
// for no client; "broker is close" without a broker. Names are never forgotten, so a
// client that reconnects under its id is listed with its name again.
Result<std::vector<OnlineClient>> GetQelServiceOnlineClients();

// Local time as "2024-05-10 14:03:09".
std::string ReceiveTimeNow();

}  // namespace vdr::localmsg
