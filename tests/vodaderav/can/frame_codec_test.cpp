// Reassembly of inbound frames, the gateway's 13-byte record and its frame cache.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/testsupport.h"
#include "vodaderav/can/frame.h"
#include "vodaderav/can/gateway_codec.h"
#include "vodaderav/can/net_server.h"

namespace vdr::can {
namespace {

// Bytes not listed stay zero through the value initialisation. At most eight may be given, since
// the copy has no bound of its own. dataLen is separate so that a test can let it disagree with
// the content.
vci::VCI_CAN_OBJ Frame(uint8_t id, std::initializer_list<uint8_t> bytes, uint8_t dataLen = 8) {
  vci::VCI_CAN_OBJ f{};
  f.ID = id;
  f.DataLen = dataLen;
  size_t i = 0;
  for (uint8_t b : bytes) f.Data[i++] = b;
  return f;
}

// A fixed time handed to Feed and Sweep, so expiry is tested without waiting.
const clock::TimePoint t0 = clock::TimePoint(std::chrono::seconds(1'700'000'000));

struct LengthCase {
  uint8_t b0, b1, b2;
  int length;  // -1: dropped
  int frames;
};

// First bytes up to 0x20 use a 16-bit length, high byte first: 00 0C is 12, but 0C 00 is 3072 and
// is dropped. From 0x21 on, byte 1 alone counts. The limit is 240 bytes, or 30 frames; 241 is
// refused. Length 0 still completes with one frame.
TEST(ReassemblyTest, HeaderLengthRules) {
  const LengthCase cases[] = {
      {0x93, 20, 0, 20, 3},      {0x10, 0x00, 0x0C, 12, 2},  {0x10, 0x0C, 0x00, -1, 0},
      {0x20, 0x04, 0x00, -1, 0}, {0x21, 0x04, 0x00, 4, 1},    {0x43, 0, 0, 0, 1},
      {0x93, 240, 0, 240, 30},   {0x10, 0x00, 241, -1, 0},   {0x93, 241, 0, -1, 0},
      {0x10, 0x00, 240, 240, 30}, {0x93, 255, 0, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.b0) << " " << int(c.b1) << " " << int(c.b2));
    Reassembler r(3, 1);
    std::optional<ReceiveDataFrame> done = r.Feed(Frame(9, {c.b0, c.b1, c.b2}), t0);
    // Stops as soon as a message completes, so one finishing early is caught by the data checks
    // below rather than by feeding a new message.
    for (int i = 1; i < c.frames && !done; ++i) done = r.Feed(Frame(9, {uint8_t(i)}), t0);
    if (c.length < 0) {
      EXPECT_FALSE(done);
      // A refused header must leave no partial behind, or the address's next frame would be taken
      // as its continuation.
      EXPECT_EQ(r.Pending(), 0);
      continue;
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(done->EffectiveCount, c.length);
    EXPECT_EQ(done->TotalFrameCount, c.frames);
    // Data keeps whole frames: length 20 gives 24 bytes, and EffectiveCount tells how many count.
    EXPECT_EQ(done->Data.size(), size_t(8 * c.frames));
    EXPECT_EQ(done->Address, 9);
    EXPECT_EQ(done->DevIndex, 3u);
    EXPECT_EQ(done->CanIndex, 1u);
    EXPECT_EQ(r.Pending(), 0);
  }
}

// The second address finishes first. Byte 3 comes from a message's first frame and byte 8 from its
// second, so a mix-up in either shows.
TEST(ReassemblyTest, InterleavedAddressesStayApart) {
  Reassembler r(0, 0);
  EXPECT_FALSE(r.Feed(Frame(1, {0x93, 16, 0, 1, 1, 1, 1, 1}), t0));
  EXPECT_FALSE(r.Feed(Frame(2, {0x93, 16, 0, 2, 2, 2, 2, 2}), t0));
  auto a = r.Feed(Frame(2, {0xB2}), t0);
  auto b = r.Feed(Frame(1, {0xB1}), t0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Address, 2);
  EXPECT_EQ(a->Data[3], 2);
  EXPECT_EQ(a->Data[8], 0xB2);
  EXPECT_EQ(b->Address, 1);
  EXPECT_EQ(b->Data[8], 0xB1);
}

// Follow-up frames carry no marker, so while a partial is pending the next frame is appended
// whatever its first byte looks like.
TEST(ReassemblyTest, FirstFrameFromBusyAddressIsTakenAsNextFrame) {
  Reassembler r(0, 0);
  r.Feed(Frame(4, {0x93, 16, 0}), t0);
  auto done = r.Feed(Frame(4, {0x43, 7, 0, 0x12}), t0);  // looks like a card message
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Data[0], 0x93);
  EXPECT_EQ(done->Data[8], 0x43);
}

TEST(ReassemblyTest, PartialExpiresAfterOneSecond) {
  Reassembler r(0, 0);
  r.Feed(Frame(5, {0x93, 16, 0}), t0);
  // The limit is exclusive: a partial goes once it is older than one second.
  r.Sweep(t0 + std::chrono::seconds(1));  // exactly 1 s: kept
  EXPECT_EQ(r.Pending(), 1);
  r.Sweep(t0 + std::chrono::milliseconds(1200));
  EXPECT_EQ(r.Pending(), 0);
  // The late frame now begins a message by its own header.
  auto done = r.Feed(Frame(5, {0x43, 7, 0, 0x12, 0x34, 0xAB, 0xCD}), t0 + std::chrono::milliseconds(1200));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Data[0], 0x43);
}

TEST(ReassemblyTest, RemoteFramesAreSkippedAndDataLenIgnored) {
  Reassembler r(0, 0);
  auto remote = Frame(6, {0x43, 7});
  remote.RemoteFlag = 1;
  EXPECT_FALSE(r.Feed(remote, t0));
  r.Feed(Frame(6, {0x93, 16, 0}), t0);
  EXPECT_FALSE(r.Feed(remote, t0));  // does not continue it either
  // DataLen says 3, yet all eight bytes are taken, so the message reaches 16 bytes and ends in 8.
  auto done = r.Feed(Frame(6, {1, 2, 3, 4, 5, 6, 7, 8}, 3), t0);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Data.size(), 16u);
  EXPECT_EQ(done->Data[15], 8);
}

struct DecodeCase {
  GatewayRecord rec;
  uint8_t id, extern_flag, remote_flag, data_len;
};

// In byte 0, 0x80 marks an extended and 0x40 a remote frame. Bytes 1 to 4 hold the identifier,
// which is reduced to 8 bits, and the data starts at byte 5. A non-empty frame reports 8 bytes
// whatever its length code.
TEST(GatewayCodecTest, DecodesTheIdentifierRule) {
  const DecodeCase cases[] = {
      {{0x88, 0, 0, 0, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}, 5, 1, 0, 8},
      {{0x08, 0, 0, 1, 0x01, 1, 2, 3, 4, 5, 6, 7, 8}, 5, 0, 0, 8},   // standard 0x101: (1<<2)&7 | 1
      {{0x88, 0, 0xFF, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 1, 0, 0},  // 0xFF0: empty frame
      {{0x03, 0, 0, 0, 0x21, 1, 2, 3, 4, 5, 6, 7, 8}, 0x21, 0, 0, 8},  // length code 3, still 8 bytes
      {{0x48, 0, 0, 0, 0x07, 1, 2, 3, 4, 5, 6, 7, 8}, 7, 0, 1, 8},
      {{0x88, 1, 0, 0, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, 0x40, 1, 0, 8},  // i1 << 6
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.rec[0]) << " " << int(c.rec[4]));
    auto f = DecodeGatewayRecord(c.rec, 77);
    EXPECT_EQ(f.ID, c.id);
    EXPECT_EQ(f.ExternFlag, c.extern_flag);
    EXPECT_EQ(f.RemoteFlag, c.remote_flag);
    EXPECT_EQ(f.DataLen, c.data_len);
    EXPECT_EQ(f.TimeStamp, 77u);
    if (c.data_len == 8) {
      EXPECT_EQ(0, std::memcmp(f.Data, c.rec.data() + 5, 8));
    } else {
      const uint8_t zero[8] = {};
      EXPECT_EQ(0, std::memcmp(f.Data, zero, 8));
    }
  }
}

// The cache keeps the oldest 10000 frames and refuses the newest 5, logging once when it fills up
// and once, with the total, when it accepts frames again.
TEST(NetMapCacheTest, AFloodingGatewayIsCappedAndPolledAThousandAtATime) {
  testkit::LogCapture log;
  NetMapCache cache;
  cache.Open(3);  // the connection took its channel
  for (size_t i = 0; i < kGatewayCacheFrames + 5; ++i) cache.Set(3, Frame(uint8_t(1 + i % 200), {uint8_t(i)}));
  EXPECT_EQ(log.Count("NET CAN 连接3 帧缓存已满(10000帧) 丢弃新帧"), 1);
  std::vector<vci::VCI_CAN_OBJ> buf(2500);
  for (int poll = 0; poll < 10; ++poll) {
    ASSERT_EQ(cache.Receive(3, buf.data()), kGatewayPollFrames) << poll;
    // The first byte is the frame's index cut to 8 bits: poll 1 starts at frame 1000, which is
    // 232.
    EXPECT_EQ(buf[0].Data[0], uint8_t(poll * 1000));  // oldest first, the kept ones
  }
  EXPECT_EQ(cache.Receive(3, buf.data()), 0u);
  // Storing into the drained cache is what triggers the recovery message, so this must follow the
  // polls.
  cache.Set(3, Frame(9, {0x53, 2}));
  EXPECT_TRUE(log.Contains("NET CAN 连接3 帧缓存恢复 共丢弃5帧"));
  EXPECT_EQ(cache.Receive(3, buf.data()), 1u);
  EXPECT_EQ(cache.Receive(4, buf.data()), 0u);  // an id without frames
}

TEST(GatewayCodecTest, EncodesThirteenBytes) {
  vci::VCI_CAN_OBJ f{};
  f.ID = 0x21;
  f.ExternFlag = 1;
  f.DataLen = 8;
  for (int i = 0; i < 8; ++i) f.Data[i] = uint8_t(0xA0 + i);
  GatewayRecord want{0x88, 0, 0, 0, 0x21, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  EXPECT_EQ(EncodeGatewayRecord(f), want);
  f.ExternFlag = 0;
  EXPECT_EQ(EncodeGatewayRecord(f)[0], 0x08);
  f.RemoteFlag = 1;
  f.DataLen = 3;
  // 0x40 for remote plus the length 3: encoding writes the real DataLen, and the record still has
  // 13 bytes.
  EXPECT_EQ(EncodeGatewayRecord(f)[0], 0x43);
  auto bytes = Message(f).Serialize();
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->size(), 13u);
  EXPECT_EQ(Message(f).MessageNumber(), 0);
}

}  // namespace
}  // namespace vdr::can
