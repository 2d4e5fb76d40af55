// Sessions, acknowledgement queues, the topic tree with its retained messages, and the
// authenticators.
#include <gtest/gtest.h>

#include "qellib/net/broker/auth.h"
#include "qellib/net/broker/sessions.h"
#include "qellib/net/broker/topics.h"

namespace vdr::broker {
namespace {

using message::MessageType;
using message::PublishMessage;

// Serves only as an identity: the tree tests subscribe it and compare its pointer, so OnPublish
// accepts the message and keeps nothing.
struct Recorder : topics::Subscriber {
  Status OnPublish(const PublishMessage&, uint8_t, bool) override { return Status::Ok(); }
};

// Close runs before the tree is used because it drops whatever retained messages the provider
// holds. It does not undo a limit set with SetRetainedLimit.
std::shared_ptr<topics::TopicsProvider> Fresh() {
  auto t = topics::NewManager("mem").value();
  t->Close();
  return t;
}

// Counts the entries the lookup lists, not distinct subscribers, so one subscriber with two
// matching filters counts twice. A null `who` counts every entry. A refused topic is recorded as a
// test failure, but the count still returns.
int Count(topics::TopicsProvider& t, const std::string& topic, const topics::Subscriber* who = nullptr) {
  std::vector<topics::SubscriberPtr> subs;
  std::vector<uint8_t> q;
  EXPECT_TRUE(t.Subscribers(topic, 0, subs, q).ok()) << topic;
  int n = 0;
  for (auto& s : subs) n += (who == nullptr || s.get() == who) ? 1 : 0;
  return n;
}

TEST(TopicTree, MatchingTable) {
  struct Case { std::string filter, topic; bool match; };
  // "#" also covers its parent level, so "a/#" matches "a". An empty level before the last one
  // matches any single level, as "+" does: "/a" takes "x/a", and "a//b" takes "a/x/b". A trailing
  // "/" adds no level, so "a/" equals "a".
  std::vector<Case> cases = {
      {"a/b", "a/b", true},   {"a/+", "a/b", true},  {"a/+", "a/b/c", false}, {"a/#", "a/b/c", true},
      {"a/#", "a", true},     {"#", "a/b", true},    {"+/a", "/a", true},     {"/a", "x/a", true},
      {"a/", "a", true},      {"a//b", "a/x/b", true}, {"a/b", "a/c", false}, {"+", "a/b", false},
  };
  // Each case gets an emptied tree with a single subscription, so the count can only be 1 for a
  // match and 0 otherwise.
  for (const auto& c : cases) {
    auto t = Fresh();
    auto r = std::make_shared<Recorder>();
    ASSERT_TRUE(t->Subscribe(c.filter, 0, r).ok()) << c.filter;
    EXPECT_EQ(Count(*t, c.topic) == 1, c.match) << c.filter << " vs " << c.topic;
  }
}

TEST(TopicTree, RefusalsQosAndDuplicates) {
  auto t = Fresh();
  auto r = std::make_shared<Recorder>();
  EXPECT_EQ(t->Subscribe("$SYS/x", 0, r).ErrorText(), "memtopics/nextTopicLevel: Cannot publish to $ topics");
  // The "$" is refused at an inner level too, not just at the start of the filter.
  EXPECT_EQ(t->Subscribe("a/$b", 0, r).ErrorText(), "memtopics/nextTopicLevel: Cannot publish to $ topics");
  EXPECT_EQ(t->Subscribe("a/#/b", 0, r).ErrorText(),
            "memtopics/nextTopicLevel: Multi-level wildcard found in topic and it's not at the last level");
  EXPECT_EQ(t->Subscribe("a/b+", 0, r).ErrorText(),
            "memtopics/nextTopicLevel: Wildcard character '+' must occupy entire topic level");
  EXPECT_EQ(t->Subscribe("a", 3, r).ErrorText(), "Invalid QoS 3");
  EXPECT_EQ(t->Subscribe("a", 0, nullptr).ErrorText(), "Subscriber cannot be nil");
  std::vector<topics::SubscriberPtr> subs;
  std::vector<uint8_t> q;
  EXPECT_EQ(t->Subscribers("$SYS/x", 0, subs, q).ErrorText(), "memtopics/nextTopicLevel: Cannot publish to $ topics");

  ASSERT_TRUE(t->Subscribe("a/b", 0, r).ok());
  // Subscribing again with the same filter replaces the QoS instead of adding an entry. The lookup
  // below passes QoS 0 yet reports 1, the subscription's own QoS, at the same index as its
  // subscriber.
  ASSERT_TRUE(t->Subscribe("a/b", 1, r).ok());
  ASSERT_TRUE(t->Subscribers("a/b", 0, subs, q).ok());
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(q[0], 1);
  // Two matching filters: listed twice.
  ASSERT_TRUE(t->Subscribe("a/+", 0, r).ok());
  EXPECT_EQ(Count(*t, "a/b"), 2);
  // Two different refusals: "x/y" has no node in the tree, while "a/b" exists but does not hold
  // this subscriber, which is matched by pointer.
  EXPECT_EQ(t->Unsubscribe("x/y", r.get()).ErrorText(), "memtopics/remove: No topic found");
  auto other = std::make_shared<Recorder>();
  EXPECT_EQ(t->Unsubscribe("a/b", other.get()).ErrorText(), "memtopics/remove: No topic found for subscriber");
  ASSERT_TRUE(t->Unsubscribe("a/b", r.get()).ok());
  // The entry left comes from "a/+", which removing "a/b" does not touch.
  EXPECT_EQ(Count(*t, "a/b"), 1);
}

TEST(TopicTree, RetainedMessages) {
  auto t = Fresh();
  // An ASSERT in here returns only from the lambda, so the test itself carries on after a failure.
  auto retain = [&](const std::string& topic, const std::string& payload) {
    PublishMessage m;
    ASSERT_TRUE(m.SetTopic(topic).ok());
    m.SetPayload(payload);
    if (payload.empty()) {  // a client's empty retained PUBLISH
      static std::vector<uint8_t> raw;
      // A PUBLISH at QoS 0 with RETAIN set, holding only the topic. For "a/b/c" the remaining
      // length is 2 + 5 = 7. The single length byte is valid for topics of up to 125 bytes.
      raw = {0x31, static_cast<uint8_t>(2 + topic.size()), 0, static_cast<uint8_t>(topic.size())};
      raw.insert(raw.end(), topic.begin(), topic.end());
      PublishMessage d;
      ASSERT_TRUE(d.Decode(message::Bytes(raw)).ok());
      ASSERT_TRUE(t->Retain(d).ok());
      return;
    }
    ASSERT_TRUE(t->Retain(m).ok());
  };
  retain("a", "1");
  retain("a/b/c", "2");
  std::vector<topics::RetainedMsg> got;
  ASSERT_TRUE(t->Retained("a/#", got).ok());
  EXPECT_EQ(got.size(), 2u);  // a itself too
  auto first = got;
  // An empty payload removes the retained message for its topic, which leaves just "a" under
  // "a/#".
  retain("a/b/c", "");
  got.clear();
  ASSERT_TRUE(t->Retained("a/#", got).ok());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->msg.Payload(), "1");
  retain("a", "3");  // a copy handed out before never changes
  // Either position is accepted, so the check does not depend on the order in which Retained lists
  // messages.
  EXPECT_EQ(first[0]->msg.Payload() == "1" || first[1]->msg.Payload() == "1", true);
  got.clear();
  ASSERT_TRUE(t->Retained("+", got).ok());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->msg.Payload(), "3");
}

