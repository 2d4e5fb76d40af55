// The terminal data blocks and their checksums.
//
// Terminals keep their own copy of five kinds of base data (the three goods panels, the
// service price table, the operation cards, the call menu, the room numbers) and report a
// checksum of what they hold. A block is built here once, as the exact messages the
// base-data pushes send (command byte, length, payload; frame padding not included), and
// its checksum is the byte sum of those same messages, so the two can never drift.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdr::data {

using Message = std::vector<uint8_t>;
using Block = std::vector<Message>;

// Sum of every byte of every message, modulo 65536; 0 for a block without messages.
int64_t BlockChecksum(const Block& block);

// --- pure builders over plain inputs ---------------------------------------------------
struct PanelCategory {
  std::string name;                // category name, sent whole
  std::vector<std::string> items;  // item names, each cut to 6 characters
};
// Goods panel of kind 0 (tea), 1 (potions) or 2 (services): a header message with the
// category names, then one message per category with its item names.
Block MakeGoodsPanelBlock(int kind, const std::vector<PanelCategory>& categories);

struct PriceItem {
  int index = 0;          // only the first item's index is sent
  double price = 0;       // truncated towards zero, two bytes high first
  double start_times = 0; // truncated, one byte
  uint8_t level_mask = 0; // bit L-1 set for each surcharge level L in 1..8
};
struct PriceCategory {
  int index = 0;
  std::vector<PriceItem> items;
};
// Service price table: one 0x37 message per service category (one-byte length).
Block MakePriceTableBlock(const std::vector<PriceCategory>& categories);

struct CardSlot {
  std::string name;
  int position = 0;  // 0..23
  int code = 0;
};
struct CardLayout {
  int index = 0;
  std::vector<CardSlot> slots;
};
// Operation cards: one 0x03 message per layout, positions 0..23 in order.
Block MakeCardBlock(const std::vector<CardLayout>& layouts);

// Call menu: one 0x04 message with the call names (closing 0xFF below 12 entries).
Block MakeCallBlock(const std::vector<std::string>& show_names);

// Room numbers: one 0x05 message with the show ids (closing 0xFF below 150 rooms).
Block MakeRoomBlock(const std::vector<std::string>& show_ids);

// The level mask of surcharge levels (levels outside 1..8 set no bit).
uint8_t LevelMask(const std::vector<int>& levels);

// --- blocks of the data now in store ---------------------------------------------------
// These are what the base-data pushes send; the checksums below are computed from them.
Block GoodsPanelBlock(int kind);
Block PriceTableBlock();
Block CardBlock();
Block CallBlock();
Block RoomBlock();

// Checksums of the blocks in store (the loaders keep them in the checksum values).
int64_t createGoodsCash(int kind);
int64_t createGoodsPriceCash();
int64_t createCardCash();
int64_t createCallCash();
int64_t createRoomCash();

}  // namespace vdr::data
