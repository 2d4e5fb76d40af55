/*
 * Sends job rows as JSON to the assistant programs through the local broker, and combines the
 * broker's live clients with the names they acknowledged. A row is copied into a message, encoded,
 * logged and published. An acknowledgement is accepted only for an id in the live list; the online
 * list later looks names up by the same id. The names are held in memory under a mutex, so a
 * restart of the process loses them.
 */
#include "vodaderav/work/localmsg/localmsg.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "pkg/db/db.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/emqtt/emqtt.h"
#include "vodaderav/data/local/instant.h"
#include "vodaderav/events/local_topic.h"

namespace vdr::localmsg {

// Ties each field to its key on the wire, for example ID to "guid". Readers of the topic depend on
// these keys, so a field can be renamed freely but a key can't.
VDR_JSON_NAMED(MqttQelServiceMsg, (ID, "guid"), (MsgType, "msgType"), (Command, "command"), (Computer, "computer"),
               (Value, "value"), (IP, "ip"), (ReceiveDateTime, "receiveDateTime"),
               (IsMoneySaveCard, "isMoneySaveCard"), (CardPassword, "cardPassword"))

namespace {

struct Acks {
  std::mutex mu;
  std::map<std::string, ClientAck> byID;  // never pruned
};
Acks& OnlineClients() {
  static NoDestroy<Acks> a;
  return *a;
}

// Encodes a record; the encoder's text on failure.
template <class T>
Result<std::string> ToJSON(const T& v) {
  // Turns an encoder exception into an error, so PublishQelServiceMsg can log it and drop the
  // message instead of throwing.
  try {
    return jsonx::Dump(jsonx::Encode(v));
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace

// Unlike ToJSON, this lets an encoder exception reach the caller.
std::string QelServiceMsgJSON(const MqttQelServiceMsg& m) { return jsonx::Dump(jsonx::Encode(m)); }

std::string OnlineClientsJSON(const std::vector<OnlineClient>& list, bool null_list) {
  // Keeps "no list" apart from an empty list, which is written as [].
  if (null_list) return "null";
  auto arr = jsonx::OJson::array();
  for (const auto& c : list) {
    jsonx::OJson j = jsonx::OJson::object();
    j["ClientID"] = c.ClientID;
    j["IP"] = c.IP;
    j["Port"] = c.Port;
    // A default time point means no time was set; it becomes null and not a date at the clock's
    // epoch.
    if (c.ConTime == clock::TimePoint{}) j["ConTime"] = nullptr;
    else j["ConTime"] = local::FormatInstant(local::Instant{c.ConTime});
    j["ClientName"] = c.ClientName;
    arr.push_back(std::move(j));
  }
  return jsonx::Dump(arr);
}

std::string ReceiveTimeNow() { return db::TimeText(clock::Now()); }

MqttQelServiceMsg QelServiceMsgOf(const db::QelServiceModel& row) {
  // Filled by position, so the order must follow the struct's fields; the "" is IP. Swapping two
  // text fields would still compile.
  return {row.ID, row.MsgType, row.Command, row.Computer, row.Value, "", row.ReceiveDateTime, row.IsMoneySaveCard,
          row.CardPassword};
}

void PublishQelServiceMsg(const db::QelServiceModel& row) {
  const auto msg = QelServiceMsgOf(row);
  auto j = ToJSON(msg);
  if (!j.ok()) {
    qellog::Infof("QelServiceMsg 转成json 错误:%s", j.error().text);
    return;
  }
  qellog::Infof("外接小岚辅助消息：type[%s] Command[%s] IsMoneySaveCard[%d]", msg.MsgType, msg.Command,
                msg.IsMoneySaveCard);
  events::PublishLocal(kQelServiceTopic, j.value());
}

Status QelServiceClientAck(const std::string& id, const std::string& name) {
  auto clients = emqtt::Server().GetClients();
  // A debugging aid on standard output, as the list stood.
  std::string shown = "[";
  if (clients.ok()) {
    for (size_t k = 0; k < clients.value().size(); ++k) {
      const auto& c = clients.value()[k];
      shown += (k ? " {" : "{") + c.ClientID + " " + c.IP + " " + c.Port + "}";
    }
  }
  shown += "]";
  qellog::StdOut(shown);
  if (!clients.ok()) return clients.error();
  for (const auto& c : clients.value()) {
    if (c.ClientID != id) continue;
    // Locked only for the write, after the broker has answered, so the broker is not called under
    // the mutex. A repeated acknowledgement replaces the earlier name.
    std::lock_guard lk(OnlineClients().mu);
    OnlineClients().byID[id] = ClientAck{id, name};
    return {};
  }
  return Error("客户端未连接成功！");
}

Result<std::vector<OnlineClient>> GetQelServiceOnlineClients() {
  auto clients = emqtt::Server().GetClients();
  if (!clients.ok()) return clients.error();
  std::vector<OnlineClient> out;
  // Held over the whole loop, so the names come from one state of the registry. The client list
  // was taken before and may already be slightly older.
  std::lock_guard lk(OnlineClients().mu);
  for (const auto& c : clients.value()) {
    OnlineClient o{c.ClientID, c.IP, c.Port, c.ConTime, ""};
    if (auto it = OnlineClients().byID.find(c.ClientID); it != OnlineClients().byID.end()) o.ClientName = it->second.Name;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace vdr::localmsg