TEST(TopicTree, RetainedStoreIsBoundedInMessagesAndBytes) {
  auto t = Fresh();
  // Returns the status so that callers can check a refusal. EXPECT is needed here because ASSERT
  // only works in a function returning void.
  auto retain = [&](const std::string& topic, size_t payload) {
    PublishMessage m;
    EXPECT_TRUE(m.SetTopic(topic).ok());
    m.SetPayload(std::string(payload, 'p'));
    return t->Retain(m);
  };
  EXPECT_EQ(topics::TopicLevels("a"), 1u);
  EXPECT_EQ(topics::TopicLevels("a/"), 1u);  // a trailing "/" adds no level
  EXPECT_EQ(topics::TopicLevels("/a"), 2u);
  EXPECT_EQ(topics::TopicLevels("a//b"), 3u);
  // "x/y": 2 levels, encoded in 2 + 2 + 3 + payload bytes.
  const size_t charge100 = 2 + 2 + 3 + 100 + 2 * topics::kNodeBytes;
  // Room for two messages and for exactly the bytes of two with a 100-byte payload, so either
  // bound can be the one that evicts.
  t->SetRetainedLimit({2, 2 * charge100});
  ASSERT_TRUE(retain("x/y", 100).ok());
  ASSERT_TRUE(retain("x/z", 100).ok());
  EXPECT_EQ(t->RetainedUse().messages, 2u);
  EXPECT_EQ(t->RetainedUse().bytes, 2 * charge100);
  // Lists the topics in the order Retained gives them. The expected strings follow topic order,
  // not age: "x/w" comes before "x/z" although it was stored later.
  auto held = [&] {
    std::vector<topics::RetainedMsg> got;
    EXPECT_TRUE(t->Retained("x/#", got).ok());
    std::string topics;
    for (auto& r : got) topics += std::string(r->msg.Topic()) + " ";
    return topics;
  };
  // Past a bound the message stored longest ago makes room; a replacement counts as new.
  EXPECT_TRUE(retain("x/w", 1).ok());  // a third message: x/y goes
  EXPECT_EQ(held(), "x/w x/z ");
  EXPECT_EQ(t->TakeEvicted(), 1u);
  // The replacement makes x/z newer than x/w, which is why x/w is the one to go next.
  EXPECT_TRUE(retain("x/z", 60).ok());  // a smaller replacement: nothing goes
  EXPECT_EQ(t->TakeEvicted(), 0u);
  EXPECT_TRUE(retain("x/y", 110).ok());  // x/w goes for the count
  EXPECT_EQ(held(), "x/y x/z ");
  EXPECT_EQ(t->TakeEvicted(), 1u);
  // Dropping x/z satisfies the count, but payloads of 110 and 100 bytes exceed the 200 that fit at
  // two levels each, so x/y goes too. TakeEvicted resets its counter on reading, hence 2 here and
  // not a running total.
  EXPECT_TRUE(retain("x/v", 100).ok());  // x/z for the count, then x/y for the bytes
  EXPECT_EQ(held(), "x/v ");
  EXPECT_EQ(t->TakeEvicted(), 2u);
  EXPECT_EQ(t->RetainedUse().bytes, charge100);
  // A message that could never fit is refused before anything is evicted, so x/v survives.
  EXPECT_TRUE(retain("x/u", 2 * charge100).FailedWith(ErrorCode::kFull));  // larger than the store
  EXPECT_EQ(held(), "x/v ");
  t->Close();  // empties the store; the bound stays
  EXPECT_EQ(t->RetainedUse().messages, 0u);
  EXPECT_EQ(t->RetainedUse().bytes, 0u);
  // Puts the default limit back, since Close leaves the small one in force.
  t->SetRetainedLimit({});
}

