// The packet codec over the standard's byte layouts and over damaged packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qellib/net/broker/message.h"

namespace vdr::broker::message {
namespace {

std::vector<uint8_t> B(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

// The output is sized by Len() and returned at that size whatever Encode reports, so a Len() that
// is too large shows up as extra zero bytes when a test compares the result.
std::vector<uint8_t> Enc(Message& m) {
  std::vector<uint8_t> out(static_cast<size_t>(m.Len()));
  auto n = m.Encode(Bytes(out));
  EXPECT_TRUE(n.ok()) << n.ErrorText();
  return out;
}

TEST(Codec, RemainingLengthSizes) {
  // The values sit on both sides of each step in size. Seven bits go in a byte, lowest first, with
  // the top bit set while more follow: 128 is 0 plus 1 * 128, hence 0x80 0x01.
  struct Case { int32_t n; std::vector<uint8_t> bytes; };
  for (const auto& c : std::vector<Case>{{0, B({0})}, {127, B({0x7F})}, {128, B({0x80, 0x01})},
                                          {16383, B({0xFF, 0x7F})}, {16384, B({0x80, 0x80, 0x01})},
                                          {2097152, B({0x80, 0x80, 0x80, 0x01})}, {kMaxRemainingLength, B({0xFF, 0xFF, 0xFF, 0x7F})}}) {
    // Four bytes are enough for the largest case, kMaxRemainingLength, which fills them as 0xFF
    // 0xFF 0xFF 0x7F.
    uint8_t buf[4];
    int k = PutRemainingLength(buf, c.n);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + k), c.bytes) << c.n;
    EXPECT_EQ(RemainingLengthSize(c.n), k);
  }
  // A PUBLISH with 128 bytes of remaining length round-trips.
  PublishMessage p;
  ASSERT_TRUE(p.SetTopic("t").ok());
  // Two bytes of topic length, one of topic and 125 of payload make 128, the first length that
  // needs two bytes. At QoS 0 there is no packet identifier to count.
  p.SetPayload(std::string(125, 'x'));
  auto bytes = Enc(p);
  EXPECT_EQ(bytes[1], 0x80);
  EXPECT_EQ(bytes[2], 0x01);
  PublishMessage q;
  ASSERT_TRUE(q.Decode(Bytes(bytes)).ok());
  EXPECT_EQ(q.Payload().size(), 125u);
}

TEST(Codec, ConnectDecodesAndRefuses) {
  // The length 0x0C is 12: 6 for the protocol name with its prefix, 1 for the level, 1 for the
  // flags, 2 for the keep-alive (0x003C is 60) and 2 for the empty client id.
  auto ok = B({0x10, 0x0C, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x3C, 0x00, 0x00});
  ConnectMessage m;
  ASSERT_TRUE(m.Decode(Bytes(ok)).ok());
  EXPECT_EQ(m.Version(), 4);
  EXPECT_TRUE(m.CleanSession());
  EXPECT_EQ(m.KeepAlive(), 60);
  EXPECT_EQ(m.ClientId(), "");
  EXPECT_EQ(Enc(m), ok);  // unchanged: one copy

  // A non-zero code is the CONNACK code for the refusal. Code 0 beside a failed Decode marks a
  // malformed packet, and for those the error text is compared too.
  struct Case { std::string name; std::vector<uint8_t> bytes; uint8_t code; std::string text; };
  std::vector<Case> cases = {
      {"MQTT level 3", B({0x10, 0x0C, 0, 4, 'M', 'Q', 'T', 'T', 3, 2, 0, 60, 0, 0}), 1, ""},
      {"MQIsdp level 4", B({0x10, 0x0E, 0, 6, 'M', 'Q', 'I', 's', 'd', 'p', 4, 2, 0, 60, 0, 0}), 1, ""},
      {"hyphen at level 4", B({0x10, 0x0F, 0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0, 60, 0, 3, 'a', '-', 'b'}), 2, ""},
      {"empty id, no clean session", B({0x10, 0x0C, 0, 4, 'M', 'Q', 'T', 'T', 4, 0, 0, 60, 0, 0}), 2, ""},
      {"reserved bit", B({0x10, 0x0C, 0, 4, 'M', 'Q', 'T', 'T', 4, 3, 0, 60, 0, 0}), 0,
       "connect/decodeMessage: Connect Flags reserved bit 0 is not 0"},
      {"user without password", B({0x10, 0x0F, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x82, 0, 60, 0, 0, 0, 1, 'u'}), 0,
       "connect/decodeMessage: Username flag is set but Password flag is not set"},
      {"will QoS without will", B({0x10, 0x0C, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x0A, 0, 60, 0, 0}), 0,
       "connect/decodeMessage: Protocol violation: If the Will Flag (false) is set to 0 the Will QoS (1) and Will Retain (false) fields MUST be set to zero"},
      {"no keep-alive", B({0x10, 0x09, 0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0}), 0,
       "connect/decodeMessage: Insufficient buffer size. Expecting 2, got 1."},
  };
  for (const auto& c : cases) {
    ConnectMessage x;
    // Bytes is a view over writable memory, so the const of the loop variable has to be cast away;
    // the vector itself is not const.
    auto r = x.Decode(Bytes(const_cast<std::vector<uint8_t>&>(c.bytes)));
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(x.RejectCode(), c.code) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(r.ErrorText(), c.text) << c.name;
    }
  }
  // Underscore and space pass at level 4; a hyphen passes at level 3.
  auto level3 = B({0x10, 0x11, 0, 6, 'M', 'Q', 'I', 's', 'd', 'p', 3, 2, 0, 60, 0, 3, 'a', '-', 'b'});
  ConnectMessage l3;
  EXPECT_TRUE(l3.Decode(Bytes(level3)).ok());
  EXPECT_TRUE(ValidClientId("a_b c"));
}

