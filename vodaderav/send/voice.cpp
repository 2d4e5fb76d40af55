// Voice templates and their rendering, the hasten reminder, the music list and the
// external volume.
#include "vodaderav/send/voice.h"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/strconv/strconv.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/send/gbk.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/protocol/commands.h"

namespace vdr::send {

namespace cmd = protocol::cmd;
namespace {

// Marks a parameter's place in a template. 0x00 is also the clip code of the character 0, which
// does not clash: GetSound looks for slots in the template's own bytes and never rescans the clips
// it inserts.
constexpr uint8_t kSlot = 0x00;
constexpr uint8_t kArtificer = 0x3B;
constexpr uint8_t kArtificerPlain = 0x39;
// A character's position in SoundList is its clip code.
constexpr std::string_view SoundList = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::array<uint8_t, 3> NumberSound{0x57, 0x58, 0x59};  // tens, hundreds, thousands
constexpr std::size_t kMusicNameChars = 20;
// From this many names on, the list goes out without the extra closing terminator: 149 names get
// it, 150 do not.
constexpr std::size_t kMusicListCloseBelow = 150;

struct VoiceTemplate {
  // Only tested against zero: a template with 0 is played as it stands, and otherwise the 0x00
  // bytes in Frames decide where parameters go.
  int ParamsCount;
  bool Available;
  std::vector<uint8_t> Frames;
};

// Guards the template table. Hold it for as long as a reference from Templates() is in use.
std::mutex templates_mu;

// The templates as the program starts: none enabled.
std::vector<VoiceTemplate> InitialTemplates() {
  // The position in this list is the template id, so entries must not be reordered, and their
  // number must stay equal to kVoiceTemplateCount, the bound checked before indexing.
  return {
      {0, false, {0x37}},
      {0, false, {0x25}},
      {2, false, {0x00, 0x3B, 0x3F, 0x00, 0x31}},
      {2, false, {0x00, 0x3B, 0x38, 0x00, 0x32}},
      {1, false, {0x00, 0x3B, 0x51}},
      {1, false, {0x00, 0x3B, 0x4E}},
      {2, false, {0x00, 0x3B, 0x53, 0x00, 0x2E}},
      {3, false, {0x00, 0x3B, 0x3E, 0x00, 0x3A, 0x00, 0x31}},
      {2, false, {0x00, 0x3B, 0x43, 0x00, 0x31}},
      {2, false, {0x00, 0x3B, 0x4C, 0x00, 0x3B, 0x26}},
      {1, false, {0x45, 0x00, 0x31}},
      {0, false, {0x35}},
      {0, false, {0x4D}},
      {1, false, {0x48, 0x00, 0x2C}},
      {1, false, {0x48, 0x00, 0x2A}},
      {0, false, {0x42}},
      {0, false, {0x2B}},
      {0, false, {0x2D}},
      {0, false, {0x33}},
      {0, false, {0x54}},
      {0, false, {0x34}},
      {0, false, {0x56}},
      {1, false, {0x00, 0x3B, 0x3D}},
      {0, false, {0x4B}},
      {1, false, {0x00, 0x3B, 0x3C}},
      {3, false, {0x00, 0x3B, 0x00, 0x28, 0x00, 0x30}},
      {0, false, {0x5A}},
      {1, false, {0x47, 0x00, 0x27}},
      {0, false, {0x24}},
      {0, false, {0x38, 0x49}},
      {1, false, {0x5C, 0x4F, 0x39, 0x00}},
      {1, false, {0x00, 0x3B, 0x61}},
  };
}

// Held, never destroyed: a delay task may still copy a template while the process exits.
std::vector<VoiceTemplate>& Templates() {
  static NoDestroy<std::vector<VoiceTemplate>> t(InitialTemplates());
  return *t;
}

// Clip code of a character of SoundList (already upper-cased).
std::optional<uint8_t> SoundCode(char c) {
  // Digits give 0x00 to 0x09 and letters 0x0A to 0x23, so inserting a character into SoundList
  // would shift the codes behind it.
  const auto at = SoundList.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<uint8_t>(at);
}

// Changes ASCII letters only; bytes of multi-byte characters pass through and are later skipped
// because SoundCode does not find them.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The voice mask: unsigned hexadecimal within 63 bits, reported in the texts of Go's
// strconv.ParseInt(text, 16, 64).
std::optional<uint64_t> ParseVoiceMask(const std::string& text, std::string& err) {
  const auto v = strconv::ParseUint(text, 16, 63);
  if (v.ok()) return v.value;
  err = strconv::ErrorText("ParseInt", text, v.fault);
  return std::nullopt;
}

// The number in binary, at least 32 digits.
std::string Binary32(uint64_t v) {
  std::string bits;
  // Puts the lowest bit in last, so the highest set bit ends up in front. Zero gives no digits
  // here and becomes 32 zeros through the padding below.
  for (; v; v >>= 1) bits.insert(bits.begin(), static_cast<char>('0' + (v & 1)));
  if (bits.size() < 32) bits.insert(0, 32 - bits.size(), '0');
  return bits;
}

void Enable(VoiceTemplate& t, bool plain_artificer) {
  t.Available = true;
  if (!plain_artificer) return;
  // Rewrites the stored template itself. A later call with plain_artificer false does not bring
  // 0x3B back; only a reset to InitialTemplates does.
  for (uint8_t& clip : t.Frames)
    if (clip == kArtificer) clip = kArtificerPlain;
}

}  // namespace

void InitVoiceConfig() {
  const auto voice = local::Config()->Voice;
  std::string err;
  uint64_t mask = 0;
  if (auto v = ParseVoiceMask(voice.Available, err)) {
    mask = *v;
  } else {
    // The mask stays 0 after a parse error, so this call enables nothing, while templates enabled
    // earlier remain so.
    qellog::Errorf("语音配置开关设置错误： %s  ", err);
  }
  const std::string bits = Binary32(mask);
  const bool plain = !voice.IsPlayArtificer;
  std::lock_guard lock(templates_mu);
  auto& t = Templates();
  // Index 0 is the leftmost digit: "88000000" starts 1000 1000 in binary and enables templates 0
  // and 4, and with 4 also 31. The last digit, index 31, is not read.
  for (std::size_t i = 0; i <= 30; ++i) {
    if (bits[i] != '1') continue;
    Enable(t[i], plain);
    if (i == 4) Enable(t[31], plain);
  }
}

void ResetVoiceTemplatesForTest() {
  std::lock_guard lock(templates_mu);
  Templates() = InitialTemplates();
}

std::vector<uint8_t> createStringVoice(std::string_view text) {
  std::vector<uint8_t> out;
  for (char c : Upper(text))
    if (auto code = SoundCode(c)) out.push_back(*code);
  return out;
}

std::vector<uint8_t> createNumberVoice(std::string_view text) {
  const std::string s = Upper(text);
  // NumberSound reaches only to thousands, so five or more characters are spoken one by one.
  if (s.size() > 4) return createStringVoice(s);
  const int n = static_cast<int>(s.size());
  std::vector<uint8_t> out;
  std::optional<char> last_spoken;
  for (int i = 0; i < n; ++i) {
    const char c = s[static_cast<std::size_t>(i)];
    // "10" therefore gives 01 57. A lone "0" also leaves here, with nothing collected yet.
    if (i == n - 1 && c == '0') break;  // a trailing zero is not spoken
    auto code = SoundCode(c);
    if (!code) continue;
    if (c == '0') {
      // Spoken only after a spoken non-zero: "105" → 1 hundred 0 5, "2008" → 2 thousand 0 8.
      if (last_spoken && *last_spoken != '0') {
        out.push_back(0);
        last_spoken = c;
      }
      continue;
    }
    out.push_back(*code);
    last_spoken = c;
    // Counts the characters still to come, less one: "1234" gives units 2, 1, 0 and -1, hence 01
    // 59 02 58 03 57 04. Skipped characters still count as positions, and letters get a unit clip
    // too.
    const int unit = n - i - 2;
    if (unit >= 0 && unit <= 2) out.push_back(NumberSound[static_cast<std::size_t>(unit)]);
  }
  // Covers "0", "00" and empty text: a number parameter is always at least one clip, whereas
  // createStringVoice may return none.
  if (out.empty()) out.push_back(0);
  return out;
}

Voice GetSound(int64_t template_id, const std::vector<int64_t>& types, const std::vector<std::string>& texts) {
  if (template_id < 0 || template_id >= kVoiceTemplateCount) return Voice{false, {}, 0};
  VoiceTemplate t;
  {
    std::lock_guard lock(templates_mu);
    // Copies the template so that rendering runs without the lock and sees one consistent state
    // even if InitVoiceConfig runs meanwhile.
    t = Templates()[static_cast<std::size_t>(template_id)];
  }
  Voice v{t.Available, {}, template_id};
  if (!t.Available) return v;
  if (t.ParamsCount == 0) {
    v.Frames = t.Frames;
    return v;
  }
  std::vector<std::vector<uint8_t>> params;
  // Pairs beyond the shorter list are ignored. An unknown type adds no parameter, so the next text
  // moves up into its slot.
  for (std::size_t i = 0; i < std::min(types.size(), texts.size()); ++i) {
    if (types[i] == kVoiceParamNumber) params.push_back(createNumberVoice(texts[i]));
    else if (types[i] == kVoiceParamChars) params.push_back(createStringVoice(texts[i]));
  }
  std::size_t next = 0;
  for (uint8_t clip : t.Frames) {
    // Template 2 with the characters "A5" and the number "15" becomes 0A 05 3B 3F 01 57 05 31.
    // Slots without a parameter stay 0x00, and surplus parameters are dropped.
    if (clip != kSlot || next >= params.size()) {
      v.Frames.push_back(clip);
      continue;
    }
    const auto& p = params[next++];
    v.Frames.insert(v.Frames.end(), p.begin(), p.end());
  }
  return v;
}

void TransmitSound(uint8_t address, int64_t template_id, const std::vector<int64_t>& types,
                   const std::vector<std::string>& texts) {
  Voice v = GetSound(template_id, types, texts);
  InitUsnSend(address).SoundToDevice(v);
}

std::vector<uint8_t> TemplateClips(int64_t template_id) {
  if (template_id < 0 || template_id >= kVoiceTemplateCount) return {};
  std::lock_guard lock(templates_mu);
  return Templates()[static_cast<std::size_t>(template_id)].Frames;
}

bool TemplateAvailable(int64_t template_id) {
  if (template_id < 0 || template_id >= kVoiceTemplateCount) return false;
  std::lock_guard lock(templates_mu);
  return Templates()[static_cast<std::size_t>(template_id)].Available;
}

void UsbCanSend::SendHastenClockToDevice(const HastenClock& h) {
  // Returns before the pause as well, so an unresolved address does not cost the caller a second.
  if (!Mode) return;
  const auto code = transStrValue(h.WorkerShowID);
  // Pos is cut to its low byte, so slots 1 and 257 look alike on the wire.
  SendSingle({cmd::kHastenClockSend, 0x08, code[0], code[1], code[2], h.RemainMinite, h.SoundType, static_cast<uint8_t>(h.Pos)});
  // Spaces the resender's consecutive reminders.
  clock::Sleep(std::chrono::seconds(1));
}

void UsbCanSend::SendMusicListToDevice(const std::vector<std::string>& names) {
  if (!Mode) return;
  qellog::Infof("发送音乐列表到设备【%d】", Mode->Address);
  if (names.empty()) return;
  MessageBuilder m;
  // The two zero bytes keep room for the 16-bit length header of a long message.
  m.Byte(cmd::kMusicList).BE16(0);
  for (const auto& name : names) m.Terminated(GbkChars(name, kMusicNameChars));
  if (names.size() < kMusicListCloseBelow) m.Byte(kTerminator);
  SendLong(m);
}

void UsbCanSend::SendExternalVolumeToDevice(uint8_t volume) { SendSingle({cmd::kExternalVolume, 0x03, volume}); }

}  // namespace vdr::send
