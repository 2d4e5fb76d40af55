// The simulator's senders read back by the service's decoder, and the terminal's view of
// the boxes, voices and screen jumps the service sends.
#include <gtest/gtest.h>

#include "tools/gatewaysim/terminal_view.h"
#include "vodaderav/can/decode.h"
#include "vodaderav/work/send/gbk.h"

namespace vdr::gatewaysim {
namespace {

Bytes Gbk(const std::string& s) { return send::GbkWhole(s); }

void Add(Bytes& m, const Bytes& text) {
  if (text.empty()) m.push_back(0);
  m.insert(m.end(), text.begin(), text.end());
  m.push_back(0xFF);
}

// A box as the service lays it out, zero-filled to whole frames.
Bytes BoxBytes(uint8_t prompt, uint8_t seconds, std::vector<std::string> rows, std::string key1, uint8_t v1,
               std::string key2, uint8_t v2) {
  Bytes m{0x31, 0, prompt, seconds};
  rows.resize(4);
  for (const auto& r : rows) Add(m, Gbk(r));
  Add(m, Gbk(key1));
  m.push_back(v1);
  Add(m, Gbk(key2));
  m.push_back(v2);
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
  EXPECT_EQ(box->rows.size(), 4u);
  EXPECT_EQ(box->Key("菜单"), 41);
  EXPECT_EQ(box->Key("确认"), std::nullopt);
  EXPECT_EQ(Describe(m), "box 1 10s [【房间 V01】|123 起钟成功 排钟] 菜单=41");
  // An unlabelled key still counts when it sends something.
  EXPECT_EQ(Describe(BoxBytes(3, 10, {"a"}, "确认", 0, "", 255)), "box 3 10s [a] 确认=0 =255");
}

TEST(TerminalView, OtherMessagesAndBrokenBoxes) {
  EXPECT_EQ(Describe({0x31, 0x03, 0x00, 0, 0, 0, 0, 0}), "success");
  EXPECT_EQ(Describe({0x38, 0x03, 0x0B, 0, 0, 0, 0, 0}), "screen 11");
  EXPECT_EQ(Describe({0x6D, 0x02, 0x04, 0, 0, 0, 0, 0}), "number box 4");
  EXPECT_EQ(Describe({0x30, 0x04, 0x3B, 0x3F, 0, 0, 0, 0}), "voice 3B 3F");
  EXPECT_EQ(Describe({0x33, 0x04, 0x01, 0x02, 0, 0, 0, 0}), "33 04 01 02");
  // A box cut short (no terminator within its length) is no box.
  auto m = BoxBytes(1, 10, {"abc"}, "确认", 0, "", 0);
  m[1] = 6;
  EXPECT_FALSE(DecodeBox(m));
  EXPECT_FALSE(DecodeBox({}));
}

can::ReceiveDataFrame Frame(const Bytes& m) {
  can::ReceiveDataFrame f;
  f.Address = 7;
  f.Data = m;
  f.Data.resize((m.size() + 7) / 8 * 8, 0);
  f.EffectiveCount = static_cast<int>(m.size());
  f.TotalFrameCount = static_cast<int>(f.Data.size() / 8);
  return f;
}

TEST(TerminalView, SendersReadBackByTheServiceDecoder) {
  EXPECT_EQ(can::transCMDRecCard(Frame(CardMessage("00ab110001"))), "00ab110001");
  EXPECT_EQ(ScreenCodeMessage(7), (Bytes{0x44, 0x03, 0x07}));
  EXPECT_EQ(CommandMessage(0x6C, {0x80, 0x01, 0xFF, 0xFF}), (Bytes{0x6C, 0x06, 0x80, 0x01, 0xFF, 0xFF}));
  EXPECT_EQ(CommandMessage(0x12, {0x01}), (Bytes{0x12, 0x00, 0x04, 0x01}));
}

}  // namespace
}  // namespace vdr::gatewaysim