TEST(Codec, ConnectWithWillAndLoginRoundTrips) {
  // No flag for the will or the login is set by hand here: the field setters have to raise them,
  // or the decoded copy below would lack those fields.
  ConnectMessage m;
  ASSERT_TRUE(m.SetClientId("dev 1").ok());
  m.SetCleanSession(true);
  m.SetKeepAlive(30);
  m.SetWillTopic("w/t");
  m.SetWillMessage("bye");
  ASSERT_TRUE(m.SetWillQos(1).ok());
  m.SetUsername("u");
  m.SetPassword("p");
  auto bytes = Enc(m);
  ConnectMessage d;
  ASSERT_TRUE(d.Decode(Bytes(bytes)).ok());
  EXPECT_EQ(d.ClientId(), "dev 1");
  EXPECT_EQ(d.WillTopic(), "w/t");
  EXPECT_EQ(d.WillMessage(), "bye");
  EXPECT_EQ(d.WillQos(), 1);
  EXPECT_EQ(d.Username(), "u");
  EXPECT_EQ(d.Password(), "p");
  EXPECT_EQ(d.Len(), static_cast<int>(bytes.size()));
  // The setter applies the identifier rule as well, so a hyphen is refused before anything is
  // encoded.
  EXPECT_FALSE(m.SetClientId("a-b").ok());
}

TEST(Codec, PublishViewsFlagsAndPayloadRules) {
  // 0x33 is type 3 with flags 0011, meaning QoS 1 and RETAIN. The length 9 is 5 for the topic with
  // its prefix, 2 for the packet identifier and 2 for the payload.
  auto raw = B({0x33, 0x09, 0x00, 0x03, 'a', '/', 'b', 0x00, 0x07, 'h', 'i'});
  PublishMessage p;
  ASSERT_TRUE(p.Decode(Bytes(raw)).ok());
  EXPECT_EQ(p.Topic(), "a/b");
  EXPECT_EQ(p.Payload(), "hi");
  EXPECT_EQ(p.QoS(), 1);
  EXPECT_TRUE(p.Retain());
  EXPECT_EQ(p.PacketId(), 7);
  // The topic text starts at offset 4, after two header bytes and two of topic length. As it
  // points into raw, raw has to outlive the message.
  EXPECT_EQ(static_cast<const void*>(p.Topic().data()), static_cast<const void*>(raw.data() + 4));  // a view
  // Clearing RETAIN rewrites bit 0 of the received first byte, 0x33 to 0x32, and does not mark the
  // message dirty. The caller's buffer changes with it.
  p.SetRetain(false);
  EXPECT_FALSE(p.Dirty());
  EXPECT_EQ(raw[0], 0x32);  // changed in place
  auto copy = Enc(p);
  EXPECT_EQ(copy, B({0x32, 0x09, 0x00, 0x03, 'a', '/', 'b', 0x00, 0x07, 'h', 'i'}));

  auto wild = B({0x30, 0x07, 0x00, 0x05, 'a', '/', '+', '/', 'b'});
  PublishMessage w;
  EXPECT_EQ(w.Decode(Bytes(wild)).ErrorText(),
            "publish/Decode: Invalid topic name (a/+/b). Must not be empty or contain wildcard characters");

  // An empty payload that was received is legal and encodes again, whereas a message built by hand
  // without a payload is refused just below.
  auto empty = B({0x30, 0x03, 0x00, 0x01, 't'});
  PublishMessage e;
  ASSERT_TRUE(e.Decode(Bytes(empty)).ok());
  EXPECT_EQ(Enc(e), empty);  // an unchanged empty payload encodes
  PublishMessage built;
  ASSERT_TRUE(built.SetTopic("t").ok());
  // 16 bytes are more than either message needs, so the two refusals come from the missing field
  // and not from lack of room.
  std::vector<uint8_t> buf(16);
  EXPECT_EQ(built.Encode(Bytes(buf)).ErrorText(), "publish/Encode: Payload is empty.");
  PublishMessage notopic;
  notopic.SetPayload("x");
  EXPECT_EQ(notopic.Encode(Bytes(buf)).ErrorText(), "publish/Encode: Topic name is empty.");
  EXPECT_EQ(built.SetQoS(3).ErrorText(), "publish/SetQoS: Invalid QoS 3.");

  // Framed anew for one subscriber: QoS 0, RETAIN clear.
  std::vector<uint8_t> framed(static_cast<size_t>(p.FramedLen(0)));
  // Frame gets a bare pointer and no size, so the buffer must come from FramedLen with the same
  // QoS. At QoS 0 the two bytes of packet identifier drop out, and the length goes from 9 to 7.
  p.Frame(framed.data(), 0, false, 0);
  EXPECT_EQ(framed, B({0x30, 0x07, 0x00, 0x03, 'a', '/', 'b', 'h', 'i'}));
}

