/*
 * Builds the byte messages of the terminal data blocks and sums them. The builders take plain
 * inputs and return finished messages, in which each text is GBK followed by 0xFF. A message
 * started with Open2 carries a zero length until Close2 fills it in, so nothing may be appended
 * after that; the price table has a one-byte length and sets it itself. BlockChecksum adds up the
 * finished messages, headers and lengths included.
 */
#include "vodaderav/data/data_block.h"

#include "vodaderav/protocol/commands.h"

#include "qellib/common/utils/utils.h"

namespace vdr::data {
namespace {

constexpr uint8_t kTextEnd = 0xFF;
constexpr size_t kItemNameChars = 6;
constexpr size_t kCallCloseBelow = 12;
constexpr size_t kRoomCloseBelow = 150;

// A max_chars of 0 means no limit, not an empty text.
void PutText(Message& m, const std::string& text, size_t max_chars = 0) {
  // A text GBK cannot encode contributes no bytes, only its end mark.
  auto [gbk, ok] = max_chars ? utils::GBKEncoderUseLen(text, static_cast<int64_t>(max_chars)) : utils::GBKEncoder(text);
  if (!ok) gbk.clear();
  m.insert(m.end(), gbk.begin(), gbk.end());
  m.push_back(kTextEnd);
}

// A message with a two-byte length (high first) in bytes 1 and 2, filled in by Close2.
Message Open2(uint8_t command, uint8_t third) { return Message{command, 0, 0, third}; }
// The length counts the whole message, its four header bytes included: 300 bytes give 1 and 44.
void Close2(Message& m) {
  m[1] = static_cast<uint8_t>((m.size() >> 8) & 0xFF);
  m[2] = static_cast<uint8_t>(m.size() & 0xFF);
}

}  // namespace

int64_t BlockChecksum(const Block& block) {
  uint32_t sum = 0;
  for (const auto& m : block)
    for (uint8_t b : m) sum += b;
  return static_cast<int64_t>(sum % 65536);
}

// Levels 1 and 3 give binary 101, which is 5; a repeated level sets the same bit again and changes
// nothing.
uint8_t LevelMask(const std::vector<int>& levels) {
  uint8_t mask = 0;
  for (int l : levels)
    if (l >= 1 && l <= 8) mask |= static_cast<uint8_t>(1u << (l - 1));
  return mask;
}

Block MakeGoodsPanelBlock(int kind, const std::vector<PanelCategory>& categories) {
  const auto k = static_cast<uint8_t>(kind);
  Block block;
  // The kind doubles as the command byte, and a third byte of 0 marks the header, which is why
  // categories are numbered from 1.
  Message header = Open2(k, 0x00);
  for (const auto& c : categories) PutText(header, c.name);
  Close2(header);
  block.push_back(std::move(header));
  for (size_t i = 0; i < categories.size(); ++i) {
    // Categories are numbered by their position in the list, from 1.
    Message m = Open2(k, static_cast<uint8_t>(i + 1));
    for (const auto& item : categories[i].items) PutText(m, item, kItemNameChars);
    Close2(m);
    block.push_back(std::move(m));
  }
  return block;
}

Block MakePriceTableBlock(const std::vector<PriceCategory>& categories) {
  Block block;
  for (const auto& c : categories) {
    Message m{protocol::cmd::kGoodsTimePrice, 0, static_cast<uint8_t>(c.index)};
    // A category without items is still sent, as three bytes with length 3.
    if (!c.items.empty()) {
      m.push_back(static_cast<uint8_t>(c.items.front().index));
      for (const auto& it : c.items) {
        const auto price = static_cast<int64_t>(it.price);  // truncation towards zero
        // A price of 300.9 is cut to 300 and sent as 1 and 44.
        m.push_back(static_cast<uint8_t>((price >> 8) & 0xFF));
        m.push_back(static_cast<uint8_t>(price & 0xFF));
        m.push_back(static_cast<uint8_t>(static_cast<int64_t>(it.start_times)));
        m.push_back(it.level_mask);
      }
    }
    // A one-byte length: above 255 bytes only the low eight bits are kept.
    m[1] = static_cast<uint8_t>(m.size() & 0xFF);
    block.push_back(std::move(m));
  }
  return block;
}

Block MakeCardBlock(const std::vector<CardLayout>& layouts) {
  Block block;
  for (const auto& layout : layouts) {
    Message m = Open2(protocol::cmd::kCardBlock, static_cast<uint8_t>(layout.index));
    for (int pos = 0; pos < 24; ++pos) {
      bool any = false;
      for (const auto& slot : layout.slots) {
        if (slot.position != pos) continue;
        any = true;
        PutText(m, slot.name);
        m.push_back(static_cast<uint8_t>(slot.code));
      }
      // An empty position still takes three bytes, so later slots keep their place: 0x00 in place
      // of a name, the end mark, and code 0.
      if (!any) m.insert(m.end(), {0x00, kTextEnd, 0x00});
    }
    Close2(m);
    block.push_back(std::move(m));
  }
  return block;
}

Block MakeCallBlock(const std::vector<std::string>& show_names) {
  if (show_names.empty()) return {};
  Message m = Open2(protocol::cmd::kCallBlock, 0x00);
  for (const auto& n : show_names) PutText(m, n);
  // Eleven names end with two 0xFF in a row, the last name's own mark and this one; twelve names
  // end with one.
  if (show_names.size() < kCallCloseBelow) m.push_back(kTextEnd);
  Close2(m);
  return {std::move(m)};
}

Block MakeRoomBlock(const std::vector<std::string>& show_ids) {
  if (show_ids.empty()) return {};
  Message m = Open2(protocol::cmd::kRoomBlock, 0x00);
  for (const auto& s : show_ids) PutText(m, s);
  if (show_ids.size() < kRoomCloseBelow) m.push_back(kTextEnd);
  Close2(m);
  return {std::move(m)};
}

}  // namespace vdr::data
