// The in-process MQTT broker's server: settings and their defaults, the accept loop, the
// set-up of a new connection up to CONNACK, the registry of live connections, the
// in-process Publish and the shutdown.
//
// Each registered connection prints "(%d/%s) server/handleConnection: Connection
// established." to standard output, and "... connection closed." when it ends.
//
// Texts: "server/ListenAndServe: Server is already running", "session: unknown provider %q",
// "connect/getMessage: 4th byte of remaining length has continuation bit set".
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qellib/common/clock/clock.h"
#include "qellib/common/result/result.h"
#include "qellib/net/broker/message.h"

namespace vdr::broker::service {

// One live client as GetClients lists it.
struct Svc {
  std::string ClientID;
  std::string IP;    // the address before ":"; the whole text when it does not split in two
  std::string Port;  // empty when the address does not split in two
  clock::TimePoint ConTime;
};

struct Core;

class Server {
 public:
  // Settings; 0 or empty takes the default. They are taken once, by the first
  // ListenAndServe or Publish, so set them before the server is shared with other threads.
  int KeepAlive = 0;         // 300 s; governs nothing
  int ConnectTimeout = 0;    // 2 s from accept until the whole CONNECT is read
  int AckTimeout = 0;        // 20 s; governs nothing
  int TimeoutRetries = 0;    // 3; governs nothing
  // 10,000 connections open at once (TCP and the websocket bridge's alike, from accept until
  // their stop); past it a new one is closed before its CONNECT is read. The first refusal
  // of an episode is logged at Warn, "MQTT服务 连接数已满(%d个) 关闭新连接", and when the
  // open connections are back at half the cap, "MQTT服务 连接数恢复 共拒绝%d个连接".
  int MaxConnections = 0;
  // 1,024 of them before their CONNECT has been read: past it a new socket closes the one
  // waiting longest ("MQTT服务 未登录连接数已满(%d个) 关闭等待最久的连接").
  int MaxConnecting = 0;
  // Past the cap, a host within its fair share of it (the cap over the hosts holding
  // connections; IPv6 by its /64, a websocket by its own peer) closes the longest-idle
  // connection of the host furthest above its own; a host past its share is refused
  // (admission.h). Each refusal episode is logged once with its count at its end.
  // What one client holds for delivery (its outbound queue and its deliveries awaiting
  // acknowledgement): 1,000 messages and 8 MiB, whichever comes first; past it a delivery
  // to that client is dropped, logged once per episode with the count (connection.h).
  int MaxQueuedMessages = 0;
  int MaxQueuedBytes = 0;
  // What one client may make the broker hold (budgets.h says what a refusal does and logs):
  int MaxClientIdBytes = 0;     // 256 bytes in a client identifier
  int MaxTopicLevels = 0;       // 64 levels in a topic or filter
  int MaxSubscriptions = 0;     // 1,000 filters per session
  int MaxSubscriptionBytes = 0; // 1 MiB of filters per session
  // Every byte held for the clients of one host, in one account per host within this
  // total: 512 MiB (hostbytes.h says who gives way at it and what a refusal logs).
  int MaxHeldBytes = 0;
  // QoS 1 and 2 deliveries awaiting acknowledgement per client: 20; past it deliveries
  // wait in the client's outbound queue, inside its bounds.
  int MaxInflightMessages = 0;
  // 1,000 sessions kept without clean session, shared by the same fair-share rule.
  int MaxPersistentSessions = 0;
  int MaxRetainedMessages = 0;  // 10,000 retained messages
  int MaxRetainedBytes = 0;     // 16 MiB of retained messages
  std::string Authenticator;     // "mockSuccess"
  std::string SessionsProvider;  // "mem"
  std::string TopicsProvider;    // "mem"

  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "tcp://:1883": listens (all interfaces for an empty host) and accepts until Close.
  // Gives nothing when closed, or the listen or accept error.
  Status ListenAndServe(const std::string& uri);
  // The listener's address once listening ("" before), for callers that asked for port 0.
  std::string Addr() const;

  // Delivers a message built in the process to every matching subscriber, as a client's
  // QoS 0 publication would be.
  Status Publish(message::PublishMessage& msg);
  std::vector<Svc> GetClients() const;
  // Stops accepting, stops every connection (with its will), empties both stores.
  void Close();

 private:
  // Copies the settings into the core, once: a Publish from another thread may come
  // before ListenAndServe has started.
  void TakeSettings();

  std::shared_ptr<Core> core_;
  std::once_flag settings_once_;
};

// Test hook: connections are numbered from 1 again (the numbers behind "internalclient<n>"
// are process-wide), as in a fresh process.
void ResetConnectionIdsForTest();

}  // namespace vdr::broker::service