TEST(AckQueue, GrowsInOrderAndCompletesFromTheHead) {
  sessions::Ackqueue q;
  for (int k = 1; k <= 17; ++k) ASSERT_TRUE(q.WaitFramed(MessageType::PUBLISH, static_cast<uint16_t>(k), false, {1, 2, 3}).ok());
  // Seventeen waiting entries do not fit in 16 slots; the capacity ends at the next power of two.
  EXPECT_EQ(q.Capacity(), 32u);
  EXPECT_EQ(q.WaitFramed(MessageType::PUBLISH, 3, false, {1}).ErrorText(),
            "ack/insert: duplicate packet ID for PUBLISH message, but DUP flag is not set");
  EXPECT_TRUE(q.WaitFramed(MessageType::PUBLISH, 3, true, {1}).ok());
  // Packet IDs are shared between message types: 3 is taken by a PUBLISH, so a SUBSCRIBE cannot
  // use it.
  EXPECT_EQ(q.WaitFramed(MessageType::SUBSCRIBE, 3, false, {1}).ErrorText(), "ack/insert: duplicate packet ID for SUBSCRIBE message");
  message::PubackMessage a2;
  a2.SetPacketId(2);
  ASSERT_TRUE(q.Ack(a2).ok());
  // ID 2 is acknowledged but stays queued behind ID 1, because entries are released only from the
  // head. Acknowledging 1 then frees both, in order.
  EXPECT_TRUE(q.Acked().empty());
  message::PubackMessage a1;
  a1.SetPacketId(1);
  ASSERT_TRUE(q.Ack(a1).ok());
  auto done = q.Acked();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].Pktid, 1);
  EXPECT_EQ(done[1].Pktid, 2);
  // 17 entries less the two released; the DUP repeat of ID 3 added none.
  EXPECT_EQ(q.Len(), 15u);
  message::PubackMessage unknown;
  unknown.SetPacketId(999);
  // An acknowledgement for an ID that is not waiting is ignored without an error.
  EXPECT_TRUE(q.Ack(unknown).ok());
  message::ConnackMessage wrong;
  EXPECT_EQ(q.Ack(wrong).ErrorText(), "Invalid message for acking");
  EXPECT_EQ(q.Wait(wrong).ErrorText(), "Invalid message to wait for ack");
}