TEST(Codec, SubscribeSubackUnsubscribe) {
  // The length 14 is 2 for the packet identifier, 4 for "a" with its prefix and QoS byte, and 8
  // for "a/#/b" with its own.
  auto sub = B({0x82, 0x0E, 0x00, 0x01, 0x00, 0x01, 'a', 0x00, 0x00, 0x05, 'a', '/', '#', '/', 'b', 0x01});
  SubscribeMessage s;
  ASSERT_TRUE(s.Decode(Bytes(sub)).ok());
  ASSERT_EQ(s.Topics().size(), 2u);
  // The codec takes a filter with '#' in the middle, so a successful Decode does not prove that
  // the wildcards are well placed.
  EXPECT_EQ(s.Topics()[1], "a/#/b");
  EXPECT_EQ(s.Qos()[1], 1);
  // A filter that is not in the packet yields 0x80, the SUBACK failure code, and not an error.
  EXPECT_EQ(s.TopicQos("zz"), 0x80);

  auto suback3 = B({0x90, 0x03, 0x00, 0x01, 0x03});
  SubackMessage sa;
  EXPECT_EQ(sa.Decode(Bytes(suback3)).ErrorText(), "suback/Decode: Invalid return code 3 for topic 0");
  EXPECT_EQ(sa.AddReturnCode(3).ErrorText(), "suback/AddReturnCode: Invalid return code 3. Must be 0, 1, 2, 0x80.");

  auto unsub = B({0xA2, 0x0E, 0x00, 0x02, 0, 1, 'a', 0, 1, 'b', 0, 1, 'c', 0, 1, 'd'});
  UnsubscribeMessage u;
  ASSERT_TRUE(u.Decode(Bytes(unsub)).ok());
  EXPECT_EQ(u.Topics().size(), 4u);

  // Only the packet identifier is present. The length is right, so the refusal comes from the
  // empty list.
  auto nosub = B({0x82, 0x02, 0x00, 0x01});
  SubscribeMessage e;
  EXPECT_EQ(e.Decode(Bytes(nosub)).ErrorText(), "subscribe/Decode: Empty topic list");
}

