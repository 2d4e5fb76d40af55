// The local broker's start-up and holder, and its websocket bridge at "/mqtt".
//
// StartServer makes the in-process broker (keep-alive 300 s, connect time-out 2 s,
// acknowledgement time-out 20 s, 3 retries, "mem" stores, the default authenticator, at
// most `MaxConnections` connections),
// registers the websocket bridge on the process-wide route table when a websocket port is
// set, serves that port with the route table, writes "开启MQTT服务成功: %s" and serves the
// broker's TCP port on all interfaces until it is closed ("开启MQTT服务失败: %s" when
// serving fails). The standard-error texts go through qellog::StdLog.
//
// The bridge answers a websocket handshake that carries an Origin header (403 without),
// with the subprotocol the client offered ("mqtt"), dials the broker's TCP port on the
// loopback address (naming that connection to the broker as the websocket's own peer, so
// that it counts against that host) and copies bytes both ways until either side ends; an empty websocket
// message ends it. Binary messages of at most 262,144 bytes (the broker's packet limit)
// pass, piece by piece as they arrive; a longer one is closed with code 1009 at its frame
// header, a text message with code 1003. Every bridge runs on one shared event loop and
// holds no thread of its own; at most `MaxConnections` bridges are open at once (each also
// holds one of the broker's connections), past which a handshake is answered 503.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qellib/common/config/config.h"
#include "qellib/common/result/result.h"
#include "qellib/net/broker/server.h"
#include "qellib/net/httpd/httpd.h"

namespace vdr::emqtt {

using broker::service::Svc;

// The holder of the local broker (empty until StartServer has made it).
class EmqttServer {
 public:
  std::shared_ptr<broker::service::Server> MQTT() const;
  void SetMQTT(std::shared_ptr<broker::service::Server> s);

  // The live clients, or "broker is close" when there is no broker.
  Result<std::vector<Svc>> GetClients() const;
  // A QoS 0 publication into the local broker; nothing when there is no broker.
  Status Publish(std::string_view topic, std::string_view payload) const;
  // Closes the broker (stops its connections, with their wills).
  void Close() const;
};

// The process-wide holder.
EmqttServer& Server();

// Serves the broker; blocks while it serves. With trap_signals, a task takes SIGINT and
// SIGTERM (held back by HoldInterruptSignals): it logs "Existing due to trapped signal;
// <name>" at Error, closes the broker and ends the process with 0.
void StartServer(const config::MQTTServerSection& cfg, bool trap_signals = false);

// Holds SIGINT and SIGTERM back in the calling thread and every thread started after it,
// so the broker's interrupt task takes them.
void HoldInterruptSignals();

// Registers the bridge at `pattern` on the route table, to "tcp://host:port", with at
// most `max_websockets` bridges open at once (1,024 below 1). A refused handshake starts an
// episode logged once at Warn, "MQTT WS 连接数已满(%d个) 拒绝新连接"; the first bridge taken
// with the count back at half the cap ends it, "MQTT WS 连接数恢复 共拒绝%d个连接".
Status AddWebsocketHandler(httpd::Mux& mux, const std::string& pattern, const std::string& addr,
                           int max_websockets = 0);

}  // namespace vdr::emqtt
