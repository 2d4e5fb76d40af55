#include "tools/gatewaysim/terminal_view.h"

#include "qellib/common/utils/utils.h"

namespace vdr::gatewaysim {
namespace {

constexpr uint8_t kBox = 0x31, kSound = 0x30, kSurface = 0x38, kNumberBox = 0x6D, kCardMenu = 0x34;
constexpr uint8_t kTerminator = 0xFF;

// Reads a terminated text at `pos`; a lone 00 before the terminator is an empty text.
std::optional<std::string> Text(const Bytes& m, size_t end, size_t& pos) {
  size_t stop = pos;
  while (stop < end && m[stop] != kTerminator) ++stop;
  if (stop >= end) return std::nullopt;
  std::string gbk(m.begin() + static_cast<std::ptrdiff_t>(pos), m.begin() + static_cast<std::ptrdiff_t>(stop));
  pos = stop + 1;
  if (gbk == std::string(1, '\0')) return std::string();
  auto [utf8, ok] = utils::GBKDecoder(gbk);
  if (!ok) return std::nullopt;
  return utf8;
}

std::string HexOf(const Bytes& m, size_t from, size_t to) {
  return Hex(Bytes(m.begin() + static_cast<std::ptrdiff_t>(from), m.begin() + static_cast<std::ptrdiff_t>(to)));
}

}  // namespace

std::vector<std::string> Box::Shown() const {
  std::vector<std::string> out = rows;
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::optional<int> Box::Key(const std::string& caption) const {
  for (const auto& [text, value] : keys)
    if (text == caption) return value;
  return std::nullopt;
}

size_t MessageLength(const Bytes& m) {
  if (m.size() < 2) return m.size();
  size_t n = m[0] < 0x20 && m.size() >= 3 ? (size_t(m[1]) << 8 | m[2]) : m[1];
  return std::min(n, m.size());
}

std::optional<Box> DecodeBox(const Bytes& m) {
  const size_t end = MessageLength(m);
  if (end < 4 || m[0] != kBox) return std::nullopt;
  Box box;
  box.prompt = m[2];
  box.seconds = m[3];
  size_t pos = 4;
  for (int r = 0; r < 4; ++r) {
    auto t = Text(m, end, pos);
    if (!t) return std::nullopt;
    box.rows.push_back(*t);
  }
  for (int k = 0; k < 2; ++k) {
    auto t = Text(m, end, pos);
    if (!t || pos >= end) return std::nullopt;
    box.keys.emplace_back(*t, m[pos++]);
  }
  return box;
}

std::string Describe(const Bytes& m) {
  const size_t end = MessageLength(m);
  if (end == 0) return "";
  if (auto box = DecodeBox(m)) {
    std::string s = "box " + std::to_string(box->prompt) + " " + std::to_string(box->seconds) + "s [";
    auto shown = box->Shown();
    for (size_t i = 0; i < shown.size(); ++i) s += (i ? "|" : "") + shown[i];
    s += "]";
    for (const auto& [text, value] : box->keys)
      if (!text.empty() || value != 0) s += " " + text + "=" + std::to_string(value);
    return s;
  }
  if (m[0] == kBox && end == 3) return "success";
  if (m[0] == kSound && end > 2) return "voice " + HexOf(m, 2, end);
  if (m[0] == kSurface && end == 3) return "screen " + std::to_string(m[2]);
  // The number box's length byte leaves its kind byte out.
  if (m[0] == kNumberBox && m.size() >= 3 && m[1] == 2) return "number box " + std::to_string(m[2]);
  if (m[0] == kCardMenu && end > 2) return "menu " + HexOf(m, 2, end);
  return HexOf(m, 0, end);
}

}  // namespace vdr::gatewaysim