TEST(Codec, HeaderChecks) {
  struct Case { std::vector<uint8_t> bytes; MessageType type; std::string text; };
  std::vector<Case> cases = {
      {B({0xC1, 0x00}), MessageType::PINGREQ, "header/Decode: Invalid message (12) flags. Expecting 0, got 1"},
      {B({0x00, 0x00}), MessageType::PINGREQ, "header/Decode: Invalid message type 0."},
      {B({0xE0, 0x00}), MessageType::PINGREQ, "header/Decode: Invalid message type 14. Expecting 12."},
      {B({0x36, 0x00}), MessageType::PUBLISH, "header/Decode: Invalid QoS (3) for PUBLISH message."},
      {B({0x40, 0x05, 0x00}), MessageType::PUBACK, "header/Decode: Remaining length (5) is greater than remaining buffer (1)"},
      {B({0x60, 0x02, 0x00, 0x01}), MessageType::PUBREL, "header/Decode: Invalid message (6) flags. Expecting 2, got 0"},
  };
  // The message is made for the type the caller expects, not the one in the bytes. That is how
  // 0xE0, a valid type 14, is refused where 12 was expected.
  for (const auto& c : cases) {
    auto m = New(c.type);
    ASSERT_TRUE(m.ok());
    auto r = m.value()->Decode(Bytes(const_cast<std::vector<uint8_t>&>(c.bytes)));
    EXPECT_EQ(r.ErrorText(), c.text);
  }
  EXPECT_EQ(New(MessageType::RESERVED).ErrorText(), "msgtype/NewMessage: Invalid message type 0");
  EXPECT_EQ(Name(MessageType::PUBREL), "PUBREL");
  EXPECT_EQ(ConnackError(2), "Connection Refused, identifier rejected");
  EXPECT_EQ(ConnackError(9), "Unknown error");
}

// Every packet type, cut short at every length and with its length byte raised: refused,
// never read past its bytes (the sanitizer builds watch the reads).
TEST(Codec, TruncatedAndOverlongPacketsAreRefused) {
  std::vector<std::vector<uint8_t>> good = {
      B({0x10, 0x12, 0, 4, 'M', 'Q', 'T', 'T', 4, 0xC6, 0, 60, 0, 1, 'c', 0, 1, 't', 0, 1, 'm', 0, 1, 'u', 0, 1, 'p'}),
      B({0x20, 0x02, 0x00, 0x00}),
      B({0x32, 0x07, 0x00, 0x01, 't', 0x00, 0x07, 'h', 'i'}),
      B({0x40, 0x02, 0x00, 0x07}), B({0x50, 0x02, 0x00, 0x07}), B({0x62, 0x02, 0x00, 0x07}), B({0x70, 0x02, 0x00, 0x07}),
      B({0x82, 0x06, 0x00, 0x01, 0x00, 0x01, 'a', 0x01}),
      B({0x90, 0x03, 0x00, 0x01, 0x01}),
      B({0xA2, 0x05, 0x00, 0x01, 0x00, 0x01, 'a'}),
      B({0xB0, 0x02, 0x00, 0x01}),
  };
  // The CONNECT is 27 bytes long, so its length byte becomes 25, taken from the vector so that it
  // matches the bytes listed.
  good[0][1] = static_cast<uint8_t>(good[0].size() - 2);
  for (const auto& g : good) {
    auto t = static_cast<MessageType>(g[0] >> 4);
    {
      auto copy = g;
      // The whole packet must decode first; otherwise the refusals below could have some cause
      // other than the cut. The type is the upper four bits of the first byte.
      auto m = New(t).value();
      ASSERT_TRUE(m->Decode(Bytes(copy)).ok()) << Name(t);
    }
    for (size_t cut = 0; cut < g.size(); ++cut) {
      // The remaining length kept, the bytes cut: the header check refuses.
      std::vector<uint8_t> part(g.begin(), g.begin() + static_cast<long>(cut));
      // The cuts start at 0, so an empty view has to be refused too. Each attempt uses a new
      // message, so nothing from an earlier Decode carries over.
      auto m = New(t).value();
      EXPECT_FALSE(m->Decode(Bytes(part)).ok()) << Name(t) << " cut " << cut;
      // The remaining length shortened to match: the fields' own checks refuse.
      if (cut >= 2) {
        // The length byte is at index 1, so it exists only from a cut of 2, and it counts what
        // follows the two header bytes.
        part[1] = static_cast<uint8_t>(cut - 2);
        auto m2 = New(t).value();
        auto r = m2->Decode(Bytes(part));
        // The first 7 bytes hold the header, topic and packet identifier, so a cut from there on
        // leaves a valid PUBLISH, at 7 with no payload at all.
        if (t == MessageType::PUBLISH && cut >= 7) continue;                 // a shorter payload
        // At 4 only the packet identifier is left, and a SUBACK without return codes is not held
        // to be refused here.
        if (t == MessageType::SUBACK && cut >= 4) continue;                  // fewer return codes
        // 21 bytes end after the will message and 24 after the user name, though the flags 0xC6
        // still announce both login fields. A cut inside a field, such as 22, must be refused.
        if (t == MessageType::CONNECT && (cut == 21 || cut == 24)) continue; // login fields may be left out
        EXPECT_FALSE(r.ok()) << Name(t) << " short " << cut;
      }
    }
  }
}

}  // namespace
}  // namespace vdr::broker::message
