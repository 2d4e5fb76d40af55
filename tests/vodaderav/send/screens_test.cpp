/*
 * Pins the bytes of the screen messages sent to one terminal. A sender call packs its records into
 * a message, the queue of channel 401 takes it as 8-byte frames, and Sent() drains that queue into
 * one string per message. Commands 06 to 0F carry a two-byte length, those from 32 up a one-byte
 * length. Both lengths count the header, and the zeros after that many bytes are only frame
 * padding.
 */
#include <gtest/gtest.h>

#include "tests/vodaderav/send/send_testkit.h"

namespace vdr::send {
namespace {

using Strings = std::vector<std::string>;

// Sender() finds terminal 5 and its queue only because Standard() registers them before each test.
class Screens : public testing::Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    Standard();
  }
};

// Worker numbers are packed two digits to a byte into three bytes, filled with F on the left:
// "123" gives FF F1 23 and "" gives FF FF FF. Names take eight GBK bytes, cut or zero-filled. 75
// is split as 60 + 15 into 01 0F, while 300 goes out as the two-byte value 01 2C. The tea record
// is reordered: its fourth and fifth fields, 10 and 11, go first.
TEST_F(Screens, LongFormListsGolden) {
  auto s = Sender();
  s.DisplayPriorQueueWorkerToDevice({{"123", 75, 2, 5}});
  s.DisplayPriorQueueWorkerToDevice({});
  s.DisplayFreeWorkerToDevice({{"12", "领班经理领班", 3, 9}});
  s.DisplayFreeWorkerToDevice({{"", "张", 1, 2}});
  s.DisplayConsumeInfoToDevice({{1, 2, 3, 4, 300, "5"}});
  s.DisplayHandBrand({{1, "88", 10, 30}});
  s.DisplayConsumeTeaInfoToDevice({{2, 3, 4, 10, 11, 12, 13}});
  EXPECT_EQ(Sent(), (Strings{
                        "06 00 0B FF F1 23 01 0F | 02 00 05 00 00 00 00 00",
                        "06 00 03 00 00 00 00 00",
                        "07 00 10 FF FF 12 C1 EC | B0 E0 BE AD C0 ED 03 09",
                        "07 00 10 FF FF FF D5 C5 | 00 00 00 00 00 00 01 02",
                        "08 00 0C 01 02 03 04 01 | 2C FF FF F5 00 00 00 00",
                        "09 00 09 01 FF FF 88 0A | 1E 00 00 00 00 00 00 00",
                        "0A 00 0A 0A 0B 02 03 04 | 0C 0D 00 00 00 00 00 00",
                    }));
}

// A booking takes 27 bytes however little is filled in. The empty second text becomes five FF, yet
// "AB" is filled up with zeros and an empty name is eight zeros. "1G" does not parse, so its byte
// is 00.
TEST_F(Screens, BookingsGolden) {
  auto s = Sender();
  s.DisplayDestineInfoToDevice({{"12", "", "领班经理领班", 9, 30, "123", 138, 1234}});
  s.DisplayDestineInfoToDevice({{"1G", "AB", "", 0, 0, "", 0, 0}});
  EXPECT_EQ(Sent(), (Strings{
                        "0E 00 1B FF FF 12 FF FF | FF FF FF C1 EC B0 E0 BE | AD C0 ED 09 1E FF F1 23 | "
                        "8A 04 D2 00 00 00 00 00",
                        "0E 00 1B FF FF 00 41 42 | 00 00 00 00 00 00 00 00 | 00 00 00 00 00 FF FF FF | "
                        "00 00 00 00 00 00 00 00",
                    }));
}

// FF ends every cell, so an empty table is still five FF for its titles. Cells are cut at ten
// bytes: "12345678901" loses its last digit.
TEST_F(Screens, FiveColumnTable) {
  auto s = Sender();
  s.SendFiveEqualDivisionTable({});
  FiveEqualDivisionTable t;
  t.Title = {"A", "", "", "", "房间"};
  t.Content = {{"12345678901", "", "", "", ""}};
  s.SendFiveEqualDivisionTable(t);
  EXPECT_EQ(Sent(), (Strings{
                        "0F 00 08 FF FF FF FF FF",
                        "0F 00 1C 41 FF FF FF FF | B7 BF BC E4 FF 31 32 33 | 34 35 36 37 38 39 30 FF | "
                        "FF FF FF FF 00 00 00 00",
                    }));
}

WorkerClock ClockRow(int64_t pos) { return WorkerClock{pos, 2, 3, "8", "123", 7, 4, 5, 6}; }

