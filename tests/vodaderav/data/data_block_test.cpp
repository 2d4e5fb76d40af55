// Byte layouts and checksums of the terminal data blocks.
#include "vodaderav/data/data_block.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vdr::data {
namespace {

Message Hex(std::initializer_list<int> bytes) {
  Message m;
  for (int b : bytes) m.push_back(static_cast<uint8_t>(b));
  return m;
}

TEST(DataBlock, WorkedExamplesMatchByteForByte) {
  // Cancel line and one call type named 茶水.
  Block call = MakeCallBlock({"取消呼叫", "茶水"});
  ASSERT_EQ(call.size(), 1u);
  EXPECT_EQ(call[0], Hex({0x04, 0x00, 0x13, 0x00, 0xC8, 0xA1, 0xCF, 0xFB, 0xBA, 0xF4, 0xBD, 0xD0, 0xFF, 0xB2, 0xE8, 0xCB,
                          0xAE, 0xFF, 0xFF}));
  EXPECT_EQ(BlockChecksum(call), 3221);

  // Tea panel: one category 茶 with 龙井 and a name cut to six characters.
  Block tea = MakeGoodsPanelBlock(0, {{"茶", {"龙井", "碧螺春茶叶精选款"}}});
  ASSERT_EQ(tea.size(), 2u);
  EXPECT_EQ(tea[0], Hex({0x00, 0x00, 0x07, 0x00, 0xB2, 0xE8, 0xFF}));
  EXPECT_EQ(tea[1], Hex({0x00, 0x00, 0x16, 0x01, 0xC1, 0xFA, 0xBE, 0xAE, 0xFF, 0xB1, 0xCC, 0xC2, 0xDD, 0xB4, 0xBA, 0xB2,
                         0xE8, 0xD2, 0xB6, 0xBE, 0xAB, 0xFF}));
  EXPECT_EQ(BlockChecksum(tea), 4337);

  // Price table: item 1 at 298.0 / 60 with levels 1 and 3; item 2 at 158.5 / 45.
  Block price = MakePriceTableBlock({{1, {{1, 298.0, 60, LevelMask({1, 3})}, {2, 158.5, 45, LevelMask({})}}}});
  ASSERT_EQ(price.size(), 1u);
  EXPECT_EQ(price[0], Hex({0x37, 0x0C, 0x01, 0x01, 0x01, 0x2A, 0x3C, 0x05, 0x00, 0x9E, 0x2D, 0x00}));
  EXPECT_EQ(BlockChecksum(price), 380);
}

TEST(DataBlock, EmptyPanelsKeepTheirHeaderAndEmptyListsGiveNoBlock) {
  EXPECT_EQ(BlockChecksum(MakeGoodsPanelBlock(0, {})), 4);
  EXPECT_EQ(BlockChecksum(MakeGoodsPanelBlock(1, {})), 5);
  EXPECT_EQ(BlockChecksum(MakeGoodsPanelBlock(2, {})), 6);
  EXPECT_EQ(MakeGoodsPanelBlock(2, {})[0], Hex({0x02, 0x00, 0x04, 0x00}));
  EXPECT_TRUE(MakePriceTableBlock({}).empty());
  EXPECT_TRUE(MakeCallBlock({}).empty());
  EXPECT_TRUE(MakeRoomBlock({}).empty());
  EXPECT_TRUE(MakeCardBlock({}).empty());
  EXPECT_EQ(BlockChecksum({}), 0);
}

TEST(DataBlock, ItemNamesAreCutByCharactersNotBytes) {
  // Seven characters, the seventh dropped: 6 × 2 GBK bytes + 0xFF after the 4-byte head.
  Block b = MakeGoodsPanelBlock(1, {{"x", {"碧螺春茶叶精选"}}});
  EXPECT_EQ(b[1].size(), 4u + 12u + 1u);
  // ASCII names are cut the same way.
  Block a = MakeGoodsPanelBlock(1, {{"x", {"ABCDEFGH"}}});
  EXPECT_EQ(a[1], Hex({0x01, 0x00, 0x0B, 0x01, 'A', 'B', 'C', 'D', 'E', 'F', 0xFF}));
  // Category names are sent whole.
  Block c = MakeGoodsPanelBlock(1, {{"ABCDEFGH", {}}});
  EXPECT_EQ(c[0].size(), 4u + 8u + 1u);
}

TEST(DataBlock, TextsGbkCannotEncodeGiveOnlyTheirEndMark) {
  Block b = MakeRoomBlock({"😀"});
  EXPECT_EQ(b[0], Hex({0x05, 0x00, 0x06, 0x00, 0xFF, 0xFF}));
}

TEST(DataBlock, PriceBytesTruncateAndCategoriesWithoutItemsAreThreeBytes) {
  Block b = MakePriceTableBlock({{7, {{3, 256.9, 30.9, 0}}}, {9, {}}});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0], Hex({0x37, 0x08, 0x07, 0x03, 0x01, 0x00, 0x1E, 0x00}));
  EXPECT_EQ(b[1], Hex({0x37, 0x03, 0x09}));
}

