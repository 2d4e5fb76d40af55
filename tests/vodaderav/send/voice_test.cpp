// Voice templates: enabling from the settings, rendering, and the voice, hasten-clock,
// music-list and volume commands.
#include <gtest/gtest.h>

#include "tests/vodaderav/send/send_testkit.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/send/voice.h"

namespace vdr::send {
namespace {

using Strings = std::vector<std::string>;
using Clips = std::vector<uint8_t>;

// Template flags and the published config outlive a test, so setup and teardown clear them. A test
// then calls Settings, InitVoiceConfig and checks Enabled() or the frames sent.
class Voices : public testing::Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    // The templates are process-wide and never disabled: each test starts from none.
    ResetVoiceTemplatesForTest();
    Standard();
  }
  void TearDown() override {
    local::ResetConfig();
    ResetVoiceTemplatesForTest();
    Bench::TearDown();
  }
  // Fields other than these two keep their ConfigData defaults. Publishing is just the first half:
  // InitVoiceConfig has to follow before a template is enabled.
  static void Settings(const std::string& available, bool artificer = true) {
    local::ConfigData c;
    c.Voice.Available = available;
    c.Voice.IsPlayArtificer = artificer;
    local::PublishConfig(c);
  }
  static std::vector<int64_t> Enabled() {
    std::vector<int64_t> out;
    for (int64_t i = 0; i < kVoiceTemplateCount; ++i)
      if (TemplateAvailable(i)) out.push_back(i);
    return out;
  }
};

TEST_F(Voices, NothingSoundsBeforeTheSettingsAreRead) {
  EXPECT_TRUE(Enabled().empty());
  EXPECT_FALSE(GetSound(1, {}, {}).Available);
}

TEST_F(Voices, AllTemplatesFromFFFFFFFF) {
  Settings("FFFFFFFF");
  InitVoiceConfig();
  EXPECT_EQ(Enabled().size(), 32u);
}

// The leftmost bit belongs to template 0. The first digit 7 is 0111, so templates 1 to 3 are on
// and 0 is off.
TEST_F(Voices, SevenFFFFFFFEnablesAllButTemplateZero) {
  Settings("7FFFFFFF");
  InitVoiceConfig();
  auto e = Enabled();
  EXPECT_EQ(e.size(), 31u);
  EXPECT_FALSE(TemplateAvailable(0));
}

// The second digit covers templates 4 to 7, so the 7 in F7FFFFFF leaves 4 off and the 8 in
// 08000000 sets it alone. Template 31 copies that bit instead of using the last one. Each reading
// adds to what is already on, so all 32 are enabled at the end.
TEST_F(Voices, TemplateThirtyOneFollowsTemplateFourAndNothingIsEverDisabled) {
  Settings("F7FFFFFF");
  InitVoiceConfig();
  EXPECT_FALSE(TemplateAvailable(4));
  EXPECT_FALSE(TemplateAvailable(31));
  EXPECT_TRUE(TemplateAvailable(30));
  Settings("08000000");  // only template 4 (and with it 31)
  InitVoiceConfig();
  EXPECT_TRUE(TemplateAvailable(4));
  EXPECT_TRUE(TemplateAvailable(31));
  Settings("F7FFFFFF");
  InitVoiceConfig();
  EXPECT_TRUE(TemplateAvailable(31));  // stays on until restart
  EXPECT_EQ(Enabled().size(), 32u);
}

// By position the last bit would be template 31, but that template reads the bit of template 4,
// which is 0 here.
TEST_F(Voices, TheLastDigitEnablesNothing) {
  Settings("00000001");
  InitVoiceConfig();
  EXPECT_TRUE(Enabled().empty());
}

// The capture has to exist before InitVoiceConfig runs, or the message would be missed. The text
// is compared whole, including its two trailing spaces.
TEST_F(Voices, UnreadableMaskIsLoggedAndEnablesNothing) {
  testkit::LogCapture log;
  Settings("XYZ");
  InitVoiceConfig();
  EXPECT_TRUE(Enabled().empty());
  EXPECT_EQ(log.Messages(), (Strings{"语音配置开关设置错误： strconv.ParseInt: parsing \"XYZ\": invalid syntax  "}));
}

// With the artificer setting off, enabling template 2 replaces its clip 3B by 39. The digit 2 is
// 0010, so templates 3 and 9 are not in the mask and keep 3B.
TEST_F(Voices, PlainArtificerClipOnlyInTheTemplatesItEnables) {
  Settings("20000000", false);  // template 2
  InitVoiceConfig();
  EXPECT_EQ(TemplateClips(2), (Clips{0x00, 0x39, 0x3F, 0x00, 0x31}));
  EXPECT_EQ(TemplateClips(3), (Clips{0x00, 0x3B, 0x38, 0x00, 0x32}));
  EXPECT_EQ(TemplateClips(9), (Clips{0x00, 0x3B, 0x4C, 0x00, 0x3B, 0x26}));
}