TEST(AckQueue, HoldsAtMostOneMebibyte) {
  sessions::Ackqueue q;
  std::vector<uint8_t> big(600 * 1024, 1);
  ASSERT_TRUE(q.WaitFramed(MessageType::PUBLISH, 1, false, big).ok());
  // Two frames of 600 KiB make 1,200 KiB, past the 1,024 KiB bound. Clear gives the bytes back, so
  // the same frame is then accepted.
  EXPECT_FALSE(q.WaitFramed(MessageType::PUBLISH, 2, false, big).ok());
  q.Clear();
  EXPECT_TRUE(q.WaitFramed(MessageType::PUBLISH, 2, false, big).ok());
}

TEST(Sessions, InitUpdateWillAndStore) {
  message::ConnectMessage c;
  ASSERT_TRUE(c.SetClientId("c1").ok());
  c.SetWillTopic("w");
  c.SetWillMessage("gone");
  auto store = sessions::NewManager("mem").value();
  auto s = store->New("c1");
  ASSERT_TRUE(s->Init(c).ok());
  EXPECT_EQ(s->Init(c).ErrorText(), "Session already initialized");
  ASSERT_TRUE(s->Will().has_value());
  EXPECT_EQ(s->Will()->Payload(), "gone");
  message::ConnectMessage c2;
  ASSERT_TRUE(c2.SetClientId("c1").ok());
  c2.SetWillTopic("w2");
  c2.SetWillMessage("other");
  // Init works once per session; a later CONNECT goes through Update, which replaces the will.
  ASSERT_TRUE(s->Update(c2).ok());
  EXPECT_EQ(s->Will()->Topic(), "w2");
  s->ClearWill();
  EXPECT_FALSE(s->Will().has_value());
  EXPECT_TRUE(store->Get("c1").ok());
  EXPECT_EQ(store->Get("zz").ErrorText(), "store/Get: No session found for key zz");
  sessions::Session blank;
  EXPECT_EQ(blank.AddTopic("a", 0).ErrorText(), "Session not yet initialized");
  EXPECT_EQ(sessions::NewManager("redis").ErrorText(), "session: unknown provider \"redis\"");
  // With a session given, Del removes the entry only if it is that very session, so a stale holder
  // cannot delete another session stored under the same ID. Without one it removes whatever the ID
  // holds.
  store->Del("c1", &blank);  // not that session: stays
  EXPECT_TRUE(store->Get("c1").ok());
  store->Del("c1");
  EXPECT_FALSE(store->Get("c1").ok());
}

// An unknown provider name already fails in NewManager, whereas mockFailure is created normally
// and refuses only when Authenticate is called.
TEST(Auth, MockProviders) {
  EXPECT_TRUE(auth::NewManager("mockSuccess").value()->Authenticate("", "").ok());
  EXPECT_EQ(auth::NewManager("mockFailure").value()->Authenticate("u", "p").ErrorText(), "auth: Authentication failure");
  EXPECT_EQ(auth::NewManager("x").ErrorText(), "session: unknown provider \"x\"");
}

}  // namespace
}  // namespace vdr::broker
