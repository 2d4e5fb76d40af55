// The shared library's configuration record, JsonConfig.
//
// A service record embeds it, so its sections sit at the top level of the service's
// configuration file. The sections of the library's own clients (HTTPConfig,
// MongoConfig, ...) are accepted and kept as read; only the HTTP client's time-out gets a
// default. Check() fills the defaults of every section.
#pragma once

#include <string>

#include "qellib/common/jsonx/jsonx.h"

namespace vdr::config {

// The answer the assistant server expects to its probe; set when the link starts.
inline constexpr const char* kDefaultTCPType = "ZadadedIvozirediz";
// Time-out of the library's HTTP client in milliseconds; a smaller value is raised to it.
inline constexpr int kDefaultHTTPTimeout = 30000;

struct HTTPSection {
  int Timeout = 0;     // milliseconds
  jsonx::Json Extra;   // the circuit-breaker settings, not used by this service
};

struct TCPSection {
  std::string Host;  // assistant server host
  std::string Port;  // assistant server port
  std::string Type;  // the answer to the assistant server's probe
};

struct MQTTClientSection {
  std::string Server;  // cloud broker address
  std::string Port;
  std::string UserName;
  std::string Password;
};

struct MQTTServerSection {
  std::string Port;     // local broker TCP port
  std::string WsAddr;   // local broker websocket port
  std::string WssAddr;  // local broker secure websocket port
  int MaxConnections = 0;  // local broker connections open at once (TCP and websocket); 10,000 below 1
  int MaxConnecting = 0;   // of them before their CONNECT has been read; 1,024 below 1
  // What one local broker client holds for delivery; 1,000 messages and 8 MiB below 1.
  int MaxQueuedMessages = 0;
  int MaxQueuedBytes = 0;
  // What one client may make the local broker hold; each takes its default below 1.
  int MaxClientIdBytes = 0;     // bytes in a client identifier; 256
  int MaxTopicLevels = 0;       // levels in a topic or filter; 64
  int MaxSubscriptions = 0;     // filters per session; 1,000
  int MaxSubscriptionBytes = 0; // bytes of filters per session, 192 more per level; 1 MiB
  // Every byte the local broker holds for all hosts' clients, shared by fair shares; 512 MiB.
  int MaxHeldBytes = 0;
  int MaxInflightMessages = 0;    // QoS 1 and 2 deliveries awaiting acknowledgement per client; 20
  int MaxPersistentSessions = 0;  // sessions kept for clients without clean session; 1,000
  int MaxRetainedMessages = 0;  // retained messages; 10,000
  int MaxRetainedBytes = 0;     // bytes of retained messages; 16 MiB
};

struct MQTTSection {
  MQTTClientSection Client;
  MQTTServerSection Server;
};

struct ATTSection {
  int Delay = 0;
  int ErrorDelay = 0;
  int TimeZone = 0;
  int Realtime = 0;
};

struct CallerSection {
  int LineCount = 0;
  bool Enable = false;
};

struct JsonConfig {
  HTTPSection HTTPConfig;
  // Sections of library clients the service does not use: accepted, kept, ignored.
  jsonx::Json MongoConfig, RedisConfig, TraceConfig, AuthToken, Sentry, Kafka, SlowInterface, Rabbit, AcmConfig;
  TCPSection TCP;
  MQTTSection MQTT;
  ATTSection ATT;
  CallerSection Caller;

  // Fills the library sections' defaults; each only where the value is empty or zero
  // (ATT: below 1).
  void Check();
};

VDR_JSON(TCPSection, Host, Port, Type)
VDR_JSON(MQTTClientSection, Server, Port, UserName, Password)
VDR_JSON(MQTTServerSection, Port, WsAddr, WssAddr, MaxConnections, MaxConnecting, MaxQueuedMessages,
         MaxQueuedBytes, MaxClientIdBytes, MaxTopicLevels, MaxSubscriptions, MaxSubscriptionBytes, MaxHeldBytes,
         MaxInflightMessages, MaxPersistentSessions, MaxRetainedMessages, MaxRetainedBytes)
VDR_JSON(MQTTSection, Client, Server)
VDR_JSON(ATTSection, Delay, ErrorDelay, TimeZone, Realtime)
VDR_JSON(CallerSection, LineCount, Enable)

// HTTPConfig keeps every member it was given; Timeout is the one that is read.
bool DecodeValue(const jsonx::Json& j, HTTPSection& v, jsonx::Ctx& ctx);
void to_json(jsonx::OJson& j, const HTTPSection& v);
void to_json(jsonx::Json& j, const HTTPSection& v);

VDR_JSON(JsonConfig, HTTPConfig, MongoConfig, RedisConfig, TraceConfig, AuthToken, Sentry, Kafka, SlowInterface, Rabbit,
         AcmConfig, TCP, MQTT, ATT, Caller)

}  // namespace vdr::config
