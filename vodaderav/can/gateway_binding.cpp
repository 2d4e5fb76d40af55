/*
 * Decides which connection holds a channel and which is to be closed, using two maps: channels_
 * keeps holder and waiter, conns_ leads from a connection to its channel. Connect fills them,
 * Heard confirms the holder or promotes a waiter, and Closed hands over or frees the channel. A
 * connection named in close is no longer in conns_, so its later Heard and Closed calls change
 * nothing.
 */
#include "vodaderav/can/gateway_binding.h"

namespace vdr::can {

GatewayBindings::Change GatewayBindings::Connect(int64_t conn, int64_t channel) {
  Change change;
  Entry& e = channels_[channel];
  if (e.holder == kNone) {
    conns_[conn] = channel;
    e.holder = conn;
    e.spoken = false;
    change.bind = conn;
    return change;
  }
  const bool late = conn < e.holder;  // its connect came after a newer connection's
  change.late = late;
  // With holder 7 already heard, a late 5 is turned away; if 7 is silent and nobody waits, 5
  // becomes the waiter.
  if (late && (e.spoken || e.waiting != kNone)) {
    change.close = conn;  // superseded already
    return change;
  }
  if (e.waiting != kNone) {
    if (conn < e.waiting) {
      change.close = conn;
      return change;
    }
    conns_.erase(e.waiting);
    change.close = e.waiting;
  }
  conns_[conn] = channel;
  e.waiting = conn;
  return change;
}

GatewayBindings::Change GatewayBindings::Heard(int64_t conn) {
  Change change;
  auto c = conns_.find(conn);
  if (c == conns_.end()) return change;
  Entry& e = channels_[c->second];
  if (e.holder == conn) {
    if (e.spoken) return change;
    e.spoken = true;
    if (e.waiting != kNone && e.waiting < conn) {  // an older connection that came late
      conns_.erase(e.waiting);
      change.close = e.waiting;
      e.waiting = kNone;
    }
    return change;
  }
  // A late waiter's records do not displace a newer holder: waiter 5 behind holder 7 stops here.
  if (e.waiting != conn || conn < e.holder) return change;
  if (e.holder != kNone) {
    conns_.erase(e.holder);
    change.close = e.holder;
  }
  e.holder = conn;
  e.waiting = kNone;
  e.spoken = true;
  change.bind = conn;
  return change;
}

GatewayBindings::Change GatewayBindings::Closed(int64_t conn) {
  Change change;
  auto c = conns_.find(conn);
  if (c == conns_.end()) return change;
  const int64_t channel = c->second;
  conns_.erase(c);
  Entry& e = channels_[channel];
  if (e.holder == conn) {
    e.holder = e.waiting;
    e.waiting = kNone;
    // The promoted connection counts as silent until its next record, even if it sent some while
    // waiting.
    e.spoken = false;
    change.bind = e.holder;
  } else if (e.waiting == conn) {
    e.waiting = kNone;
  }
  if (e.holder == kNone && e.waiting == kNone) channels_.erase(channel);
  return change;
}

bool GatewayBindings::IsBound(int64_t conn) const {
  auto c = conns_.find(conn);
  if (c == conns_.end()) return false;
  auto e = channels_.find(c->second);
  return e != channels_.end() && e->second.holder == conn;
}

std::vector<int64_t> GatewayBindings::Bound() const {
  std::vector<int64_t> out;
  for (const auto& [channel, e] : channels_)
    if (e.holder != kNone) out.push_back(e.holder);
  return out;
}

}  // namespace vdr::can
