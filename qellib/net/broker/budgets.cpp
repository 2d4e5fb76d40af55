/*
 * Judges CONNECTs, packets, filters, kept sessions and retained messages against the configured
 * bounds and returns verdicts for the caller to act on. Counted refusals are logged by episode: a
 * counter leaving 0 writes the first line, and the line that reports the total sets it back to 0.
 * The broker-wide counters live in Budgets under mu_, while those for filters live in the session.
 * The topic store and the session provider are called before mu_ is taken, so their work does not
 * run under it.
 */
#include "qellib/net/broker/budgets.h"

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/net/broker/admission.h"

namespace vdr::broker::service {

using message::MessageType;
using sessions::Refusal;

std::string LogId(std::string_view id) {
  std::string out;
  size_t chars = 0;
  for (char c : id) {
    const auto b = static_cast<uint8_t>(c);
    // UTF-8 continuation bytes are not counted, so a well-formed id is cut between characters: 65
    // two-byte characters come out as 64, in 128 bytes.
    const bool continuation = (b & 0xC0) == 0x80;
    if (!continuation && ++chars > kLogIdChars) break;
    out.push_back(b < 0x20 || b == 0x7F ? '?' : c);
  }
  return out;
}

std::string ConnName::Text() const { return gofmt::Sprintf("%d/%s", id, LogId(client_id)); }

namespace {

Error Malformed(const std::string& why) { return Error(why, ErrorCode::kClosed); }

// The reason a will topic is refused with CONNACK 2, or "" when it may be used.
std::string WillTopicRefusal(std::string_view topic, size_t max_levels) {
  if (!message::ValidTopic(topic)) return "empty or wildcard will topic";
  if (topics::TopicLevels(topic) > max_levels) return gofmt::Sprintf("will topic past %d levels", max_levels);
  return "";
}

}  // namespace

// ---- the hosts' bytes ----

std::shared_ptr<HostBytes> Budgets::Bytes() const {
  // The limits are read once, at the first call; changing held_bytes or loopback_reserve after
  // that does not reach the account.
  std::call_once(bytes_once_, [this] { bytes_ = std::make_shared<HostBytes>(limits.held_bytes, limits.loopback_reserve); });
  return bytes_;
}

// ---- per client ----

void Budgets::Apply(topics::TopicsProvider& topics) const {
  topics.SetRetainedLimit({limits.retained_messages, limits.retained_bytes});
}

ConnectVerdict Budgets::CheckConnect(const message::ConnectMessage& req, const std::string& remote) {
  // Checked first because this case closes without a CONNACK, while the two below are answered
  // with one: a CONNECT with both a malformed will topic and an overlong id is closed.
  if (req.WillFlag() && !message::ValidUtf8(req.WillTopic())) {
    qellog::Warnf("MQTT服务 连接请求不合规 关闭连接 %s: %s", remote, "will topic is not well-formed UTF-8");
    return ConnectVerdict::kClose;
  }
  if (req.ClientId().size() > limits.client_id_bytes) {
    std::lock_guard lk(mu_);
    if (long_ids_++ == 0) qellog::Warnf("MQTT服务 客户端ID超过%d字节 拒绝连接 %s", limits.client_id_bytes, remote);
    return ConnectVerdict::kRefuse;
  }
  if (req.WillFlag()) {
    if (auto why = WillTopicRefusal(req.WillTopic(), limits.topic_levels); !why.empty()) {
      qellog::Warnf("MQTT服务 连接请求不合规 拒绝连接 %s: %s", remote, why);
      return ConnectVerdict::kRefuse;
    }
  }
  // Only a CONNECT that passed each check gets here. One refused for its will topic leaves the
  // episode of long ids open even though its own id fits.
  std::lock_guard lk(mu_);
  if (long_ids_ != 0) {
    qellog::Warnf("MQTT服务 客户端ID超长 共拒绝%d个连接", long_ids_);
    long_ids_ = 0;
  }
  return ConnectVerdict::kAccept;
}

Status Budgets::CheckPacket(const message::Message& m, ConnName who) const {
  std::string why;
  switch (m.Type()) {
    case MessageType::PUBLISH: {
      const auto& p = static_cast<const message::PublishMessage&>(m);
      if (!message::ValidUtf8(p.Topic()))
        why = "topic is not well-formed UTF-8";
      else if (topics::TopicLevels(p.Topic()) > limits.topic_levels)
        why = gofmt::Sprintf("topic past %d levels", limits.topic_levels);
      else if (p.QoS() > 0 && p.PacketId() == 0)
        why = gofmt::Sprintf("packet identifier 0 on a QoS %d PUBLISH", p.QoS());
      break;
    }
    // Depth is not checked here as it is for PUBLISH: AdmitFilter turns down a filter that is too
    // deep by itself, and the connection goes on.
    case MessageType::SUBSCRIBE: {
      const auto& s = static_cast<const message::SubscribeMessage&>(m);
      if (s.PacketId() == 0) why = "packet identifier 0 on a SUBSCRIBE";
      // The scan stops at the first fault, so a packet identifier of 0 is the reason reported even
      // when a filter is bad too. Topics() and Qos() are read by the same index and must be
      // equally long.
      for (size_t k = 0; k < s.Topics().size() && why.empty(); ++k) {
        if (!message::ValidUtf8(s.Topics()[k]))
          why = "filter is not well-formed UTF-8";
        else if (s.Qos()[k] > message::kMaxQos)
          why = gofmt::Sprintf("requested QoS byte %d", s.Qos()[k]);
      }
      break;
    }
    case MessageType::UNSUBSCRIBE: {
      const auto& u = static_cast<const message::UnsubscribeMessage&>(m);
      if (u.PacketId() == 0) why = "packet identifier 0 on an UNSUBSCRIBE";
      for (size_t k = 0; k < u.Topics().size() && why.empty(); ++k)
        if (!message::ValidUtf8(u.Topics()[k])) why = "filter is not well-formed UTF-8";
      break;
    }
    default:
      break;
  }
  if (why.empty()) return Status::Ok();
  qellog::Warnf("(%s) MQTT服务 数据包不合规 关闭连接: %s", who.Text(), why);
  return Malformed(why);
}

bool Budgets::AdmitFilter(std::string_view filter, sessions::Session& sess, ConnName who) const {
  if (topics::TopicLevels(filter) > limits.topic_levels) {
    if (sess.Refused(Refusal::kLevels) == 1) qellog::Warnf("(%s) MQTT服务 订阅主题超过%d层 拒绝订阅", who.Text(), limits.topic_levels);
    return false;
  }
  const std::string f(filter);
  if (!sess.RoomForTopic(f, {limits.subscriptions, limits.subscription_bytes})) {
    if (sess.Refused(Refusal::kBudget) == 1)
      qellog::Warnf("(%s) MQTT服务 订阅已满(%d个 %d字节) 拒绝新订阅", who.Text(), limits.subscriptions,
                    limits.subscription_bytes);
    return false;
  }
  // The host's account is asked last, so a filter refused by the session's own bounds does not
  // reach it. A refusal here counts in neither of the session's episodes.
  if (!Bytes()->For(sess.Owner())->Admit(static_cast<int64_t>(sessions::FilterCharge(f)), Holding::kFilters)) return false;
  // Back at half the budget, an episode of refusals ends.
  auto held = sess.TopicsHeld();
  // Both figures must be down to half: by default 500 filters and 512 KiB, so 400 filters holding
  // 600 KiB keep the episode open. The gap stops a session hovering at its bound from logging each
  // time.
  if (held.filters <= limits.subscriptions / 2 && held.bytes <= limits.subscription_bytes / 2)
    if (uint64_t n = sess.EndRefusals(Refusal::kBudget)) qellog::Warnf("(%s) MQTT服务 订阅数恢复 共拒绝%d个订阅", who.Text(), n);
  return true;
}

void Budgets::Ended(sessions::Session& sess, ConnName who) const {
  sess.Detach();
  // AdmitFilter ends only the budget episode, so refusals for depth are totalled here, when the
  // connection stops.
  if (uint64_t n = sess.EndRefusals(Refusal::kLevels))
    qellog::Warnf("(%s) MQTT服务 共拒绝%d个超过%d层的订阅", who.Text(), n, limits.topic_levels);
  if (uint64_t n = sess.EndRefusals(Refusal::kBudget)) qellog::Warnf("(%s) MQTT服务 订阅数恢复 共拒绝%d个订阅", who.Text(), n);
}

bool Budgets::AdmitPersistent(sessions::SessionsProvider& sessions, const std::string& remote) {
  const std::string address = AddressGroup(remote);
  // The ledger is rebuilt from the provider's own counts at each call, so there is no second tally
  // to keep in step as sessions come and go.
  hostshare::Ledger kept(static_cast<int64_t>(limits.persistent_sessions));
  for (const auto& [owner, n] : sessions.PersistentByOwner()) kept.Charge(owner, static_cast<int64_t>(n));
  const auto v = kept.Ask(address);
  bool dropped = false;
  if (v.kind == hostshare::Verdict::Kind::kTakeFrom) {
    // Within its fair share: an offline session of the host furthest above its own makes
    // room (of the next one when each of those is online); when none is offline the new one
    // is kept beside them: their clients' bytes are their hosts' (hostbytes.h).
    for (const auto& host : kept.AboveFairShare())
      if ((dropped = sessions.DropOfflineLongest(host))) break;
  } else if (v.kind == hostshare::Verdict::Kind::kRefuse) {
    dropped = sessions.DropOfflineLongest(address);  // past its share: its own gives way
  }
  std::lock_guard lk(mu_);
  // Reached with dropped false when a host past its share has no offline session to give up.
  if (v.kind == hostshare::Verdict::Kind::kRefuse && !dropped) {
    if (unkept_++ == 0) qellog::Warnf("MQTT服务 持久会话已满(%d个) 拒绝新的持久会话 %s", limits.persistent_sessions, remote);
    return false;
  }
  if (dropped) {
    if (dropped_++ == 0) qellog::Warnf("MQTT服务 持久会话已满(%d个) 删除离线最久的会话", limits.persistent_sessions);
    return true;
  }
  // A kTakeFrom that found nobody offline is accepted here above the bound. It must not end the
  // episodes, since the store is still full.
  if (v.kind != hostshare::Verdict::Kind::kTake) return true;
  // A session kept without dropping another, below the bound, ends the episodes.
  if (dropped_ != 0) {
    qellog::Warnf("MQTT服务 持久会话恢复 共删除%d个离线会话", dropped_);
    dropped_ = 0;
  }
  if (unkept_ != 0) {
    qellog::Warnf("MQTT服务 持久会话恢复 共拒绝%d个连接", unkept_);
    unkept_ = 0;
  }
  return true;
}

void Budgets::Retain(topics::TopicsProvider& topics, const message::PublishMessage& msg, const std::string& owner) {
  auto st = topics.Retain(msg, owner);
  // An empty payload clears a topic's retained message in MQTT, so evictions are collected only
  // after a message has really been stored.
  const uint64_t evicted = st.ok() && !msg.Payload().empty() ? topics.TakeEvicted() : 0;
  const auto use = topics.RetainedUse();
  std::lock_guard lk(mu_);
  if (st.FailedWith(ErrorCode::kFull)) {  // larger than the whole store, or past its host's share
    if (unretained_++ == 0)
      qellog::Warnf("MQTT服务 保留消息已满(%d条 %d字节) 不再保留新消息", limits.retained_messages, limits.retained_bytes);
  } else if (evicted != 0) {
    // Tested before adding, since one large message can push out several: if the first evicts 3,
    // one line is logged and the count starts at 3.
    if (evicted_ == 0)
      qellog::Warnf("MQTT服务 保留消息已满(%d条 %d字节) 删除最早的保留消息", limits.retained_messages, limits.retained_bytes);
    evicted_ += evicted;
  }
  // The episodes end once the store is back at half its bounds, so that a full store whose
  // topics are replaced in turn logs nothing more.
  if (use.messages > limits.retained_messages / 2 || use.bytes > limits.retained_bytes / 2) return;
  // By default this needs at most 5,000 messages and 8 MiB in the store. The PUBLISH that gets it
  // there may be an empty one clearing a topic.
  if (evicted_ != 0) {
    qellog::Warnf("MQTT服务 保留消息恢复 共删除%d条最早的保留消息", evicted_);
    evicted_ = 0;
  }
  if (unretained_ != 0) {
    qellog::Warnf("MQTT服务 保留消息恢复 共未保留%d条消息", unretained_);
    unretained_ = 0;
  }
}

}  // namespace vdr::broker::service
