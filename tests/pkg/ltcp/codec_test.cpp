/*
 * Checks the default codec's wire format in both directions: a 4-byte type and a 4-byte body
 * length, both little-endian, followed by the body. The decoding tests feed bytes into one end of
 * a local stream and decode from the other. A type must be registered before it can be decoded; an
 * unregistered one yields an error but leaves the stream at the next message.
 */
#include <thread>

#include "tests/pkg/ltcp/ltcp_testing.h"
#include "tests/support/testsupport.h"

namespace vdr::ltcp {
namespace {

using testing::Frame;
using testing::Pipe;
using testing::RawMessage;


std::string Hex(const Bytes& b) {
  std::string out;
  char buf[4];
  for (auto c : b) {
    // Two digits, a space and the terminating null fill the four bytes of buf exactly.
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  // Drops the trailing space. Empty input has none, and pop_back on an empty string is undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(TypeLengthValueCodec, EncodesTypeLengthAndBodyLittleEndian) {
  // The rows cover a normal body, an empty one that leaves just the 8-byte header, a negative type
  // sent as two's complement, and a type whose four bytes all differ, so that a wrong byte order
  // shows.
  struct Case {
    int32_t type;
    std::string body;
    std::string hex;
  } cases[] = {
      {7, "abc", "07 00 00 00 03 00 00 00 61 62 63"},
      {0, "", "00 00 00 00 00 00 00 00"},
      {-1, "\x01", "FF FF FF FF 01 00 00 00 01"},
      {0x01020304, "xy", "04 03 02 01 02 00 00 00 78 79"},
  };
  TypeLengthValueCodec codec;
  for (const auto& c : cases) {
    auto bytes = codec.Encode(RawMessage(c.type, c.body));
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(Hex(bytes.value()), c.hex) << c.type;
  }
}

class FailingMessage : public Message {
 public:
  int32_t MessageNumber() const override { return 3; }
  Result<Bytes> Serialize() const override { return Error("cannot serialize"); }
};

TEST(TypeLengthValueCodec, SerializeErrorIsReturned) {
  EXPECT_EQ(TypeLengthValueCodec().Encode(FailingMessage()).ErrorText(), "cannot serialize");
}

TEST(TypeLengthValueCodec, DecodesRegisteredTypeThroughItsUnmarshaler) {
  testing::RegisterRaw(9);
  Pipe p;
  p.Feed(Frame(9, "hello") + Frame(9, ""));
  TypeLengthValueCodec codec;
  auto m = codec.Decode(*p.b);
  ASSERT_TRUE(m.ok()) << m.ErrorText();
  EXPECT_EQ(m.value()->MessageNumber(), 9);
  EXPECT_EQ(static_cast<const RawMessage&>(*m.value()).Body(), "hello");
  auto empty = codec.Decode(*p.b);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(static_cast<const RawMessage&>(*empty.value()).Body(), "");
}

TEST(TypeLengthValueCodec, UnknownTypeIsSkippedAndStreamStaysInStep) {
  testing::RegisterRaw(9);
  Pipe p;
  // Type 7 is not registered. Its 3-byte body must still be consumed, or the next decode would
  // take "abc" for the start of a header.
  p.Feed(Frame(7, "abc") + Frame(9, "next"));
  TypeLengthValueCodec codec;
  auto m = codec.Decode(*p.b);
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.ErrorText(), "undefined message type 7");
  EXPECT_TRUE(IsUndefined(m.error()));
  auto next = codec.Decode(*p.b);
  ASSERT_TRUE(next.ok()) << next.ErrorText();
  EXPECT_EQ(static_cast<const RawMessage&>(*next.value()).Body(), "next");
}

// Builds a header alone, so a test can claim a length without sending that many bytes. Length
// 8388609 is 0x00800001 and goes out as 01 00 80 00.
std::string Header(int32_t type, uint32_t len) {
  std::string h(8, '\0');
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(uint32_t(type) >> (8 * i));
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<char>(len >> (8 * i));
  return h;
}

TEST(TypeLengthValueCodec, BodyAboveEightMebibytesIsBadData) {
  testkit::LogCapture logs;
  Pipe p;
  // One byte over 8 * 1024 * 1024. No body follows and the stream stays open, so the length must
  // be refused before any attempt to read the body.
  p.Feed(Header(5, 8388609));
  auto m = TypeLengthValueCodec().Decode(*p.b);
  EXPECT_EQ(m.ErrorText(), "more than 8M data");
  EXPECT_TRUE(logs.Contains("message(type 5) has bytes(8388609) beyond max 8388608"));
}

TEST(TypeLengthValueCodec, BodyOfExactlyEightMebibytesIsRead) {
  testing::RegisterRaw(5);
  Pipe p;
  std::string body(8388608, 'z');
  // The limit itself is still allowed.
  p.Feed(Header(5, 8388608) + body);
  auto m = TypeLengthValueCodec().Decode(*p.b);
  ASSERT_TRUE(m.ok()) << m.ErrorText();
  EXPECT_EQ(static_cast<const RawMessage&>(*m.value()).Body().size(), 8388608u);
}

TEST(TypeLengthValueCodec, EndOfStreamIsReported) {
  Pipe p;
  // Two bytes of the 8-byte header, with the length given because the literal contains a null. An
  // end inside a message is "unexpected EOF", an end before its first byte plain "EOF".
  p.Feed(std::string("\x07\x00", 2));
  // Feed writes from its own thread, so the bytes need time to go out before the same socket is
  // closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  p.a->Close();
  EXPECT_EQ(TypeLengthValueCodec().Decode(*p.b).ErrorText(), "unexpected EOF");
  Pipe q;
  q.a->Close();
  EXPECT_EQ(TypeLengthValueCodec().Decode(*q.b).ErrorText(), "EOF");
}


// One write carrying many messages, a body larger than the socket's read buffer among
// them, and an unknown type: every message comes out whole and in order.
TEST(TypeLengthValueCodec, MessagesSharingReadsComeOutWholeAndInOrder) {
  testing::RegisterRaw(11);
  Pipe p;
  std::string stream;
  for (int i = 0; i < 500; ++i) stream += Frame(11, "m" + std::to_string(i));
  const std::string big(200 * 1024 + 3, 'q');
  stream += Frame(12, "unknown") + Frame(11, big) + Frame(11, "last");
  p.Feed(stream);
  TypeLengthValueCodec codec;
  // Turns a message or an error into one string, so the whole sequence can be compared in order.
  auto body = [&] {
    auto m = codec.Decode(*p.b);
    return m.ok() ? static_cast<const RawMessage&>(*m.value()).Body() : "error: " + m.ErrorText();
  };
  for (int i = 0; i < 500; ++i) ASSERT_EQ(body(), "m" + std::to_string(i));
  EXPECT_EQ(body(), "error: undefined message type 12");
  EXPECT_EQ(body(), big);
  EXPECT_EQ(body(), "last");
  p.a->Close();
  EXPECT_EQ(body(), "error: EOF");
}

}  // namespace
}  // namespace vdr::ltcp
