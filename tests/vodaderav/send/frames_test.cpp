/*
 * Checks the low-level pieces that messages are built from: the CRC, the packing of bytes into
 * eight-byte frames, the conversion of number and hex text, and the GBK encoding with its cuts.
 * Expected values are literals, so a change in byte order, fill or cut shows up here directly. The
 * frame builders keep their position and current frame in variables owned by the caller, while
 * MessageBuilder holds that state itself until Finish().
 */
#include <gtest/gtest.h>

#include "tests/vodaderav/send/send_testkit.h"
#include "vodaderav/send/frames.h"
#include "vodaderav/send/gbk.h"

namespace vdr::send {
namespace {

using testing::Hex;

TEST(Crc16, ModbusCheckValueAndEmpty) {
  const std::string digits = "123456789";
  EXPECT_EQ(checkSumCRC16({reinterpret_cast<const uint8_t*>(digits.data()), digits.size()}), 0x4B37);
  // With no input the CRC keeps its start value.
  EXPECT_EQ(checkSumCRC16({}), 0xFFFF);
  // Modbus sends the low CRC byte first, so 84 0A on the wire is the value 0x0A84.
  const uint8_t modbus_read[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};  // well-known frame, CRC bytes 84 0A
  EXPECT_EQ(checkSumCRC16(modbus_read), 0x0A84);
}

// The nine digits spill into a second frame, so the CRC must cover both the finished frame and the
// partly filled one. It is written high byte first, 4B 37, the reverse of Modbus order, and counts
// towards the total of 11; the fill does not.
TEST(Crc16, AddedHighByteFirstOverFramesAndCurrentPosition) {
  MessageBuilder m;
  const std::string digits = "123456789";
  m.Raw({reinterpret_cast<const uint8_t*>(digits.data()), digits.size()}).CRC16();
  auto msg = m.Finish();
  EXPECT_EQ(msg.total, 11u);
  EXPECT_EQ(Hex(msg.frames), "31 32 33 34 35 36 37 38 | 39 4B 37 00 00 00 00 00");
}

TEST(FrameBuilders, ItemAddFillsAndRollsOver) {
  int pos = 0;
  TransmitData data{};
  Frames frames;
  // The ninth byte lands at index 0 of a cleared frame; leftovers from the first would show up
  // after the 09.
  for (uint8_t b = 1; b <= 9; ++b) framesItemAdd(b, pos, data, frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Hex(frames[0]), "01 02 03 04 05 06 07 08");
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(Hex(data), "09 00 00 00 00 00 00 00");
}

TEST(FrameBuilders, AddTerminatesAndWithOutEndDoesNot) {
  int pos = 0;
  TransmitData data{};
  Frames frames;
  const uint8_t ab[] = {0xAA, 0xBB};
  // Both calls continue from the same pos: two bytes and an FF, then two bytes without one, which
  // leaves pos at 5.
  framesAdd(ab, pos, data, frames);
  framesAddWithOutEnd(ab, pos, data, frames);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(Hex(data), "AA BB FF AA BB 00 00 00");
}

// Exact multiples of eight must not gain an empty frame, and the total counts written bytes only,
// so 9 bytes report 9 although two frames hold 16.
TEST(FrameBuilders, TotalAndZeroFill) {
  struct Case {
    int bytes;
    std::size_t frames;
    std::string last;
  } cases[] = {
      {8, 1, "01 01 01 01 01 01 01 01"},
      {9, 2, "01 00 00 00 00 00 00 00"},
      {16, 2, "01 01 01 01 01 01 01 01"},
      {3, 1, "01 01 01 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    MessageBuilder m;
    for (int i = 0; i < c.bytes; ++i) m.Byte(1);
    auto msg = m.Finish();
    EXPECT_EQ(msg.total, static_cast<std::size_t>(c.bytes));
    ASSERT_EQ(msg.frames.size(), c.frames) << c.bytes;
    EXPECT_EQ(Hex(msg.frames.back()), c.last) << c.bytes;
  }
}

// Three words match only as a whole, so "女士" falls through to the digit rule. Other text is cut to
// its first six characters, right-aligned with F and read in pairs, and a pair that is not hex
// becomes FF: "A8G" is padded to FFFA8G and gives FF FA FF.
TEST(TransStrValue, Table) {
  struct Case {
    const char* text;
    std::array<uint8_t, 3> want;
  } cases[] = {
      {"男", {0x00, 0xFF, 0xFF}},    {"女", {0x01, 0xFF, 0xFF}},    {"随意", {0x02, 0xFF, 0xFF}},
      {"", {0xFF, 0xFF, 0xFF}},      {"1", {0xFF, 0xFF, 0xF1}},     {"12", {0xFF, 0xFF, 0x12}},
      {"123", {0xFF, 0xF1, 0x23}},   {"1234", {0xFF, 0x12, 0x34}},  {"12345", {0xF1, 0x23, 0x45}},
      {"123456", {0x12, 0x34, 0x56}}, {"1234567", {0x12, 0x34, 0x56}}, {"ab", {0xFF, 0xFF, 0xAB}},
      {"12G4", {0xFF, 0x12, 0xFF}},  {"zz", {0xFF, 0xFF, 0xFF}},    {"A8G", {0xFF, 0xFA, 0xFF}},
      {"女士", {0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(transStrValue(c.text), c.want) << c.text;
}

TEST(HexShow, EightUpperCaseTexts) {
  TransmitData d{0xAB, 0x08, 0x0a, 0, 0xff, 1, 2, 3};
  EXPECT_EQ(framesHexShow(d), (std::vector<std::string>{"AB", "08", "0A", "00", "FF", "01", "02", "03"}));
  EXPECT_EQ(HexList(d), "[AB 08 0A 00 FF 01 02 03]");
}

// A piece counts only if it is exactly two hex digits. Others, including the empty piece between
// two spaces, are dropped without leaving a gap, so later bytes move up.
TEST(RawFrames, SkipsPiecesThatAreNotHexPairs) {
  EXPECT_EQ(Hex(ParseRawFrames("AB 8 AA zz 01 02 03 04 05 06")), "AB AA 01 02 03 04 05 06");
  EXPECT_EQ(Hex(ParseRawFrames("01 02 03 04 05 06 07 08 09")), "01 02 03 04 05 06 07 08 | 09 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(ParseRawFrames("01  02 ABC 0x1 ff")), "01 02 FF 00 00 00 00 00");
  EXPECT_TRUE(ParseRawFrames("").empty());
  // With no usable piece the result has no frames at all, rather than one frame of zeros.
  EXPECT_TRUE(ParseRawFrames("zz 1 123").empty());
}

TEST(Gbk, CutsByCharactersAndFailsWhole) {
  // The limit counts characters, not bytes: two characters give four bytes.
  EXPECT_EQ(GbkChars("确认取消", 2), (Bytes{0xC8, 0xB7, 0xC8, 0xCF}));
  EXPECT_EQ(GbkChars("a确", 5), (Bytes{'a', 0xC8, 0xB7}));
  // One character that GBK lacks empties the whole result, even though "ok" could be encoded.
  EXPECT_TRUE(GbkChars("😀ok", 5).empty());
  // Starts as true so that the check below proves the failure was reported; an empty result alone
  // could also mean empty text.
  bool ok = true;
  EXPECT_TRUE(GbkWhole("x😀", &ok).empty());
  EXPECT_FALSE(ok);
}

TEST(Gbk, FixedFieldNeverSplitsACharacter) {
  EXPECT_EQ(GbkField("确", 8, 8), (Bytes{0xC8, 0xB7, 0, 0, 0, 0, 0, 0}));
  // "a" and four two-byte characters are 9 bytes: the fourth character does not fit whole.
  EXPECT_EQ(GbkField("a确认确认", 8, 8), (Bytes{'a', 0xC8, 0xB7, 0xC8, 0xCF, 0xC8, 0xB7, 0}));
  // The last argument sets the field width in bytes, and an empty text still fills it with zeros.
  EXPECT_EQ(GbkField("", 8, 5), (Bytes(5, 0)));
}

}  // namespace
}  // namespace vdr::send
