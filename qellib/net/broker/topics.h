// The topic store chosen by name ("mem"): the subscription tree and the retained messages.
//
// Levels split at "/"; an empty level reads as "+", a trailing "/" adds no level, every
// level that begins with "$" is refused. A filter a/# matches a itself as well as a/b and
// a/b/c (live and retained alike). A subscriber with several matching filters is listed
// once per filter. Retained copies are immutable once stored.
//
// The retained store is bounded in messages and bytes (SetRetainedLimit); each message is
// counted as its encoded size plus kNodeBytes per level of its topic, for the nodes it
// may hold, against the host that published it. A retained message that would take the
// store past either bound makes room by the fair-share rule over the publishers
// (hostshare::Ledger): from a host within its fair share (or from the service itself), the
// oldest message of the host furthest above its own goes; from a host past its share, its
// own oldest, and when it has none it is not stored ("memtopics/retain: no room for the
// host's retained message", code full). Replacing a topic's message counts it as stored
// now. A message larger than the whole byte bound is not stored ("memtopics/retain:
// retained store is full", code full).
//
// Texts: "Invalid QoS %d", "Subscriber cannot be nil", "memtopics/remove: No topic found",
// "memtopics/remove: No topic found for subscriber", "memtopics/rremove: No topic found",
// the "memtopics/nextTopicLevel: ..." texts, "session: unknown provider %q".
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qellib/net/broker/message.h"

namespace vdr::broker::topics {

constexpr uint8_t MaxQosAllowed = 2;

// A subscriber: one broker connection (or a test's recorder). Identity is the object.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Delivers the message at the given QoS, with RETAIN as given.
  virtual Status OnPublish(const message::PublishMessage& msg, uint8_t qos, bool retain) = 0;
};
using SubscriberPtr = std::shared_ptr<Subscriber>;
using RetainedMsg = std::shared_ptr<const message::Stored<message::PublishMessage>>;

// Splits off the next level: {level, rest}.
Result<std::pair<std::string_view, std::string_view>> NextTopicLevel(std::string_view topic);
// The levels the trees split a topic or filter into: a trailing "/" adds none.
size_t TopicLevels(std::string_view topic);

// About what one node of a tree takes: what a topic or filter is charged per level.
constexpr size_t kNodeBytes = 192;
inline size_t NodeCharge(std::string_view topic) { return TopicLevels(topic) * kNodeBytes; }

struct RetainedLimit {
  size_t messages = std::numeric_limits<size_t>::max();
  size_t bytes = std::numeric_limits<size_t>::max();
};
struct RetainedUsage {
  size_t messages = 0;
  size_t bytes = 0;
};

class TopicsProvider {
 public:
  virtual ~TopicsProvider() = default;
  // The granted QoS, or an error (the SUBACK then carries 0x80 for this filter).
  virtual Result<uint8_t> Subscribe(std::string_view filter, uint8_t qos, SubscriberPtr sub) = 0;
  // Without a subscriber, every subscriber of the filter goes.
  virtual Status Unsubscribe(std::string_view filter, const Subscriber* sub) = 0;
  // Subscribers whose filters match the topic with granted QoS >= qos, and their granted QoS.
  virtual Status Subscribers(std::string_view topic, uint8_t qos, std::vector<SubscriberPtr>& subs,
                             std::vector<uint8_t>& qoss) = 0;
  // An empty payload removes the topic's retained message. `owner` is the host that
  // published it ("" the service itself).
  virtual Status Retain(const message::PublishMessage& msg, const std::string& owner = "") = 0;
  virtual Status Retained(std::string_view filter, std::vector<RetainedMsg>& msgs) = 0;
  virtual void SetRetainedLimit(RetainedLimit limit) = 0;
  virtual RetainedUsage RetainedUse() = 0;
  // The retained messages dropped to make room since the last call.
  virtual uint64_t TakeEvicted() = 0;
  // Empties both trees (the retained bound stays).
  virtual void Close() = 0;
};

Result<std::shared_ptr<TopicsProvider>> NewManager(const std::string& name);

}  // namespace vdr::broker::topics