TEST(DataBlock, PriceLengthByteKeepsTheLowEightBitsAbove62Items) {
  // 4 head bytes + 4 per item: 62 items = 252 bytes, 63 = 256, 64 = 260.
  struct Case {
    size_t items;
    size_t size;
    uint8_t length_byte;
  };
  for (const Case c : {Case{62, 252, 0xFC}, Case{63, 256, 0x00}, Case{64, 260, 0x04}}) {
    PriceCategory cat{1, std::vector<PriceItem>(c.items, PriceItem{1, 1, 0, 0})};
    Block b = MakePriceTableBlock({cat});
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].size(), c.size) << c.items;
    EXPECT_EQ(b[0][1], c.length_byte) << c.items;
    // 0x37 + length byte + index 1 + first index 1 + items × (0x00 + 0x01 + 0 + 0).
    EXPECT_EQ(BlockChecksum(b), 0x37 + c.length_byte + 1 + 1 + static_cast<int64_t>(c.items)) << c.items;
  }
}

TEST(DataBlock, LevelMaskSetsOneBitPerLevelOneToEight) {
  EXPECT_EQ(LevelMask({1}), 0x01);
  EXPECT_EQ(LevelMask({8}), 0x80);
  EXPECT_EQ(LevelMask({1, 3, 3}), 0x05);
  EXPECT_EQ(LevelMask({0, 9, -1}), 0x00);
}

TEST(DataBlock, CallMenuClosesBelowTwelveEntries) {
  std::vector<std::string> names(12, "A");
  EXPECT_EQ(MakeCallBlock(names)[0].back(), 0xFF);
  EXPECT_EQ(MakeCallBlock(names)[0].size(), 4u + 12u * 2u);  // no closing byte
  names.pop_back();
  EXPECT_EQ(MakeCallBlock(names)[0].size(), 4u + 11u * 2u + 1u);
}

TEST(DataBlock, RoomListClosesBelowOneHundredFiftyRooms) {
  std::vector<std::string> rooms(150, "1");
  auto full = MakeRoomBlock(rooms)[0];
  EXPECT_EQ(full.size(), 4u + 150u * 2u);
  EXPECT_EQ(full[1], 0x01);  // 304 = 0x0130, high byte first
  EXPECT_EQ(full[2], 0x30);
  rooms.pop_back();
  auto less = MakeRoomBlock(rooms)[0];
  EXPECT_EQ(less.size(), 4u + 149u * 2u + 1u);
  EXPECT_EQ(less[less.size() - 1], 0xFF);
  EXPECT_EQ(less[less.size() - 2], 0xFF);
}

TEST(DataBlock, CardLayoutFillsAllTwentyFourPositions) {
  Block empty = MakeCardBlock({{5, {}}});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].size(), 76u);
  EXPECT_EQ(empty[0][0], 0x03);
  EXPECT_EQ(empty[0][2], 76);
  EXPECT_EQ(empty[0][3], 5);
  EXPECT_EQ((Message(empty[0].begin() + 4, empty[0].begin() + 7)), Hex({0x00, 0xFF, 0x00}));

  // Two slots at position 0 both come, in slot order, before position 1.
  Block two = MakeCardBlock({{1, {{"B", 0, 2}, {"A", 0, 1}}}});
  EXPECT_EQ((Message(two[0].begin() + 4, two[0].begin() + 13)), Hex({'B', 0xFF, 0x02, 'A', 0xFF, 0x01, 0x00, 0xFF, 0x00}));
  EXPECT_EQ(two[0].size(), 4u + 6u + 23u * 3u);
}

TEST(DataBlock, ChecksumKeepsTheRemainderModulo65536) {
  // 300 bytes of 0xFF = 76500 → 76500 − 65536 = 10964.
  Block b{Message(300, 0xFF)};
  EXPECT_EQ(BlockChecksum(b), 10964);
}

}  // namespace
}  // namespace vdr::data
