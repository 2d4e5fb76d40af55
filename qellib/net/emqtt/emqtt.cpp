/*
 * Makes the in-process MQTT broker from the configuration, puts it in a process-wide slot and
 * serves it on the calling thread. The slot is one shared_ptr behind one mutex; querying,
 * publishing and closing copy it through MQTT() and call the broker after the lock is released, so
 * a long call leaves the slot free. HoldInterruptSignals has to run before StartServer with
 * trap_signals and before other threads start, because a thread started earlier would not hold the
 * signals back.
 */
#include "qellib/net/emqtt/emqtt.h"

#include <mutex>
#include <thread>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/platform/process.h"
#include "qellib/platform/socket.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::emqtt {
namespace {

std::mutex& HolderMu() {
  static NoDestroy<std::mutex> mu;
  return *mu;
}

// The kill signal itself cannot be caught; Terminate stands for it.
constexpr std::initializer_list<platform::Signal> kInterruptSignals = {platform::Signal::Interrupt,
                                                                      platform::Signal::Terminate};

}  // namespace

EmqttServer& Server() {
  static NoDestroy<EmqttServer> s;  // never destroyed: publishers may run while the process exits
  return *s;
}

namespace {
// Returns the slot itself, not a copy, so callers must hold HolderMu while they use the reference.
std::shared_ptr<broker::service::Server>& HeldServer() {
  static NoDestroy<std::shared_ptr<broker::service::Server>> p;
  return *p;
}
}  // namespace

std::shared_ptr<broker::service::Server> EmqttServer::MQTT() const {
  std::lock_guard lk(HolderMu());
  return HeldServer();
}

void EmqttServer::SetMQTT(std::shared_ptr<broker::service::Server> s) {
  std::lock_guard lk(HolderMu());
  HeldServer() = std::move(s);
}

Result<std::vector<Svc>> EmqttServer::GetClients() const {
  auto s = MQTT();
  if (!s) return Error("broker is close");
  return s->GetClients();
}

Status EmqttServer::Publish(std::string_view topic, std::string_view payload) const {
  auto s = MQTT();
  // Having no broker counts as success here, unlike in GetClients, so publishers need not wait for
  // StartServer.
  if (!s) return Status::Ok();
  broker::message::PublishMessage msg;
  if (auto st = msg.SetTopic(topic); !st.ok()) return st;
  msg.SetPayload(payload);
  return s->Publish(msg);
}

void EmqttServer::Close() const {
  if (auto s = MQTT()) s->Close();
}

void HoldInterruptSignals() {
  platform::HoldSignals(kInterruptSignals);
}

void StartServer(const config::MQTTServerSection& cfg, bool trap_signals) {
  auto broker = std::make_shared<broker::service::Server>();
  broker->KeepAlive = 300;
  broker->ConnectTimeout = 2;
  broker->AckTimeout = 20;
  broker->TimeoutRetries = 3;
  broker->MaxConnections = cfg.MaxConnections;
  broker->MaxConnecting = cfg.MaxConnecting;
  broker->MaxQueuedMessages = cfg.MaxQueuedMessages;
  broker->MaxQueuedBytes = cfg.MaxQueuedBytes;
  broker->MaxClientIdBytes = cfg.MaxClientIdBytes;
  broker->MaxTopicLevels = cfg.MaxTopicLevels;
  broker->MaxSubscriptions = cfg.MaxSubscriptions;
  broker->MaxSubscriptionBytes = cfg.MaxSubscriptionBytes;
  broker->MaxHeldBytes = cfg.MaxHeldBytes;
  broker->MaxInflightMessages = cfg.MaxInflightMessages;
  broker->MaxPersistentSessions = cfg.MaxPersistentSessions;
  broker->MaxRetainedMessages = cfg.MaxRetainedMessages;
  broker->MaxRetainedBytes = cfg.MaxRetainedBytes;
  broker->SessionsProvider = "mem";
  broker->TopicsProvider = "mem";
  // The limits are set first, since from here other threads can reach the broker, even before it
  // listens. The slot is not emptied when serving ends, so later calls meet a closed broker.
  Server().SetMQTT(broker);

  if (trap_signals) {
    // The lambda holds its own reference, so the broker stays alive whatever happens to the slot
    // or to StartServer's frame.
    std::thread([broker] {
      platform::Signal sig = platform::WaitSignal(kInterruptSignals);
      qellog::Error("Existing due to trapped signal; " + platform::SignalName(sig));
      broker->Close();
      qellog::Exit(0);
    }).detach();
  }

  const std::string uri = "tcp://:" + cfg.Port;
  // Either address registers the bridge route, but the listener below is started for WsAddr alone.
  if (!cfg.WsAddr.empty() || !cfg.WssAddr.empty()) {
    if (auto st = AddWebsocketHandler(httpd::DefaultMux(), "/mqtt", "tcp://127.0.0.1:" + cfg.Port, cfg.MaxConnections); !st.ok()) {
      qellog::Error(st.ErrorText());
      qellog::StdLog(gofmt::Sprintf("Websocket Handler error: %s", st.ErrorText()));
    }
  }
  if (!cfg.WsAddr.empty()) {
    std::string ws = cfg.WsAddr;
    std::thread([ws] {
      // Never destroyed: it serves until the process ends.
      auto* server = new httpd::Server(httpd::DefaultMux());
      int port = 0;
      // std::stoi throws on text without a leading number or beyond int, and an exception leaving
      // the thread would end the process. "8083" gives 8083, while ":8083" lands in the catch.
      try {
        port = std::stoi(ws);
      } catch (...) {
        qellog::Errorf("开启MQTT WS 访问端口失败: %s", ws);
        return;
      }
      auto st = server->Listen("0.0.0.0", port);
      if (st.ok()) st = server->Serve();
      if (!st.ok()) qellog::Errorf("开启MQTT WS 访问端口失败: %s %s", ws, st.ErrorText());
    }).detach();
    qellog::StdLog(gofmt::Sprintf("开启MQTT WS 访问端口: %s", cfg.WsAddr));
  }
  // A port that cannot be listened on fails before the success line is written.
  Status st = platform::CheckListenAddress(":" + cfg.Port);
  if (st.ok()) {
    qellog::StdLog(gofmt::Sprintf("开启MQTT服务成功: %s", cfg.Port));
    st = broker->ListenAndServe(uri);
  }
  // st holds either the failed address check or the result of serving, so both are reported here.
  if (!st.ok()) {
    const std::string line = gofmt::Sprintf("开启MQTT服务失败: %s", st.ErrorText());
    qellog::StdLog(line);
    qellog::Error(line);  // the console and the assistant programs cannot connect: the log says why
  }
  broker->Close();
}

}  // namespace vdr::emqtt