// Slots with a zero flag are skipped, so slots 0 and 2 end up adjacent, with FF closing the list:
// 2 + 2 × 13 + 1 = 29, or 1D. The 7 given before 4, 5 and 6 is written last.
TEST_F(Screens, WorkerClockRows) {
  auto s = Sender();
  WorkerClockInfo two;
  two.ArrEffectivePos[0] = 1;
  two.ArrEffectivePos[2] = 1;
  two.ArrMainRoomInfoRow[0] = ClockRow(1);
  two.ArrMainRoomInfoRow[2] = ClockRow(3);
  s.WorkerConsumeInfoToDevice(two, 0x32);
  s.WorkerConsumeInfoToDevice(WorkerClockInfo{}, 0x5B);
  EXPECT_EQ(Sent(), (Strings{
                        "32 1D 01 02 03 FF FF F8 | FF F1 23 04 05 06 07 03 | 02 03 FF FF F8 FF F1 23 | "
                        "04 05 06 07 FF 00 00 00",
                        "5B 03 FF 00 00 00 00 00",
                    }));
}

TEST_F(Screens, WorkerClockAllNineteenRowsHasNoTerminator) {
  WorkerClockInfo all;
  // Twenty flags are set for nineteen rows; the length 2 + 19 × 13 = 249 (F9) leaves room for
  // neither a twentieth row nor the closing FF.
  for (int i = 0; i < 20; ++i) all.ArrEffectivePos[i] = 1;
  for (int i = 0; i < 19; ++i) all.ArrMainRoomInfoRow[i] = ClockRow(i);
  Sender().WorkerConsumeInfoToDevice(all, 0x32);
  std::string msg = Sent().at(0);
  EXPECT_EQ(msg.substr(0, 5), "32 F9");
  // 249 bytes: 32 frames, the last holding one byte (the last row's Amount).
  EXPECT_EQ(msg.substr(msg.size() - 23), "07 00 00 00 00 00 00 00");
}

// Tea orders share one message, but each custom record gets its own, and an empty list sends none.
// A QR title is followed by backslash and n as plain characters, twice (5C 6E 5C 6E); without a
// title they are left out.
TEST_F(Screens, ShortFormScreens) {
  auto s = Sender();
  s.DisplayBringingTea({{2, 3, 4, 10, 11, 0, 0}, {5, 6, 7, 12, 13, 0, 0}});
  s.DisplayCustomInfoToDevice({{120, 5, 24, 3, "AB"}, {256, 0, 16, 1, "房间"}});
  s.DisplayCustomInfoToDevice({});
  s.QrCodeToDevice(1, "http", "");
  s.QrCodeToDevice(2, "http", "T");
  EXPECT_EQ(Sent(), (Strings{
                        "36 0C 0A 0B 02 03 04 0C | 0D 05 06 07 00 00 00 00",
                        "50 0A 00 78 00 05 18 03 | 41 42 00 00 00 00 00 00",
                        "50 0C 01 00 00 00 10 01 | B7 BF BC E4 00 00 00 00",
                        "78 07 01 68 74 74 70 00",
                        "78 0C 02 54 5C 6E 5C 6E | 68 74 74 70 00 00 00 00",
                    }));
}

// A fifty-first order would need 257 bytes, more than one length byte can hold.
TEST_F(Screens, TeaOrdersStopAtWhatTheLengthByteHolds) {
  std::vector<DisplayConsumeTeaInfo> many(60);
  Sender().DisplayBringingTea(many);
  EXPECT_EQ(Sent().at(0).substr(0, 5), "36 FC");  // 2 + 5 × 50 = 252
}

TEST_F(Screens, SingleFrameScreens) {
  auto s = Sender();
  s.CardEnableToDevice({1, 2, 3, 4});
  // The 9 does not reach the terminal, and the last two fields are written first.
  s.WorkerConsumeTitleToDevice({/*NoStart*/ 3, /*HangInTheAir*/ 4, /*Wating*/ 9, /*Finished*/ 5, /*Boy*/ 1, /*Girl*/ 2});
  s.SendSufaceToDevice(0x21);
  EXPECT_EQ(Sent(), (Strings{"34 06 01 02 03 04 00 00", "35 07 01 02 03 04 05 00", "38 03 21 00 00 00 00 00"}));
}

TEST_F(Screens, UnresolvedSenderSendsNothing) {
  auto s = Sender(200);
  s.DisplayPriorQueueWorkerToDevice({{"1", 1, 1, 1}});
  s.DisplayCustomInfoToDevice({{1, 1, 1, 1, "x"}});
  s.CardEnableToDevice({});
  // EventList() is checked instead of Sent(), so a stray pause or direct write would fail the test
  // too.
  EXPECT_TRUE(EventList().empty());
}

}  // namespace
}  // namespace vdr::send
