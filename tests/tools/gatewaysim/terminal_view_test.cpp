// The simulator's senders read back by the service's decoder, and the terminal's view of
// the boxes, voices and screen jumps the service sends.
#include <gtest/gtest.h>

#include "tools/gatewaysim/terminal_view.h"
#include "vodaderav/can/decode.h"
#include "vodaderav/send/gbk.h"

namespace vdr::gatewaysim {
namespace {

Bytes Gbk(const std::string& s) { return send::GbkWhole(s); }

// An empty text gets a zero byte before its terminator, so a blank row is written as 00 FF and
// never as a bare FF.
void Add(Bytes& m, const Bytes& text) {
  if (text.empty()) m.push_back(0);
  m.insert(m.end(), text.begin(), text.end());
  m.push_back(0xFF);
}

// A box as the service lays it out, zero-filled to whole frames.
Bytes BoxBytes(uint8_t prompt, uint8_t seconds, std::vector<std::string> rows, std::string key1, uint8_t v1,
               std::string key2, uint8_t v2) {
  Bytes m{0x31, 0, prompt, seconds};
  // The keys follow the fourth row, so missing rows are added as blanks to keep the keys in their
  // place. A longer list would be cut to four.
  rows.resize(4);
  for (const auto& r : rows) Add(m, Gbk(r));
  Add(m, Gbk(key1));
  m.push_back(v1);
  Add(m, Gbk(key2));
  m.push_back(v2);
  // The length is patched in once the body is complete and before the zero fill, so it leaves the
  // padding out. For the one-row box "a" with keys 确认 and an empty label, 4 header bytes, 8 for
  // the rows, 6 for the first key and 3 for the second give 21, and the fill takes the message to
  // 24.
  m[1] = static_cast<uint8_t>(m.size());
  m.resize((m.size() + 7) / 8 * 8, 0);
  return m;
}

TEST(TerminalView, BoxRowsAndKeys) {
  auto m = BoxBytes(1, 10, {"【房间 V01】", "123 起钟成功 排钟"}, "菜单", 41, "", 0);
  auto box = DecodeBox(m);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->prompt, 1);
  EXPECT_EQ(box->seconds, 10);
  EXPECT_EQ(box->Shown(), (std::vector<std::string>{"【房间 V01】", "123 起钟成功 排钟"}));
  // The decoded box keeps all four rows; it is Shown() that leaves out the two blank ones.
  EXPECT_EQ(box->rows.size(), 4u);
  EXPECT_EQ(box->Key("菜单"), 41);
  // A label that is not on the box gives nullopt rather than 0, because 0 is a value a key can
  // really send.
  EXPECT_EQ(box->Key("确认"), std::nullopt);
  // The second key has neither a label nor a value, so the line does not mention it.
  EXPECT_EQ(Describe(m), "box 1 10s [【房间 V01】|123 起钟成功 排钟] 菜单=41");
  // An unlabelled key still counts when it sends something.
  EXPECT_EQ(Describe(BoxBytes(3, 10, {"a"}, "确认", 0, "", 255)), "box 3 10s [a] 确认=0 =255");
}

// Command 0x31 starts both a box and the three-byte success reply, so the command byte alone does
// not decide how a message is described.
TEST(TerminalView, OtherMessagesAndBrokenBoxes) {
  EXPECT_EQ(Describe({0x31, 0x03, 0x00, 0, 0, 0, 0, 0}), "success");
  EXPECT_EQ(Describe({0x38, 0x03, 0x0B, 0, 0, 0, 0, 0}), "screen 11");
  EXPECT_EQ(Describe({0x6D, 0x02, 0x04, 0, 0, 0, 0, 0}), "number box 4");
  EXPECT_EQ(Describe({0x30, 0x04, 0x3B, 0x3F, 0, 0, 0, 0}), "voice clips 3B 3F");
  EXPECT_EQ(Describe({0x33, 0x04, 0x01, 0x02, 0, 0, 0, 0}), "room states [使用中 其他]");
  EXPECT_EQ(Describe({0x99, 0x04, 0x01, 0x02, 0, 0, 0, 0}), "99 04 01 02");
  // A box cut short (no terminator within its length) is no box.
  auto m = BoxBytes(1, 10, {"abc"}, "确认", 0, "", 0);
  // Length 6 ends the message after the four header bytes and "ab". The row's FF is still in the
  // buffer but now lies outside the declared length, which is what the decoder has to respect.
  m[1] = 6;
  EXPECT_FALSE(DecodeBox(m));
  EXPECT_FALSE(DecodeBox({}));
}

// A short-form message: command, total length, payload.
Bytes Short(uint8_t command, Bytes payload) {
  // The length counts the command and the length byte themselves, hence the 2. It is a single
  // byte, so the payload may have at most 253 bytes.
  Bytes m{command, static_cast<uint8_t>(payload.size() + 2)};
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}
// A long-form list screen: command, 16-bit total length, records.
Bytes Long(uint8_t command, Bytes payload) {
  const size_t n = payload.size() + 3;
  // The three header bytes are counted too and the high byte goes first, so an empty list is
  // announced as 00 03.
  Bytes m{command, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The text terminator as a Bytes value, so that Cat can splice it between texts.
const Bytes kFF{0xFF};

TEST(TerminalView, VoicesByTemplateAndParameters) {
  // Clips between the fixed parts of a template are read back as parameters, with numbers put
  // together from their spoken parts: 06 57 gives 60, 01 57 05 gives 15, 01 58 00 05 gives 105 and
  // 02 59 00 08 gives 2008. Sequences that fit no template, such as the last two, are listed clip
  // by clip in hex.
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{0x25}, "voice 1"},
      {{0x54}, "voice 19"},
      {{0x08, 0x00, 0x00, 0x01, 0x3B, 0x3E, 0x00, 0x00, 0x01, 0x3A, 0x06, 0x57, 0x31}, "voice 7 [8001|001|60]"},
      {{0x08, 0x39, 0x3F, 0x09, 0x57, 0x31}, "voice 2 [8|90]"},  // the artificer clip replaced
      {{0x01, 0x57, 0x05, 0x3B, 0x3F, 0x01, 0x58, 0x00, 0x05, 0x31}, "voice 2 [15|105]"},
      {{0x02, 0x59, 0x00, 0x08, 0x3B, 0x4E}, "voice 5 [2008]"},
      {{0x48, 0x1F, 0x00, 0x02, 0x2A}, "voice 14 [V02]"},
      {{0x45, 0x31}, "voice 10 []"},      // a parameter left out
      {{0x3B, 0x3F, 0x31, 0x31}, "voice clips 3B 3F 31 31"},
      {{0x25, 0x25}, "voice clips 25 25"},
  };
  for (const auto& [clips, line] : cases) EXPECT_EQ(Describe(Short(0x30, clips)), line) << Hex(clips);
}

TEST(TerminalView, ListsLampsDoorsAndTexts) {
  struct Case {
    Bytes message;
    std::string line;
  };
  // Identifiers are packed two digits to a byte with F as filler: FF F1 23 is 123, FF F0 01 is
  // 001, and FF FF FF shows as a dash. Waiting time in the queue is hours and minutes, so 01 0F is
  // 75m. Larger numbers go high byte first, so 01 2C is 300 and 16 2E is 5678. Lamp colours are
  // 16-bit with 5, 6 and 5 bits, each shifted up to a byte: 07 E0 becomes #00FC00.
  const std::vector<Case> cases = {
      {Short(0x5D, Cat({{1, 10}, Gbk("请选择"), kFF, Gbk("足浴"), kFF, Gbk("按摩"), kFF})), "select 1 10s 请选择 [足浴|按摩]"},
      {Short(0x5D, {1, 10, 0xFF}), "select 1 10s  []"},
      {Short(0x5C, {0xFF, 0xFF, 0xF1, 0xFF, 0x80, 0x01}), "workers [1 8001]"},
      {Short(0x5C, {}), "workers []"},
      {Long(0x0F, Cat({Gbk("房间"), kFF, Gbk("手牌"), kFF, kFF, kFF, kFF, Gbk("V01"), kFF, Gbk("001"), kFF, kFF, kFF,
                       kFF})),
       "table [房间|手牌|||] [V01|001|||]"},
      {Short(0x50, Cat({{0x00, 0x0A, 0x00, 0x14, 2, 3}, Gbk("欢迎光临")})), "text 10,20 size 2 colour 3 欢迎光临"},
      {Short(0x78, Cat({{1}, Gbk("扫码\\n\\nhttp://x")})), "qr 1 扫码\\n\\nhttp://x"},
      {Short(0x82, {2, 1, 0xF8, 0x00, 0x00, 0x1F}), "lamp colours 使用 #F80000 #0000F8 flashing"},
      {Short(0x82, {5, 0, 0x07, 0xE0, 0x00, 0x00}), "lamp colours 占用 #00FC00 #000000"},
      {Short(0x58, {9, 0xFE}), "lamp 已开房"},
      {Short(0x58, {0, 0xFE}), "lamp 无效"},
      {{0x94, 0x04, 0x01, 0x0A, 0x03, 0, 0, 0}, "door beep 3x"},
      {{0x94, 0x04, 0x03, 0x01, 0, 0, 0, 0}, "door reader on"},
      {{0x94, 0x04, 0x04, 0x05, 0, 0, 0, 0}, "door open then close"},
      {{0x94, 0x05, 0x05, 0x02, 0x01, 0, 0, 0}, "door card lamp switch 2 on"},
      {Long(0x06, {0xFF, 0xF1, 0x23, 0x01, 0x0F, 0x02, 0x00, 0x05}), "queue [123 waited 75m type 2 wait 5m]"},
      {Long(0x06, {}), "queue []"},
      {Long(0x07, Cat({{0xFF, 0x80, 0x01}, Gbk("技师"), {0, 0, 0, 0}, {1, 5}})), "free workers [8001 技师 #1 5m]"},
      {Long(0x09, {1, 0xFF, 0xF0, 0x01, 9, 5}), "wristbands [1:001 09:05]"},
      {Short(0x35, {1, 2, 3, 0, 4}), "clock page men 1 women 2 not started 3 on hold 0 finished 4"},
      {Long(0x08, {2, 1, 1, 1, 0x01, 0x2C, 0xFF, 0xF0, 0x01}), "consumption [type 2 goods 1.1 x1 money 300 band 001]"},
      {Long(0x08, {}), "consumption []"},
      {Long(0x0A, {9, 5, 2, 1, 2, 9, 20, 10, 0, 2, 3, 1, 0, 0}),
       "teas [goods 2.1 x2 ordered 09:05 delivered 09:20 goods 2.3 x1 ordered 10:00 delivered 00:00]"},
      {Short(0x36, {9, 5, 2, 1, 2}), "bringing teas [goods 2.1 x2 ordered 09:05]"},
      {Long(0x0E, Cat({{0xFF, 0xFF, 0x12}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Gbk("张三"), {0, 0, 0, 0}, {9, 30},
                       {0xFF, 0x80, 0x02}, {138, 0x16, 0x2E}})),
       "bookings [12 张三 client - 09:30 worker 8002 phone 138…5678]"},
      {Long(0x0E, Cat({{0xFF, 0xFF, 0xF7}, Gbk("M001"), {0}, Gbk("王"), {0, 0, 0, 0, 0, 0}, {14, 5},
                       {0xFF, 0xFF, 0xFF}, {0, 0, 0}})),
       "bookings [7 王 client M001 14:05 worker - phone 0…0]"},
      {Short(0x32, {0, 2, 1, 0xFF, 0xF0, 0x01, 0xFF, 0x80, 0x01, 0, 45, 1, 1, 0xFF}),
       "clock rows [#0 type 2 item 1 band 001 worker 8001 queue 0 45m state 1 x1]"},
      {Short(0x5B, {0xFF}), "clock rows []"},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(c.message), c.line) << Hex(c.message);
  // Cut short: the bytes as they stand.
  EXPECT_EQ(Describe({0x94, 0x02}), "94 02");
  // The title has no FF after it, so the message is not read as an empty selection but printed
  // whole in hex.
  EXPECT_EQ(Describe(Short(0x5D, Cat({{1, 10}, Gbk("请选择")}))), Hex(Short(0x5D, Cat({{1, 10}, Gbk("请选择")}))));
}

// Wraps a message as a received one: the data is padded to whole 8-byte frames, while
// EffectiveCount keeps the unpadded size so that a decoder can tell content from fill.
can::ReceiveDataFrame ViewFrame(const Bytes& m) {
  can::ReceiveDataFrame f;
  f.Address = 7;
  f.Data = m;
  f.Data.resize((m.size() + 7) / 8 * 8, 0);
  f.EffectiveCount = static_cast<int>(m.size());
  f.TotalFrameCount = static_cast<int>(f.Data.size() / 8);
  return f;
}

TEST(TerminalView, SendersReadBackByTheServiceDecoder) {
  EXPECT_EQ(can::transCMDRecCard(ViewFrame(CardMessage("00ab110001"))), "00ab110001");
  EXPECT_EQ(ScreenCodeMessage(7), (Bytes{0x44, 0x03, 0x07}));
  // The command decides the form of the header. 0x6C has a one-byte length, 2 + 4 = 6, while 0x12
  // below has a two-byte one, 3 + 1 = 4.
  EXPECT_EQ(CommandMessage(0x6C, {0x80, 0x01, 0xFF, 0xFF}), (Bytes{0x6C, 0x06, 0x80, 0x01, 0xFF, 0xFF}));
  EXPECT_EQ(CommandMessage(0x12, {0x01}), (Bytes{0x12, 0x00, 0x04, 0x01}));
}

}  // namespace
}  // namespace vdr::gatewaysim