// Short numbers get place clips: 57 after the tens, 58 after the hundreds, 59 after the thousands.
// So 105 gives 1, 58, 0, 5, and the two zeros of 2008 are spoken once. The five digits of 12345
// are read one by one.
TEST(VoiceRendering, Numbers) {
  struct Case {
    const char* text;
    Clips clips;
  } cases[] = {
      {"5", {0x05}},
      {"15", {0x01, 0x57, 0x05}},
      {"20", {0x02, 0x57}},
      {"105", {0x01, 0x58, 0x00, 0x05}},
      {"100", {0x01, 0x58, 0x00}},
      {"2008", {0x02, 0x59, 0x00, 0x08}},
      {"1010", {0x01, 0x59, 0x00, 0x01, 0x57}},
      {"0", {0x00}},
      {"", {0x00}},
      {"007", {0x07}},  // zeros before any spoken digit are skipped
      {"12345", {0x01, 0x02, 0x03, 0x04, 0x05}},
      {"a5", {0x0A, 0x57, 0x05}},
      {"1-5", {0x01, 0x58, 0x05}},  // a skipped character still counts for the places
  };
  for (const auto& c : cases) EXPECT_EQ(createNumberVoice(c.text), c.clips) << c.text;
}

// Letters continue after the digits without regard to case: A is 0A (10) and Z is 23 (35). Other
// characters add no clip.
TEST(VoiceRendering, Characters) {
  EXPECT_EQ(createStringVoice("A1"), (Clips{0x0A, 0x01}));
  EXPECT_EQ(createStringVoice("a-1"), (Clips{0x0A, 0x01}));
  EXPECT_EQ(createStringVoice("Zz9"), (Clips{0x23, 0x23, 0x09}));
  EXPECT_TRUE(createStringVoice("中文").empty());
}

// Types pair with texts by position, and the results fill the slots from the left. Type 0 speaks a
// number, type 1 single characters. The unknown type 7 uses up its text but no slot, so A1 lands
// in the first slot and 3 in the second.
TEST_F(Voices, RenderedTemplatesAndTheirMessages) {
  Settings("FFFFFFFF");
  InitVoiceConfig();
  struct Case {
    const char* name;
    int64_t id;
    std::vector<int64_t> types;
    Strings texts;
    Clips clips;
  } cases[] = {
      {"clock started", 2, {0, 0}, {"8", "90"}, {0x08, 0x3B, 0x3F, 0x09, 0x57, 0x31}},
      {"second slot stays 00", 2, {0}, {"8"}, {0x08, 0x3B, 0x3F, 0x00, 0x31}},
      {"more types than texts", 2, {0, 0}, {"8"}, {0x08, 0x3B, 0x3F, 0x00, 0x31}},
      {"unknown type gives way to the next", 2, {7, 1, 0}, {"x", "A1", "3"}, {0x0A, 0x01, 0x3B, 0x3F, 0x03, 0x31}},
      {"parameters beyond the slots ignored", 4, {0, 0}, {"12", "34"}, {0x01, 0x57, 0x02, 0x3B, 0x51}},
      {"template without slots", 12, {0}, {"5"}, {0x4D}},
      {"slot at the end", 30, {1}, {"K7"}, {0x5C, 0x4F, 0x39, 0x14, 0x07}},
  };
  for (const auto& c : cases) {
    Voice v = GetSound(c.id, c.types, c.texts);
    EXPECT_TRUE(v.Available) << c.name;
    EXPECT_EQ(v.TemplateId, c.id) << c.name;
    EXPECT_EQ(v.Frames, c.clips) << c.name;
  }
  // The length byte counts itself and the command byte too, so six clips give 08.
  Sender().SoundToDevice(GetSound(2, {0, 0}, {"8", "90"}));
  EXPECT_EQ(Sent(), (Strings{"30 08 08 3B 3F 09 57 31"}));
}

// The single frame comes from template 1, whose one clip 25 makes the length 3. The rest is 00
// filling up to eight bytes.
TEST_F(Voices, UnknownTemplateSendsNothing) {
  Settings("FFFFFFFF");
  InitVoiceConfig();
  Voice v = GetSound(40, {}, {});
  EXPECT_FALSE(v.Available);
  EXPECT_EQ(v.TemplateId, 0);
  EXPECT_FALSE(GetSound(-1, {}, {}).Available);
  TransmitSound(5, 40, {}, {});
  TransmitSound(5, 1, {}, {});
  EXPECT_EQ(Sent(), (Strings{"30 03 25 00 00 00 00 00"}));
}

