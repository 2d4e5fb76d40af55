/*
 * Checks the general helpers for colours, dates, GBK text, strings, null tests and files, mostly
 * through tables of input and expected result. Many helpers report failure beside the value, so
 * the tests check both the flag and what is returned with it. Time-dependent cases run under a
 * fixed clock, and file cases inside a temporary working directory that has to exist before the
 * relative paths are used.
 */
#include "qellib/common/utils/json_file.h"
#include "qellib/common/utils/utils.h"
#include "qellib/common/utils/utf8.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/testsupport.h"

using namespace vdr;
using namespace std::chrono;
using utils::ColorHex;
using utils::RGB;

namespace {

// Bytes are read as unsigned char because a signed one of 0x80 or more would shift to a negative
// index into k. The byte 0xb7 gives index 11, then 7: "b7".
std::string Hex(const std::string& bytes) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

clock::TimePoint At(int y, int mo, int d, int h, int mi, int s) { return clock::FromLocal(y, mo, d, h, mi, s); }

TEST(HEX2RGB, ColourTexts) {
  struct Case {
    std::string text;
    RGB want;
  } cases[] = {
      {"FF8000", {255, 128, 0}},
      {"ff00ffAA", {255, 0, 65450}},  // blue takes the rest of the text
      {"GG8000", {0, 128, 0}},
      {"#FF800", {0, 248, 0}},        // "#F" is not hexadecimal
      {"FF80", {255, 128, 0}},        // four characters: blue 0
      {"F", {0, 0, 0}},               // "F" alone is a valid red part: 15
      {"", {0, 0, 0}},
      {"-1+2-0", {-1, 2, 0}},         // a leading sign is accepted in each part
      {"0000FFFFFFFF", {0, 0, 2147483647}},  // beyond 32 bits: clamped
      {"0000-FFFFFFFFF", {0, 0, -2147483648}},
  };
  // Overrides the table's expectation for "F", addressed by position: a row inserted above it
  // would move this override onto another text.
  cases[5].want = {15, 0, 0};
  for (const auto& c : cases) EXPECT_EQ(ColorHex{c.text}.HEX2RGB(), c.want) << c.text;
}

TEST(Dates, DateBetweenMinutes) {
  // Fixes the current time while clk lives. From 14:07:09 to 14:08:39 is 90 seconds, hence 1.5
  // minutes; a time 30 seconds ahead gives -0.5.
  testkit::FakeClockScope clk(At(2024, 3, 5, 14, 8, 39));
  auto [m, ok] = utils::DateBetweenMinutes("2024-03-05 14:07:09");
  EXPECT_TRUE(ok);
  EXPECT_DOUBLE_EQ(m, 1.5);
  auto future = utils::DateBetweenMinutes("2024-03-05 14:09:09");
  EXPECT_TRUE(future.second);
  EXPECT_DOUBLE_EQ(future.first, -0.5);
  auto loose = utils::DateBetweenMinutes("2024-03-05 4:08:39.500");  // one-digit hour, fraction
  EXPECT_TRUE(loose.second);
  // From 4:08:39.5 to 14:08:39 is ten hours less half a second, so the fraction counts although
  // the clock stands on a whole second.
  EXPECT_DOUBLE_EQ(loose.first, 600 - 0.5 / 60);
  // Only the hour may drop its leading zero: a one-digit month is refused, as are a T separator, a
  // day the month lacks, hour 24, a trailing space and a missing time. Each failure also returns 0
  // minutes.
  for (const char* bad : {"2024-3-5 14:07:09", "2024-03-05T14:07:09", "2024-02-30 10:00:00", "2024-03-05 24:00:00",
                          "2024-03-05 14:07:09 ", "", "2024-03-05"}) {
    auto r = utils::DateBetweenMinutes(bad);
    EXPECT_FALSE(r.second) << bad;
    EXPECT_EQ(r.first, 0) << bad;
  }
}

TEST(Dates, FormatAndIncrements) {
  auto t = At(2024, 3, 5, 9, 4, 0) + milliseconds(7);
  EXPECT_EQ(utils::FormatDate(t, "MM-dd HH:mm"), "03-05 09:04");
  EXPECT_EQ(utils::FormatDate(t, "yyyy-MM-dd HH:mm:ss.SSS"), "2024-03-05 09:04:00.007");
  EXPECT_EQ(utils::FormatDate(t, "yy/MM/dd"), "24/03/05");
  EXPECT_EQ(utils::FormatDate(t, "dd dd SSS"), "05 dd 000");  // first occurrence only; SSS not a fraction
  // 2024 is a leap year, so three days back from 2 March passes 29 February and lands on the 28th.
  EXPECT_EQ(utils::DateTimeIncDay(At(2024, 3, 2, 10, 0, 0), -3), "2024-02-28");
  EXPECT_EQ(utils::DateTimeIncDay(At(2024, 12, 31, 23, 0, 0), 1), "2025-01-01");
  EXPECT_EQ(utils::DateTimeIncTime(At(2024, 3, 5, 0, 2, 0), "-5m"), "2024-03-04 23:57:00");
  EXPECT_EQ(utils::DateTimeIncTime(At(2024, 3, 5, 10, 0, 0), "1h30m"), "2024-03-05 11:30:00");
  // A text that is no duration leaves the time unchanged instead of reporting an error.
  EXPECT_EQ(utils::DateTimeIncTime(At(2024, 3, 5, 10, 0, 0), "five minutes"), "2024-03-05 10:00:00");
}

TEST(Dates, ParseDurationLikeGo) {
  struct Case {
    const char* text;
    std::optional<int64_t> ns;
  } cases[] = {
      {"0", 0},          {"-5m", -300'000'000'000}, {"90s", 90'000'000'000}, {"1.5h", 5'400'000'000'000},
      {"+2ms", 2'000'000}, {".5s", 500'000'000},   {"1h2m3s4ms5us6ns", 3'723'004'005'006},
      {"3\xC2\xB5s", 3000},  {"", std::nullopt},    {"5", std::nullopt},      {"5d", std::nullopt},
      {".s", std::nullopt}, {"-", std::nullopt},    {"9999999999h", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = utils::ParseDuration(c.text);
    // An empty optional in the table means the text must be refused. "0" may stand without a unit
    // but "5" may not, days are no unit, and 9999999999h is about 3.6e22 ns, beyond a 64-bit
    // count.
    if (!c.ns) {
      EXPECT_FALSE(d.has_value()) << c.text;
    } else {
      // ASSERT leaves the test here on failure, so the empty optional is not dereferenced on the
      // next line.
      ASSERT_TRUE(d.has_value()) << c.text;
      EXPECT_EQ(d->count(), *c.ns) << c.text;
    }
  }
}

TEST(Dates, IsMatchTimeWindows) {
  auto tod = [](int h, int m, int s) { return std::optional<clock::TimePoint>(At(2024, 3, 5, h, m, s)); };
  // The date part never matters: the window ends are on another day.
  auto night_start = std::optional<clock::TimePoint>(At(2020, 1, 1, 22, 0, 0));
  auto night_end = std::optional<clock::TimePoint>(At(2030, 6, 9, 6, 0, 0));
  // A start later than the end makes the window run over midnight: 22:00 to 06:00 holds 23:30 and
  // 05:59:59 but not 12:00. Both ends belong to it, so 06:00:00 matches and 06:00:01 does not.
  struct Case {
    int h, m, s;
    bool want;
  } night[] = {{23, 30, 0, true}, {5, 59, 59, true}, {6, 0, 0, true}, {22, 0, 0, true},
               {6, 0, 1, false},  {21, 59, 59, false}, {12, 0, 0, false}};
  for (const auto& c : night)
    EXPECT_EQ(utils::IsMatchTime(tod(c.h, c.m, c.s), night_start, night_end), c.want) << c.h << ":" << c.m << ":" << c.s;

  // Equal ends leave a window of that one second, not a whole day.
  EXPECT_TRUE(utils::IsMatchTime(tod(8, 0, 0), tod(8, 0, 0), tod(8, 0, 0)));
  EXPECT_FALSE(utils::IsMatchTime(tod(8, 0, 1), tod(8, 0, 0), tod(8, 0, 0)));
  EXPECT_FALSE(utils::IsMatchTime(tod(7, 59, 59), tod(8, 0, 0), tod(8, 0, 0)));
  // A missing end leaves the window open until the day is over, and a missing start opens it from
  // midnight. With neither, a given time matches, but a missing time to test fails whatever the
  // window.
  EXPECT_FALSE(utils::IsMatchTime(tod(9, 59, 59), tod(10, 0, 0), std::nullopt));
  EXPECT_TRUE(utils::IsMatchTime(tod(23, 59, 59), tod(10, 0, 0), std::nullopt));
  EXPECT_TRUE(utils::IsMatchTime(tod(10, 0, 0), std::nullopt, tod(10, 0, 0)));
  EXPECT_FALSE(utils::IsMatchTime(tod(10, 0, 1), std::nullopt, tod(10, 0, 0)));
  EXPECT_TRUE(utils::IsMatchTime(tod(3, 0, 0), std::nullopt, std::nullopt));
  EXPECT_FALSE(utils::IsMatchTime(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_FALSE(utils::IsMatchTime(std::nullopt, tod(1, 0, 0), tod(2, 0, 0)));
}

TEST(GBK, EncodingTable) {
  // Expected bytes from Python's independent gbk codec.
  struct Case {
    const char* text;
    bool ok;
    const char* hex;
  } cases[] = {
      {"房间A101", true, "b7bfbce441313031"},
      {"你好", true, "c4e3bac3"},
      {"abc 123", true, "61626320313233"},
      {"", true, ""},
      {"号\xF0\x9F\x98\x80", false, ""},  // an emoji is outside GBK: the whole text fails
      {"ab\xFF", false, ""},              // not UTF-8
  };
  // Failed rows expect empty hex, so bytes encoded before the bad character must not leak out:
  // "ab" ahead of the invalid byte is dropped too.
  for (const auto& c : cases) {
    auto [bytes, ok] = utils::GBKEncoder(c.text);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(Hex(bytes), c.hex) << c.text;
  }
}

TEST(GBK, EncodeFirstCharacters) {
  // The length counts characters, not bytes: the first three are two Chinese characters of two
  // bytes each and one ASCII letter, 5 bytes in all.
  auto [cut, ok] = utils::GBKEncoderUseLen("房间A101", 3);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Hex(cut), "b7bfbce441");
  EXPECT_EQ(cut.size(), 5u);
  EXPECT_EQ(Hex(utils::GBKEncoderUseLen("房间A101", 99).first), "b7bfbce441313031");
  // Only the characters kept have to be encodable. Here the emoji is the second of two and fails
  // the call; in the next case it lies past the cut and does no harm.
  EXPECT_FALSE(utils::GBKEncoderUseLen("房\xF0\x9F\x98\x80间", 2).second);
  auto beyond = utils::GBKEncoderUseLen("房间\xF0\x9F\x98\x80", 2);
  EXPECT_TRUE(beyond.second);
  EXPECT_EQ(Hex(beyond.first), "b7bfbce4");
  auto negative = utils::GBKEncoderUseLen("房间", -1);
  EXPECT_TRUE(negative.second);
  EXPECT_EQ(negative.first, "");
}

TEST(GBK, Decoding) {
  // The literal is split because a hex escape takes every hex digit that follows, and "A1" would
  // otherwise be read as part of \xd4.
  EXPECT_EQ(utils::GBKDecoder("\xb2\xe2\xca\xd4" "A1"), std::make_pair(std::string("测试A1"), true));
  EXPECT_FALSE(utils::GBKDecoder("\xb2").second);  // truncated
  EXPECT_EQ(utils::GB18030Decoder("\x94\x39\xfc\x36"), std::make_pair(std::string("\xF0\x9F\x98\x80"), true));
  EXPECT_FALSE(utils::GB18030Decoder("\xff\xff").second);
}

TEST(Texts, CheckHaveSubString) {
  EXPECT_TRUE(utils::CheckHaveSubString("12,5,7", "5", ","));
  EXPECT_TRUE(utils::CheckHaveSubString("12,5,7", "12", ","));
  EXPECT_TRUE(utils::CheckHaveSubString("12,5,7", "7", ","));
  EXPECT_FALSE(utils::CheckHaveSubString("12,5,7", "55", ","));
  // Whole pieces between delimiters are compared, without trimming. An empty search text matches
  // only an empty piece, as in "a,,b"; an empty list has no match even for that.
  EXPECT_FALSE(utils::CheckHaveSubString("12,5,7", "", ","));
  EXPECT_FALSE(utils::CheckHaveSubString("12,5,7", " 5", ","));
  EXPECT_FALSE(utils::CheckHaveSubString("", "", ","));
  EXPECT_FALSE(utils::CheckHaveSubString("", "5", ","));
  EXPECT_TRUE(utils::CheckHaveSubString("a,,b", "", ","));
  EXPECT_TRUE(utils::CheckHaveSubString("房间", "间", ""));  // empty delimiter: single characters
  EXPECT_FALSE(utils::CheckHaveSubString("房间", "房间", ""));
  EXPECT_TRUE(utils::CheckHaveSubString("a::b", "b", "::"));
}

TEST(Texts, CalcOddment) {
  // Mode 1 rounds down, 2 up and 4 towards zero. Mode 3 rounds to the nearest with halves going
  // up, so -2.5 becomes -2, not -3. Other modes return the input as it is.
  struct Case {
    int mode;
    double in, want;
  } cases[] = {{3, 2.5, 3},  {3, -2.5, -2}, {3, 2.49, 2}, {4, -2.7, -2}, {4, 2.7, 2}, {1, -2.2, -3},
               {1, 2.2, 2},  {2, 2.2, 3},   {2, -2.2, -2}, {9, 2.7, 2.7}, {0, -1.25, -1.25}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(utils::CalcOddment(c.mode, c.in), c.want) << c.mode << " " << c.in;
}

TEST(Texts, NumberToChinese) {
  EXPECT_EQ(utils::NumberToChinese("A102号"), "A一零二号");
  EXPECT_EQ(utils::NumberToChinese("0123456789"), "零一二三四五六七八九");
  EXPECT_EQ(utils::NumberToChinese(""), "");
  // An invalid byte comes out as the replacement character U+FFFD rather than failing the
  // conversion.
  EXPECT_EQ(utils::NumberToChinese("1\xFF"), "一\xEF\xBF\xBD");
}

TEST(Texts, CharacterCountsAndTails) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string last2;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"红", 1, "红"},
      {"红绿", 2, "红绿"},          // six bytes, two characters
      {"FF0000", 6, "00"},
      {"a红\xF0\x9F\x98\x80", 3, "红\xF0\x9F\x98\x80"},  // a four-byte character is one
      {"1\xFF\xFE", 3, "\xFF\xFE"},                      // each invalid byte is one
      {"8\xE7\xBA", 3, "\xE7\xBA"},                      // a cut-off character: each byte is one
  };
  // Count and Last have to agree on what one character is, or a tail could start in the middle of
  // one. Broken bytes count singly and are returned unaltered.
  for (const auto& c : cases) {
    EXPECT_EQ(utils::utf8::Count(c.text), c.count) << c.text;
    EXPECT_EQ(utils::utf8::Last(c.text, 2), c.last2) << c.text;
  }
  EXPECT_EQ(utils::utf8::Last("工号8001", 0), "");
  EXPECT_EQ(utils::utf8::Last("工号8001", 5), "号8001");
}

struct Rec {
  int x;
};

TEST(Texts, IsNil) {
  Rec* null_rec = nullptr;
  Rec r{1};
  std::shared_ptr<Rec> null_shared;
  // Only a typed null pointer or empty shared_ptr counts as nil. A bare nullptr, the number 0 and
  // an empty std::any do not, so this is no general emptiness test.
  EXPECT_TRUE(utils::IsNil(null_rec));
  EXPECT_TRUE(utils::IsNil(null_shared));
  EXPECT_FALSE(utils::IsNil(&r));
  EXPECT_FALSE(utils::IsNil(nullptr));  // nothing at all
  EXPECT_FALSE(utils::IsNil(0));
  EXPECT_FALSE(utils::IsNil(r));
  EXPECT_FALSE(utils::IsNil(std::any()));
}

struct Settings {
  int Port = 0;
  std::string Name;
};
VDR_JSON(Settings, Port, Name)

TEST(Files, LoadJsonConfig) {
  testkit::TempWorkDir dir;
  // Keys match without regard to case, the unknown "other" is skipped, and reading stops after the
  // first JSON value, so the trailing word is no error.
  dir.WriteFile("a.json", "{\"port\":5,\"NAME\":\"x\",\"other\":1} trailing");
  Settings s;
  EXPECT_TRUE(utils::LoadJsonConfig("a.json", s).ok());
  EXPECT_EQ(s.Port, 5);
  EXPECT_EQ(s.Name, "x");
  EXPECT_EQ(utils::LoadJsonConfig("missing.json", s).ErrorText(), "open missing.json: no such file or directory");
  dir.WriteFile("b.json", "{\"Port\":true}");
  EXPECT_EQ(utils::LoadJsonConfig("b.json", s).ErrorText(),
            "json: cannot unmarshal bool into Go struct field Settings.Port of type int");
}

TEST(Files, WriteBytesCreatesDirectories) {
  testkit::TempWorkDir dir;
  // Neither tempdata nor sub exists yet, so success here shows that the whole chain of parent
  // directories is created.
  auto out = utils::writeBytes("tempdata/sub/v.json", "abc");
  EXPECT_TRUE(out.status.ok());
  EXPECT_EQ(out.written, 3u);
  EXPECT_EQ(dir.ReadFile("tempdata/sub/v.json"), "abc");
  out = utils::writeBytes("tempdata/sub/v.json", "x");  // emptied first
  EXPECT_EQ(dir.ReadFile("tempdata/sub/v.json"), "x");
  EXPECT_TRUE(utils::PathExists("tempdata/sub"));
  EXPECT_FALSE(utils::PathExists("tempdata/none"));
  auto fail = utils::writeBytes("tempdata/sub", "x");  // a directory cannot be opened as a file
  EXPECT_FALSE(fail.status.ok());
  EXPECT_EQ(fail.written, 0u);
}

}  // namespace
