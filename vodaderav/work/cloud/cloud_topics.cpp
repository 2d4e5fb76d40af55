/*
 * Connects the shop to its cloud topics and moves incoming messages off the client's thread.
 * OpenEmqttClient subscribes the topics with emqttCall as their callback; emqttCall picks a
 * handler by topic and queues it on the pool. The topic names are built from the shop identity at
 * each call, so the identity must be known before opening. The subscriptions stay as they were at
 * opening while the routes follow the current identity, so after a change the client has to be
 * reopened for messages to match again.
 */
#include "vodaderav/work/cloud/cloud_topics.h"

#include "pkg/common/common.h"
#include "pkg/db/qel_service.h"
#include "pkg/setup/setup.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"
#include "vodaderav/work/caller/caller.h"
#include "vodaderav/events/events.h"
#include "vodaderav/work/localmsg/localmsg.h"

namespace vdr::work {

std::string GoString(const MqttRoomState& s) {
  return gofmt::Sprintf("{%v %v %v %v}", s.RefreshAll, s.Cmd, s.RoomID, s.ChangeRoomIDs);
}

std::string AidTopic() { return gofmt::Sprintf("cashier/%s/aid", common::CurShopCode()); }
std::string CacheUpdateTopic() { return gofmt::Sprintf("cashier/%s/cacheupdate", common::CurShopCode()); }
std::string CommTopic() {
  return gofmt::Sprintf("saaslog/%s/%s/comm", common::CurTenantIDText(), common::CurShopCode());
}
std::string RoomStateTopic() { return gofmt::Sprintf("cashier/%s/roomstate", common::CurShopCode()); }

namespace {

// Publishes on the cloud client, whichever one is current.
void CloudPublish(const std::string& topic, const std::string& payload) {
  // The client is fetched for each message, so the hooks bound in OpenEmqttClient keep working
  // after a reopening. Without a client the payload is dropped, not kept for later.
  if (auto c = emqtt::Client()) c->Publish(topic, payload);
  else qellog::StdLog("EMQTT 未连接上服务器");
}

}  // namespace

bool OpenEmqttClient() {
  std::vector<emqtt::Topic> topics;
  for (const auto& name : {AidTopic(), CacheUpdateTopic(), CommTopic(), RoomStateTopic()})
    topics.push_back({name, emqttCall});
  // Acknowledgements of handled assistant jobs and caller numbers go to the cloud.
  db::SetAckPublisher(CloudPublish);
  db::SetAckRunner([](std::function<void()> f) { (void)pool::Submit(std::move(f)); });
  caller::SetPublisher(CloudPublish);
  // Opening comes last, because messages can arrive as soon as the client connects and the hooks
  // must be in place by then.
  return emqtt::OpenClientUseAuth(kEmqttClientPrefix, setup::Config.MQTT.Client, std::move(topics));
}

void Unsubscribe() {
  auto c = emqtt::Client();
  if (!c) {
    qellog::StdLog("EMQTT 未连接上服务器");
    return;
  }
  // Comes before Close, since unsubscribing needs the open connection.
  c->Unsubscribe("");
  c->Close();
}

void emqttCall(emqtt::EmqttClient&, const emqtt::Message& msg) {
  // A message dropped here is not queued or fetched again.
  if (auto [why, busy] = events::DetectionRec({}); busy) {
    events::PublishAndPrintLog(0, gofmt::Sprintf("Emqtt通讯终止%s ", why));
    return;
  }
  if (msg.Payload.empty()) return;
  using Handler = void (*)(const emqtt::Message&);
  const std::pair<std::string, Handler> routes[] = {{RoomStateTopic(), handlerRoomStateData},
                                                    {AidTopic(), handlerSmartRemindData},
                                                    {CacheUpdateTopic(), handlerCacheupdate},
                                                    {CommTopic(), handlerCommData}};
  for (const auto& [topic, handler] : routes) {
    // The task captures its own copy of msg, because it may run after this callback has returned
    // and the reference is gone.
    if (msg.Topic != topic) continue;
    (void)pool::Submit([handler, msg] { handler(msg); });
    return;
  }
}

// The row keeps the sender's Guid as its ID, unlike stored assistant jobs, which get a new one.
// Source, Remark and the sender's State are not carried over; State starts at 0.
void handlerCommData(const emqtt::Message& msg) {
  CommData comm;
  if (auto st = DecodePayload(msg.Payload, comm); !st.ok()) {
    qellog::Infof("解析EMQTT通道[%s] 信息错误:%s", msg.Topic, st.ErrorText());
    return;
  }
  db::QelServiceModel row;
  row.ID = comm.Id;
  row.MsgType = comm.CommType;
  row.Command = comm.CommCommand;
  row.Computer = comm.ComputerName;
  row.Value = comm.CommContent;
  row.ReceiveDateTime = localmsg::ReceiveTimeNow();
  row.State = 0;
  row.IsMoneySaveCard = comm.IsMoneySaveCard;
  row.CardPassword = comm.CardPassword;
  // To the assistant programs on the local broker only, whatever NewTCP says.
  localmsg::PublishQelServiceMsg(row);
}

}  // namespace vdr::work
