/*
 * Turns one reassembled message into a readable line, choosing the form by its first byte.
 * Describe gets the usable length from MessageLength, tries DecodeBox, then the voice and other
 * short forms, then the switch in DescribeMore, and prints hexadecimal when none of them accepts
 * the bytes. The helpers for fixed-width fields do not check their offsets, so the length has to
 * be compared before they are called. A text that fails to decode rejects the message in some
 * forms and shows as "?" in others. Apart from constant tables, nothing is kept between calls.
 */
#include "tools/gatewaysim/terminal_view.h"

#include <map>

#include "qellib/common/utils/utils.h"

namespace vdr::gatewaysim {
namespace {

// Commands below 0x20 carry a two-byte length, so their data starts at byte 3; for the others it
// starts at byte 2.
constexpr uint8_t kBox = 0x31, kSound = 0x30, kSurface = 0x38, kNumberBox = 0x6D, kCardMenu = 0x34;
constexpr uint8_t kSelectBox = 0x5D, kWorkerList = 0x5C, kRoomStates = 0x33, kTable = 0x0F, kCustomText = 0x50;
constexpr uint8_t kQrCode = 0x78, kLampColours = 0x82, kLamp = 0x58, kDoor = 0x94;
constexpr uint8_t kQueue = 0x06, kFreeWorkers = 0x07, kWristbands = 0x09, kClockTitle = 0x35;
constexpr uint8_t kConsumption = 0x08, kTeas = 0x0A, kBookings = 0x0E, kClockRows = 0x32, kClockRowsToo = 0x5B,
                  kBringingTeas = 0x36;
// No byte of a GBK character is FF, so a search byte by byte cannot stop inside one.
constexpr uint8_t kTerminator = 0xFF;

// Reads a terminated text at `pos`; a lone 00 before the terminator is an empty text.
std::optional<std::string> Text(const Bytes& m, size_t end, size_t& pos) {
  // Without a terminator before `end` the text counts as cut short and `pos` stays put. Otherwise
  // `pos` moves past the FF, ready for the next text, even when the decode then fails.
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

// GBK bytes without a terminator as UTF-8; "?" when they do not decode.
std::string Gbk(const Bytes& m, size_t from, size_t to) {
  std::string gbk(m.begin() + static_cast<std::ptrdiff_t>(from), m.begin() + static_cast<std::ptrdiff_t>(to));
  while (!gbk.empty() && gbk.back() == '\0') gbk.pop_back();
  auto [utf8, ok] = utils::GBKDecoder(gbk);
  return ok ? utf8 : "?";
}

// A packed worker or wristband number: six hexadecimal digits, the leading F's padding.
std::string Code(const Bytes& m, size_t pos) {
  // FF 80 01 gives FF8001 and so 8001; FF F0 01 gives 001, its zeros kept. Three FF bytes leave no
  // digit and give "-".
  std::string hex;
  for (size_t i = pos; i < pos + 3; ++i) hex += HexOf(m, i, i + 1);
  const auto first = hex.find_first_not_of('F');
  return first == std::string::npos ? "-" : hex.substr(first);
}

// Terminated texts from `pos` to `end`, joined with "|".
std::optional<std::string> Texts(const Bytes& m, size_t end, size_t pos, size_t count = SIZE_MAX) {
  std::string out;
  for (size_t n = 0; pos < end && n < count; ++n) {
    auto t = Text(m, end, pos);
    if (!t) return std::nullopt;
    out += (n ? "|" : "") + *t;
  }
  return out;
}

// Records of `size` bytes from `pos` to `end`, each written by `one`, joined with blanks.
template <typename F>
std::string Records(const Bytes&, size_t pos, size_t end, size_t size, F one) {
  // A record that does not lie wholly before `end` is left out, so `one` may read `size` bytes
  // from its offset unchecked. Seven bytes of 3-byte records give two records; none at all give
  // "[]".
  std::string out;
  for (; pos + size <= end; pos += size) out += (out.empty() ? "" : " ") + one(pos);
  return "[" + out + "]";
}

// A room lamp state by its code on the terminal.
std::string LampState(int code) {
  static const std::map<int, std::string> names = {{1, "空闲"}, {2, "使用"}, {3, "清扫"}, {4, "呼叫"},
                                                   {8, "占用"}, {9, "已开房"}, {10, "待结账"}};
  auto it = names.find(code);
  return it == names.end() ? "无效" : it->second;
}

// An RGB565 colour, high byte first, as #RRGGBB.
std::string Rgb(const Bytes& m, size_t pos) {
  const int v = m[pos] << 8 | m[pos + 1];
  char buf[8];
  // Each part is shifted up to eight bits with its low bits left zero: F8 00 gives #F80000, FF FF
  // gives #F8FCF8. The text and its closing zero fill the buffer exactly.
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", (v >> 11) << 3, ((v >> 5) & 0x3F) << 2, (v & 0x1F) << 3);
  return buf;
}

// "hh:mm" of two bytes.
std::string HourMinute(const Bytes& m, size_t pos) {
  char t[8];
  std::snprintf(t, sizeof t, "%02d:%02d", m[pos], m[pos + 1]);
  return t;
}

// A goods item as the terminal finds it: category index "." item index.
std::string GoodsAt(const Bytes& m, size_t pos) { return std::to_string(m[pos]) + "." + std::to_string(m[pos + 1]); }

// A fixed-width GBK field: "-" when it is all FF (not given).
std::string Field(const Bytes& m, size_t from, size_t to) {
  bool unset = true;
  for (size_t i = from; i < to; ++i) unset = unset && m[i] == 0xFF;
  return unset ? "-" : Gbk(m, from, to);
}

// The worker clock rows (short form): 13-byte rows from byte 2, ended by the length or a
// lone FF.
std::string ClockRows(const Bytes& m, size_t end) {
  std::string out;
  // The first test keeps all 13 bytes of a row inside the message; the second ends the list at a
  // row number of FF, even when more bytes follow.
  for (size_t p = 2; p + 13 <= end && m[p] != kTerminator; p += 13)
    out += (out.empty() ? "#" : " #") + std::to_string(m[p]) + " type " + std::to_string(m[p + 1]) + " item " +
           std::to_string(m[p + 2]) + " band " + Code(m, p + 3) + " worker " + Code(m, p + 6) + " queue " +
           std::to_string(m[p + 9]) + " " + std::to_string(m[p + 10]) + "m state " + std::to_string(m[p + 11]) +
           " x" + std::to_string(m[p + 12]);
  return "clock rows [" + out + "]";
}

// The terminal's 32 voice templates: recorded clips, 00 where a parameter is spoken.
const std::vector<Bytes>& VoiceTemplates() {
  // The index here is the voice number VoiceLine prints, so the order must stay. A fixed clip must
  // not be one that ParameterClip accepts, or a parameter in front of it would swallow it.
  static const auto* t = new std::vector<Bytes>{
      {0x37}, {0x25}, {0, 0x3B, 0x3F, 0, 0x31}, {0, 0x3B, 0x38, 0, 0x32}, {0, 0x3B, 0x51}, {0, 0x3B, 0x4E},
      {0, 0x3B, 0x53, 0, 0x2E}, {0, 0x3B, 0x3E, 0, 0x3A, 0, 0x31}, {0, 0x3B, 0x43, 0, 0x31},
      {0, 0x3B, 0x4C, 0, 0x3B, 0x26}, {0x45, 0, 0x31}, {0x35}, {0x4D}, {0x48, 0, 0x2C}, {0x48, 0, 0x2A}, {0x42},
      {0x2B}, {0x2D}, {0x33}, {0x54}, {0x34}, {0x56}, {0, 0x3B, 0x3D}, {0x4B}, {0, 0x3B, 0x3C},
      {0, 0x3B, 0, 0x28, 0, 0x30}, {0x5A}, {0x47, 0, 0x27}, {0x24}, {0x38, 0x49}, {0x5C, 0x4F, 0x39, 0},
      {0, 0x3B, 0x61}};
  return *t;
}

// Clips that speak a parameter: the characters 0-9 and A-Z, and the units ten, hundred, thousand.
bool ParameterClip(uint8_t c) { return c <= 35 || (c >= 0x57 && c <= 0x59); }

// A parameter as spoken: a number read back from its units, else its characters.
std::string Spoken(const Bytes& clips) {
  static const char* chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // One unit clip makes the whole run a number. Without any, the clips are characters, so 0 0 1
  // stays 001.
  bool units = false;
  for (uint8_t c : clips) units = units || c >= 0x57;
  std::string out;
  if (!units) {
    // Relies on the run holding only clips that ParameterClip accepts: with no unit among them,
    // each is at most 35, the last index of `chars`.
    for (uint8_t c : clips) out += chars[c];
    return out;
  }
  // A digit waits for the clip after it: a unit multiplies it, the end of the run adds it as it
  // is. 6 0x57 gives 6 * 10 = 60; 1 0x59 2 0x58 5 gives 1000 + 200 + 5 = 1205.
  int value = 0, digit = 0;
  for (uint8_t c : clips) {
    if (c >= 0x57) {
      value += digit * (c == 0x57 ? 10 : c == 0x58 ? 100 : 1000);
      digit = 0;
    } else {
      digit = c <= 9 ? c : 0;
    }
  }
  return std::to_string(value + digit);
}

// "voice 7 [8001|001|60]": the template the clips follow and its parameters; the
// artificer clip 3B may stand as 39. "voice clips …" when no template fits.
std::string VoiceLine(const Bytes& m, size_t end) {
  const auto& templates = VoiceTemplates();
  for (size_t id = 0; id < templates.size(); ++id) {
    std::vector<Bytes> params;
    size_t pos = 2;
    bool fits = true;
    for (uint8_t clip : templates[id]) {
      if (clip == 0) {
        // Takes every parameter clip that follows. No fixed clip in the templates is a parameter
        // clip, so the run stops by itself at the next fixed one. An empty run also matches and
        // prints as nothing.
        Bytes run;
        while (pos < end && ParameterClip(m[pos])) run.push_back(m[pos++]);
        params.push_back(run);
      } else if (pos < end && (m[pos] == clip || (clip == 0x3B && m[pos] == 0x39))) {
        ++pos;
      } else {
        fits = false;
        break;
      }
    }
    // Leftover clips rule a template out too; otherwise a short template would accept the start of
    // a longer message.
    if (!fits || pos != end) continue;
    std::string line = "voice " + std::to_string(id);
    // For template 7 the clips 8 0 0 1, 3B 3E, 0 0 1, 3A, 6 57, 31 give the parameters 8001, 001
    // and 60.
    for (size_t i = 0; i < params.size(); ++i) line += (i ? "|" : " [") + Spoken(params[i]);
    return params.empty() ? line : line + "]";
  }
  return "voice clips " + HexOf(m, 2, end);
}

// The commands beyond boxes, voices and screen jumps; "" when `m` is none of them.
std::string DescribeMore(const Bytes& m, size_t end) {
  // An empty result sends Describe on to hexadecimal. Cases that read fixed bytes test `end`
  // first; Records checks its own range, so its cases need no test.
  switch (m[0]) {
    case kSelectBox: {  // prompt, seconds, title, then the choices
      if (end < 4) return "";
      auto texts = Texts(m, end, 4);
      if (!texts) return "";
      // The split is done on UTF-8, where the byte of | is never part of another character; in GBK
      // it can be the second half of one. Without a bar there are no choices.
      const auto bar = texts->find('|');
      const std::string title = texts->substr(0, bar);
      const std::string choices = bar == std::string::npos ? "" : texts->substr(bar + 1);
      return "select " + std::to_string(m[2]) + " " + std::to_string(m[3]) + "s " + title + " [" + choices + "]";
    }
    case kWorkerList:
      return "workers " + Records(m, 2, end, 3, [&](size_t p) { return Code(m, p); });
    case kRoomStates: {
      static const char* names[] = {"空闲", "使用中", "其他", "待结账", "已结账"};
      return "room states " + Records(m, 2, end, 1, [&](size_t p) {
               return m[p] < 5 ? std::string(names[m[p]]) : std::to_string(m[p]);
             });
    }
    case kTable: {  // rows of five cells, the first the title
      if (end < 3) return "";
      auto texts = Texts(m, end, 3);
      if (!texts) return "";
      std::string out;
      size_t cells = 0, from = 0;
      // Runs one step past the last character so that the last cell is written too. Every fifth
      // cell starts a new row: a to g give [a|b|c|d|e] [f|g].
      for (size_t i = 0; i <= texts->size(); ++i)
        if (i == texts->size() || (*texts)[i] == '|') {
          out += std::string(cells % 5 == 0 ? (cells ? "] [" : "[") : "|") + texts->substr(from, i - from);
          ++cells;
          from = i + 1;
        }
      return "table " + out + "]";
    }
    case kCustomText:
      if (end < 8) return "";
      return "text " + std::to_string(m[2] << 8 | m[3]) + "," + std::to_string(m[4] << 8 | m[5]) + " size " +
             std::to_string(m[6]) + " colour " + std::to_string(m[7]) + " " + Gbk(m, 8, end);
    case kQrCode:
      if (end < 3) return "";
      return "qr " + std::to_string(m[2]) + " " + Gbk(m, 3, end);
    case kLampColours:
      if (end < 8) return "";
      // This command numbers the states without a gap, while LampState has one after 4, so 5, 6
      // and 7 become 8, 9 and 10.
      return "lamp colours " + LampState(m[2] <= 4 ? m[2] : m[2] + 3) + " " + Rgb(m, 4) + " " + Rgb(m, 6) +
             (m[3] ? " flashing" : "");
    case kLamp:
      if (end < 3) return "";
      return "lamp " + LampState(m[2]);
    case kDoor:
      if (end < 4) return "";
      switch (m[2]) {
        case 0x01: return "door beep " + std::to_string(m.size() > 4 ? m[4] : 0) + "x";
        case 0x03: return std::string("door reader ") + (m[3] ? "on" : "off");
        case 0x04: {
          static const std::map<int, std::string> modes = {{1, "open"}, {2, "stay open"}, {3, "toggle"},
                                                           {5, "open then close"}};
          auto it = modes.find(m[3]);
          return "door " + (it == modes.end() ? std::to_string(m[3]) : it->second);
        }
        case 0x05:
          if (end < 5) return "";
          return "door card lamp switch " + std::to_string(m[3]) + (m[4] ? " on" : " off");
      }
      return "";
    case kQueue:  // long form: records of 8 bytes from byte 3
      return "queue " + Records(m, 3, end, 8, [&](size_t p) {
               // Both times are an hour byte and a minute byte, printed as minutes: 1 and 30 give
               // 90m.
               return Code(m, p) + " waited " + std::to_string(m[p + 3] * 60 + m[p + 4]) + "m type " +
                      std::to_string(m[p + 5]) + " wait " + std::to_string(m[p + 6] * 60 + m[p + 7]) + "m";
             });
    case kFreeWorkers:
      return "free workers " + Records(m, 3, end, 13, [&](size_t p) {
               return Code(m, p) + " " + Gbk(m, p + 3, p + 11) + " #" + std::to_string(m[p + 11]) + " " +
                      std::to_string(m[p + 12]) + "m";
             });
    case kWristbands:
      return "wristbands " + Records(m, 3, end, 6, [&](size_t p) {
               char t[8];
               std::snprintf(t, sizeof t, "%02d:%02d", m[p + 4], m[p + 5]);
               return std::to_string(m[p]) + ":" + Code(m, p + 1) + " " + t;
             });
    case kConsumption:
      return "consumption " + Records(m, 3, end, 9, [&](size_t p) {
               return "type " + std::to_string(m[p]) + " goods " + GoodsAt(m, p + 1) + " x" + std::to_string(m[p + 3]) +
                      " money " + std::to_string(m[p + 4] << 8 | m[p + 5]) + " band " + Code(m, p + 6);
             });
    case kTeas:
      return "teas " + Records(m, 3, end, 7, [&](size_t p) {
               return "goods " + GoodsAt(m, p + 2) + " x" + std::to_string(m[p + 4]) + " ordered " + HourMinute(m, p) +
                      " delivered " + HourMinute(m, p + 5);
             });
    case kBringingTeas:
      return "bringing teas " + Records(m, 2, end, 5, [&](size_t p) {
               return "goods " + GoodsAt(m, p + 2) + " x" + std::to_string(m[p + 4]) + " ordered " + HourMinute(m, p);
             });
    case kBookings:
      return "bookings " + Records(m, 3, end, 24, [&](size_t p) {
               // The phone holds one byte for its beginning and two for its end, high first: 8A 16
               // 2E prints 138…5678.
               return Code(m, p) + " " + Gbk(m, p + 8, p + 16) + " client " + Field(m, p + 3, p + 8) + " " +
                      HourMinute(m, p + 16) + " worker " + Code(m, p + 18) + " phone " + std::to_string(m[p + 21]) +
                      "…" + std::to_string(m[p + 22] << 8 | m[p + 23]);
             });
    case kClockRows:
    case kClockRowsToo:
      return ClockRows(m, end);
    case kClockTitle:
      if (end < 7) return "";
      return "clock page men " + std::to_string(m[2]) + " women " + std::to_string(m[3]) + " not started " +
             std::to_string(m[4]) + " on hold " + std::to_string(m[5]) + " finished " + std::to_string(m[6]);
  }
  return "";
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
  // The length counts the header too: 06 00 13 gives 19, three header bytes and two queue records
  // of 8.
  size_t n = m[0] < 0x20 && m.size() >= 3 ? (size_t(m[1]) << 8 | m[2]) : m[1];
  // Thanks to this bound, callers may read any index below the result without testing m.size()
  // again.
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
    // The value is the byte right after the caption's terminator, taken by position, so it may
    // itself be FF. Bytes after the second value are ignored.
    box.keys.emplace_back(*t, m[pos++]);
  }
  return box;
}

std::string Describe(const Bytes& m) {
  const size_t end = MessageLength(m);
  if (end == 0) return "";
  // A box command that fails here can still be the three-byte success below; otherwise it ends as
  // hexadecimal.
  if (auto box = DecodeBox(m)) {
    std::string s = "box " + std::to_string(box->prompt) + " " + std::to_string(box->seconds) + "s [";
    auto shown = box->Shown();
    for (size_t i = 0; i < shown.size(); ++i) s += (i ? "|" : "") + shown[i];
    s += "]";
    // A key with neither caption nor value is left out; one with either is printed.
    for (const auto& [text, value] : box->keys)
      if (!text.empty() || value != 0) s += " " + text + "=" + std::to_string(value);
    return s;
  }
  if (m[0] == kBox && end == 3) return "success";
  if (m[0] == kSound && end > 2) return VoiceLine(m, end);
  if (m[0] == kSurface && end == 3) return "screen " + std::to_string(m[2]);
  // The number box's length byte leaves its kind byte out.
  if (m[0] == kNumberBox && m.size() >= 3 && m[1] == 2) return "number box " + std::to_string(m[2]);
  if (m[0] == kCardMenu && end > 2) return "menu " + HexOf(m, 2, end);
  if (auto more = DescribeMore(m, end); !more.empty()) return more;
  return HexOf(m, 0, end);
}

}  // namespace vdr::gatewaysim