TEST_F(Voices, DisabledTemplateRendersNoClips) {
  Settings("7FFFFFFF");
  InitVoiceConfig();
  Voice v = GetSound(0, {}, {});
  EXPECT_FALSE(v.Available);
  EXPECT_TRUE(v.Frames.empty());
  Sender().SoundToDevice(v);
  EXPECT_TRUE(Sent().empty());
}

// The text is packed two digits to a byte and filled with F on the left, so 123 becomes FF F1 23.
// The text 男 gives 00 FF FF. Slot 263 is 0x107, which leaves 07.
TEST_F(Voices, HastenReminderThenOneSecond) {
  Sender().SendHastenClockToDevice({"123", 5, 1, 5, 7});
  Sender().SendHastenClockToDevice({"男", 10, 2, 5, 263});  // the slot keeps its low 8 bits
  EXPECT_EQ(EventList(), (Strings{"401 id 5: 63 08 FF F1 23 05 01 07", "pause 1000ms",
                                  "401 id 5: 63 08 00 FF FF 0A 02 07", "pause 1000ms"}));
}

// EventList holds pauses as well as frames, so an empty list shows that the pause is skipped too.
TEST_F(Voices, UnresolvedHastenSenderNeitherSendsNorPauses) {
  InitUsnSend(77).SendHastenClockToDevice({"123", 5, 1, 77, 7});
  EXPECT_TRUE(EventList().empty());
}

// The sender is built before the capture starts, so the log check covers just the four sends.
// Template 1 is enabled first, which leaves the terminal as the reason for the silence.
TEST_F(Voices, UnknownTerminalSendsAndLogsNothing) {
  Settings("FFFFFFFF");
  InitVoiceConfig();
  auto s = InitUsnSend(77);
  testkit::LogCapture log;
  s.SoundToDevice(GetSound(1, {}, {}));
  s.SendMusicListToDevice({"a"});
  s.SendExternalVoiceToDevice({true, false, 1, 1, false});
  s.SendExternalVolumeToDevice(5);
  EXPECT_TRUE(EventList().empty());
  EXPECT_TRUE(log.Messages().empty()) << ::testing::PrintToString(log.Messages());
}

// Names go out in GBK, where 歌 is B8 E8. The empty list is logged but sends no frame.
TEST_F(Voices, MusicList) {
  testkit::LogCapture log;
  Sender().SendMusicListToDevice({"AB", "歌"});
  Sender().SendMusicListToDevice({});
  // 1B, length 10: "AB" FF, 歌 FF, closing FF.
  EXPECT_EQ(Sent(), (Strings{"1B 00 0A 41 42 FF B8 E8 | FF FF 00 00 00 00 00 00"}));
  EXPECT_EQ(log.Messages(), (Strings{"发送音乐列表到设备【5】", "发送音乐列表到设备【5】"}));
}

TEST_F(Voices, MusicNamesCutToTwentyCharactersAndNoCloseAtOneHundredFifty) {
  Sender().SendMusicListToDevice({std::string(25, 'x')});
  auto one = Sent();
  ASSERT_EQ(one.size(), 1u);
  // 3 header bytes + 20 + FF + closing FF = 25 bytes.
  EXPECT_EQ(one[0].substr(0, 8), "1B 00 19");
  // Without this, Sent() would still hold the first list and the size check below would fail.
  events_->Clear();
  Sender().SendMusicListToDevice(Strings(150, "a"));
  auto full = Sent();
  ASSERT_EQ(full.size(), 1u);
  // 3 + 150 × 2 = 303 bytes (0x012F): no closing FF.
  EXPECT_EQ(full[0].substr(0, 8), "1B 01 2F");
}

// As the log texts show, the third field is dir and the fourth the index. Command 70 carries an
// extra 01 between them, which raises its length from 4 to 5. The volume, 30 or 1E, is sent
// without a log entry.
TEST_F(Voices, ExternalPlaybackAndVolume) {
  testkit::LogCapture log;
  auto s = Sender();
  s.SendExternalVoiceToDevice({true, false, 2, 9, false});
  s.SendExternalVoiceToDevice({false, true, 3, 4, false});
  s.SendExternalVolumeToDevice(30);
  EXPECT_EQ(Sent(), (Strings{"71 04 02 09 00 00 00 00", "70 05 03 01 04 00 00 00", "73 03 1E 00 00 00 00 00"}));
  EXPECT_EQ(log.Messages(), (Strings{"[设备:5] 发送设备外部音乐播放 索引:9  dir:2",
                                     "[设备:5] 发送设备外部音乐播放 索引:4  dir:3"}));
}

}  // namespace
}  // namespace vdr::send
