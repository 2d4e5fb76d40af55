/*
 * Sends dialog messages through a bench sender and compares the bytes that come out, as hex text
 * from Sent(), with literal messages or with fields picked out after Unhex. The tests pin three
 * things: the length byte, the FF that ends each text, and the zero fill of the last eight-byte
 * frame. They also cover what happens to text that is empty, too long or not encodable.
 */
#include <gtest/gtest.h>

#include "tests/vodaderav/send/send_testkit.h"

namespace vdr::send {
namespace {

using Strings = std::vector<std::string>;

// The written bytes of a message back from its hex form ("31 12 .. | ..").
Bytes Unhex(const std::string& hex) {
  // Separators are skipped one character at a time and bytes are read two at a time, so the input
  // must hold whole hex pairs; std::stoi throws on a pair that does not start with a hex digit.
  // Zero fill comes back too, so the result can be longer than the length byte says.
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ' || hex[i] == '|') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

class Dialogs : public testing::Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    Standard();
  }
};

// An empty text is written as 00 FF, not as a bare FF. The length byte counts itself and the
// command: 4 header bytes, four empty rows of 2, and two empty captions of 2 plus a value byte
// each give 18, or 0x12.
TEST_F(Dialogs, ReminderBoxGolden) {
  struct Case {
    const char* name;
    TReminderBox box;
    std::string want;
  } cases[] = {
      {"all empty", {7, 10, "", "", "", "", "", 1, "", 2},
       "31 12 07 0A 00 FF 00 FF | 00 FF 00 FF 00 FF 01 00 | FF 02 00 00 00 00 00 00"},
      {"row and captions", {1, 5, "房间", "", "", "", "确认", 1, "取消", 2},
       "31 1B 01 05 B7 BF BC E4 | FF 00 FF 00 FF 00 FF C8 | B7 C8 CF FF 01 C8 A1 CF | FB FF 02 00 00 00 00 00"},
      {"caption cut to three characters", {0, 0, "", "", "", "", "ABCDE", 3, "", 4},
       "31 14 00 00 00 FF 00 FF | 00 FF 00 FF 41 42 43 FF | 03 00 FF 04 00 00 00 00"},
      {"unencodable row is an empty row", {0, 0, "😀", "", "", "", "", 0, "", 0},
       "31 12 00 00 00 FF 00 FF | 00 FF 00 FF 00 FF 00 00 | FF 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    // Events pile up across sends, so without this the second case would also see the first case's
    // message.
    events_->Clear();
    Sender().ReminderBoxToDevice(c.box);
    EXPECT_EQ(Sent(), (Strings{c.want})) << c.name;
  }
}

TEST_F(Dialogs, ReminderRowKeepsThirtyCharacters) {
  TReminderBox box;
  box.FirstRow = std::string(35, 'x');
  Sender().ReminderBoxToDevice(box);
  Bytes b = Unhex(Sent().at(0));
  // Header, the full row with its FF, three empty rows of 00 FF, then each empty caption with its
  // value byte: 47 in all.
  EXPECT_EQ(b[1], 4 + 31 + 2 * 3 + 2 + 1 + 2 + 1);
  EXPECT_EQ(std::count(b.begin(), b.end(), 'x'), 30);
  EXPECT_EQ(b[4 + 30], 0xFF);
}

// Four full rows of two-byte characters make 264 bytes, more than the length byte holds:
// rows are shortened, whole characters at a time, and every field keeps its terminator.
TEST_F(Dialogs, ReminderBoxOverLengthByteShortensRows) {
  const std::string row = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
  TReminderBox box{1, 2, row, row, row, row, "确认吗", 0x11, "取消吧", 0x22};
  Sender().ReminderBoxToDevice(box);
  Bytes b = Unhex(Sent().at(0));
  const std::size_t total = b[1];
  ASSERT_LE(total, 255u);
  std::size_t i = 4;
  std::vector<std::size_t> sizes;
  // Fields are four rows, then two captions. Scanning for FF is sound because no GBK byte is FF,
  // and at() throws if a terminator is missing.
  for (int f = 0; f < 6; ++f) {
    std::size_t start = i;
    while (b.at(i) != 0xFF) ++i;
    sizes.push_back(i - start);
    ++i;
    // Only the captions are followed by a value byte, which has to be stepped over before the next
    // field starts.
    if (f == 4) {
      EXPECT_EQ(b.at(i++), 0x11);
    } else if (f == 5) {
      EXPECT_EQ(b.at(i++), 0x22);
    }
  }
  EXPECT_EQ(i, total);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(sizes[r] % 2, 0u) << "row " << r << " split a character";
  EXPECT_EQ(sizes[4], 6u);
  EXPECT_EQ(sizes[5], 6u);
  // 264 - 10: five characters dropped, always from the longest row, the lower one on a tie.
  EXPECT_EQ(total, 254u);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{58, 58, 58, 56, 6, 6}));
}

TEST_F(Dialogs, SuccessAndNumberBoxes) {
  auto s = Sender();
  s.CommitSuccessBox();
  s.SendNumberBox(4);
  EXPECT_EQ(Sent(), (Strings{"31 03 00 00 00 00 00 00", "6D 02 04 00 00 00 00 00"}));
}

// A skipped choice leaves no terminator behind, so "B" from index 3 arrives directly after "A" and
// its index is not visible in the message.
TEST_F(Dialogs, SelectionBoxLeavesOutEmptyChoices) {
  TReminderSelectBox box{3, 9, "房间", {}};
  box.SelectContent[0] = "A";
  box.SelectContent[3] = "B";
  box.SelectContent[9] = "CDEFGHIJ";  // cut to six characters
  Sender().ReminderSelectBoxToDevice(box);
  EXPECT_EQ(Sent(), (Strings{"5D 14 03 09 B7 BF BC E4 | FF 41 FF 42 FF 43 44 45 | 46 47 48 FF 00 00 00 00"}));
}

TEST_F(Dialogs, SelectionBoxEmptyTitleIsALoneTerminator) {
  TReminderSelectBox box{1, 2, "", {}};
  Sender().ReminderSelectBoxToDevice(box);
  EXPECT_EQ(Sent(), (Strings{"5D 05 01 02 FF 00 00 00"}));
}

// Each number takes three bytes, right-aligned and filled with F, so "123" becomes FF F1 23. An
// empty list still sends the two-byte header.
TEST_F(Dialogs, WorkerList) {
  auto s = Sender();
  s.SendSelectWorker({"1", "123"});
  s.SendSelectWorker({});
  EXPECT_EQ(Sent(), (Strings{"5C 08 FF FF F1 FF F1 23", "5C 02 00 00 00 00 00 00"}));
}

TEST_F(Dialogs, WorkerListStopsAtWhatTheLengthByteHolds) {
  std::vector<std::string> many(90, "12");
  Sender().SendSelectWorker(many);
  Bytes b = Unhex(Sent().at(0));
  // 84 workers give 254; one more would need 257, so the last six of the 90 are dropped.
  EXPECT_EQ(b[1], 2 + 3 * 84);
}

}  // namespace
}  // namespace vdr::send
