/*
 * Reads, writes and completes the shared configuration record. The HTTP section has its own JSON
 * functions because it carries members it does not interpret: decoding keeps the whole object in
 * Extra, and encoding starts from Extra again. Check belongs after decoding, since it judges what
 * the input left empty or too small.
 */
#include "qellib/common/config/config.h"

#include <algorithm>

namespace vdr::config {

namespace {
void AtLeastOne(int& v, int fallback) {
  if (v < 1) v = fallback;
}
void IfEmpty(std::string& v, const char* fallback) {
  if (v.empty()) v = fallback;
}
}  // namespace

// A null section succeeds and leaves v as it was; another non-object fails.
bool DecodeValue(const jsonx::Json& j, HTTPSection& v, jsonx::Ctx& ctx) {
  if (j.is_null()) return true;
  if (!j.is_object()) return ctx.Fail(j, "HTTPConfig");
  v.Extra = j;
  if (const auto* t = jsonx::Find(j, "Timeout")) {
    ctx.Enter("HTTPConfig", "Timeout");
    if (!jsonx::DecodeValue(*t, v.Timeout, ctx)) return false;
    ctx.Leave();
  }
  return true;
}

void to_json(jsonx::OJson& j, const HTTPSection& v) {
  j = v.Extra.is_object() ? jsonx::OJson::parse(v.Extra.dump()) : jsonx::OJson::object();
  // Written last, so the current Timeout, perhaps raised by Check, replaces the one still inside
  // Extra.
  j["Timeout"] = v.Timeout;
}

void to_json(jsonx::Json& j, const HTTPSection& v) {
  j = v.Extra.is_object() ? v.Extra : jsonx::Json::object();
  j["Timeout"] = v.Timeout;
}

void JsonConfig::Check() {
  if (HTTPConfig.Timeout < kDefaultHTTPTimeout) HTTPConfig.Timeout = kDefaultHTTPTimeout;
  IfEmpty(TCP.Host, "127.0.0.1");
  IfEmpty(TCP.Port, "5201");
  AtLeastOne(ATT.Delay, 5);
  AtLeastOne(ATT.ErrorDelay, 10);
  AtLeastOne(ATT.TimeZone, 8);
  AtLeastOne(ATT.Realtime, 1);
  // Zero alone is replaced here; a negative count stays.
  if (Caller.LineCount == 0) Caller.LineCount = 1;
  IfEmpty(MQTT.Server.Port, "1883");
  IfEmpty(MQTT.Server.WsAddr, "18080");
  IfEmpty(MQTT.Server.WssAddr, "18081");
  AtLeastOne(MQTT.Server.MaxConnections, 10000);
  AtLeastOne(MQTT.Server.MaxConnecting, 1024);
  AtLeastOne(MQTT.Server.MaxQueuedMessages, 1000);
  AtLeastOne(MQTT.Server.MaxQueuedBytes, 8 << 20);
  AtLeastOne(MQTT.Server.MaxClientIdBytes, 256);
  AtLeastOne(MQTT.Server.MaxTopicLevels, 64);
  AtLeastOne(MQTT.Server.MaxSubscriptions, 1000);
  AtLeastOne(MQTT.Server.MaxSubscriptionBytes, 1 << 20);
  // 536,870,912 bytes, which still fits an int; 2048 << 20 would not.
  AtLeastOne(MQTT.Server.MaxHeldBytes, 512 << 20);
  AtLeastOne(MQTT.Server.MaxInflightMessages, 20);
  AtLeastOne(MQTT.Server.MaxPersistentSessions, 1000);
  AtLeastOne(MQTT.Server.MaxRetainedMessages, 10000);
  AtLeastOne(MQTT.Server.MaxRetainedBytes, 16 << 20);
}

}  // namespace vdr::config
