/*
 * Builds composite reply and smart-task messages and checks the exact sequence of frames and
 * pauses that sending them leaves on the bench. Each test fills a message, hands it to a transmit
 * function and compares the recorded trace with literal text, so a changed byte, a swapped step or
 * a different pause fails it. The trace and the settings belong to the bench, and several tests
 * transmit twice before looking at one combined trace. The lamp test calls the sender directly and
 * clears the trace between cases.
 */
#include <gtest/gtest.h>

#include "tests/vodaderav/send/send_testkit.h"

namespace vdr::send {
namespace {

using Strings = std::vector<std::string>;

class CompositeReply : public testing::Bench {
 protected:
  // After this setup address 5 resolves to a channel and address 99 does not; the tests below rely
  // on both.
  void SetUp() override {
    Bench::SetUp();
    Standard();
  }
};

// The four numbers differ, so a swap would show: 7 and 10 appear as 07 0A in the first frame, 1 as
// 01 in the second and 2 as 02 in the third.
TReminderBox EmptyBox() { return TReminderBox{7, 10, "", "", "", "", "", 1, "", 2}; }

TEST_F(CompositeReply, FullReplyInItsFixedOrderWithItsPauses) {
  SynBatchMessage m;
  m.Address = 5;
  m.IsJumpToOtherSuface = true;
  m.OtherSufaceCode = 0x21;
  m.SendType = kSendReminderBox;
  m.SendValue = EmptyBox();
  m.IsSendVoice = true;
  m.Voice = Voice{true, {0x08, 0x3B}, 2};
  m.IsCustomTitle = true;  // never with a reminder box
  m.CustomTitle = "T";
  m.IsSendSmartControl = true;
  // The wire order is not the field order: 2 goes out first in the 58 lamp frame, then 3 in the 80
  // scene frame, then 41 and 1 as 29 01 in the 7E switch frame.
  m.SmartControl = SmartControlCmd{true, false, false, 41, 1, true, 3, true, 2};
  m.IsSendControlDoor = true;
  m.ControlDoorType = 1;
  m.IsSendSoundDoor = true;
  m.SoundDoorTimes = 3;
  TransmitBatchMessage(&m);
  // A scene change (80) is followed by its query (7F) with no pause, while the console read (7D)
  // after a switch waits like any separate step. The 31 message has length byte 0x12, 18 bytes, so
  // it fills three frames and ends in six zeros.
  EXPECT_EQ(EventList(), (Strings{
                             "pause 50ms",
                             "401 id 5: 38 03 21 00 00 00 00 00",
                             "pause 50ms",
                             "401 id 5: 31 12 07 0A 00 FF 00 FF | 00 FF 00 FF 00 FF 01 00 | FF 02 00 00 00 00 00 00",
                             "pause 50ms",
                             "401 id 5: 30 04 08 3B 00 00 00 00",
                             "pause 100ms",
                             "401 id 5: 58 04 02 FE 00 00 00 00",
                             "pause 100ms",
                             "401 id 5: 80 04 03 FE 00 00 00 00",
                             "401 id 5: 7F 04 FE FF 00 00 00 00",
                             "pause 100ms",
                             "401 id 5: 7E 04 29 01 00 00 00 00",
                             "pause 100ms",
                             "401 id 5: 7D 04 FE FF 00 00 00 00",
                             "pause 100ms",
                             "401 id 5: 94 04 04 01 00 00 00 00",
                             "pause 300ms",
                             "401 id 5: 94 04 01 0A 03 00 00 00",
                         }));
}

TEST_F(CompositeReply, FrameIntervalComesFromTheSettings) {
  // Changed after SetUp(), so a pause length cached there would fail this test.
  settings_.frameIntervalMs = 250;
  SynBatchMessage m;
  m.Address = 5;
  m.IsSendControlDoor = true;
  m.ControlDoorType = 2;
  TransmitBatchMessage(&m);
  EXPECT_EQ(EventList(), (Strings{"pause 250ms", "401 id 5: 94 04 04 02 00 00 00 00"}));
}

TEST_F(CompositeReply, WorkerClockPageGoesBackToBack) {
  WorkerConsumeDetail d;
  // The frame reorders these values: the last two (1, 2) lead, then 3, 4 and 5. The length byte 07
  // ends the message at 05, so the final 00 is fill.
  d.Title = {3, 4, 0, 5, 1, 2};
  SynBatchMessage m;
  m.Address = 5;
  m.SendType = 0x5B;
  m.SendValue = d;
  TransmitBatchMessage(&m);
  EXPECT_EQ(EventList(), (Strings{"401 id 5: 35 07 01 02 03 04 05 00", "401 id 5: 5B 03 FF 00 00 00 00 00"}));
}

TEST_F(CompositeReply, ScreenMessageNeedsTheRecordItsTypeCallsFor) {
  SynBatchMessage m;
  m.Address = 5;
  m.SendType = kSendSelectBox;
  // A reminder box does not fit the selection-box type, so neither its frame nor its pause
  // appears. The single pause belongs to the title, which is therefore still sent.
  m.SendValue = EmptyBox();
  m.IsCustomTitle = true;
  m.CustomTitle = "AB";
  TransmitBatchMessage(&m);
  EXPECT_EQ(EventList(), (Strings{"pause 50ms", "401 id 5: 50 0A 00 78 00 05 18 03 | 41 42 00 00 00 00 00 00"}));
}

TEST_F(CompositeReply, CardEnableAndSelectionBox) {
  SynBatchMessage m;
  m.Address = 5;
  m.SendType = kSendCardEnable;
  m.SendValue = TCardEnable{1, 1, 0, 1};
  TransmitBatchMessage(&m);
  m.SendType = kSendSelectBox;
  m.SendValue = TReminderSelectBox{1, 2, "", {}};
  TransmitBatchMessage(&m);
  EXPECT_EQ(EventList(), (Strings{"pause 50ms", "401 id 5: 34 06 01 01 00 01 00 00", "pause 50ms",
                                  "401 id 5: 5D 05 01 02 FF 00 00 00"}));
}

TEST_F(CompositeReply, OnlyDoorSound) {
  SynBatchMessage m;
  m.Address = 5;
  m.IsSendSoundDoor = true;
  // Only the count comes from the message; the 0A before it is a beep value of 10 that the sender
  // supplies.
  m.SoundDoorTimes = 2;
  TransmitBatchMessage(&m);
  EXPECT_EQ(EventList(), (Strings{"pause 300ms", "401 id 5: 94 04 01 0A 02 00 00 00"}));
}

TEST_F(CompositeReply, UnavailableVoiceIsNotSentButPaused) {
  SynBatchMessage m;
  m.Address = 5;
  m.IsSendVoice = true;
  m.Voice = Voice{false, {1}, 3};
  TransmitBatchMessage(&m);
  // An absent voice costs nothing even with IsSendVoice still set, so the one expected pause comes
  // from the first call, whose voice was present but unavailable.
  m.Voice.reset();
  TransmitBatchMessage(&m);
  EXPECT_EQ(EventList(), (Strings{"pause 50ms"}));
}

TEST_F(CompositeReply, UnresolvedAddressStillTakesThePauses) {
  SynBatchMessage m;
  // The pauses do not depend on finding the terminal; only the frames are dropped. The null
  // message afterwards adds neither.
  m.Address = 99;
  m.IsJumpToOtherSuface = true;
  m.IsSendSoundDoor = true;
  TransmitBatchMessage(&m);
  TransmitBatchMessage(nullptr);
  EXPECT_EQ(EventList(), (Strings{"pause 50ms", "pause 300ms"}));
}

TEST_F(CompositeReply, RoomLampCodes) {
  struct Case {
    int64_t state;
    const char* frame;
    const char* name;
  } cases[] = {{1, "58 04 01 FE 00 00 00 00", "空闲"},   {4, "58 04 04 FE 00 00 00 00", "呼叫"},
               {5, "58 04 08 FE 00 00 00 00", "占用"},   {6, "58 04 09 FE 00 00 00 00", "已开房"},
               {7, "58 04 0A FE 00 00 00 00", "待结账"}, {0, "58 04 00 FE 00 00 00 00", "无效"},
               {8, "58 04 00 FE 00 00 00 00", "无效"}};
  for (const auto& c : cases) {
    // Clearing the trace and capturing a new log per case keeps an earlier case from satisfying a
    // later one, since two cases share the same name.
    events_->Clear();
    testkit::LogCapture log;
    Sender().ControlRoomLamp(c.state);
    EXPECT_EQ(Sent(), (Strings{c.frame}));
    EXPECT_TRUE(log.Contains(std::string("发送房态灯控制命令  设备:5  设置状态 ") + c.name)) << c.state;
  }
}

class SmartTask : public CompositeReply {};

TEST_F(SmartTask, SingleSwitchesThenOneConsoleRead) {
  BatchSmartTaskMessage t;
  t.Address = 5;
  t.IsSendSmartVoice = true;
  t.SmartVoiceInfo = {false, true, 2, 7, true};
  t.IsSendSmartSwitch = true;
  t.SwitchType = 1;
  // The second and third values are switch number and state: 42 and 0 become 2A 00. The console is
  // read once after the last switch, not after each.
  t.SmartSwitchs = {{0, 41, 1, true}, {0, 42, 0, true}, {0, 43, 1, true}};
  testkit::LogCapture log;
  TransmitBatchSmartTaskMessage(&t);
  EXPECT_EQ(EventList(), (Strings{
                             "pause 100ms", "401 id 5: 70 05 02 01 07 00 00 00",
                             "pause 100ms", "401 id 5: 7E 04 29 01 00 00 00 00",
                             "pause 100ms", "401 id 5: 7E 04 2A 00 00 00 00 00",
                             "pause 100ms", "401 id 5: 7E 04 2B 01 00 00 00 00",
                             "pause 100ms", "401 id 5: 7D 04 FE FF 00 00 00 00",
                         }));
  EXPECT_TRUE(log.Contains("[设备:5] 发送设备外部音乐播放 索引:7  dir:2"));
  EXPECT_TRUE(log.Contains("发送中控单开关控制 设备:5 开关编号:42  值:0"));
  EXPECT_TRUE(log.Contains("发送读中控状态  设备:5"));
}

TEST_F(SmartTask, SingleSwitchesWithoutStepsStillReadTheConsole) {
  BatchSmartTaskMessage t;
  t.Address = 5;
  t.IsSendSmartSwitch = true;
  t.SwitchType = 1;
  TransmitBatchSmartTaskMessage(&t);
  EXPECT_EQ(EventList(), (Strings{"pause 100ms", "401 id 5: 7D 04 FE FF 00 00 00 00"}));
}

TEST_F(SmartTask, SceneOfTheFirstSwitch) {
  BatchSmartTaskMessage t;
  t.Address = 5;
  t.IsSendSmartVoice = true;
  t.SmartVoiceInfo = {true, false, 1, 4, true};
  t.IsSendSmartSwitch = true;
  t.SwitchType = 2;
  // With switch type 2 only the first entry counts, and only its leading 6 is sent as the scene;
  // the 9 never reaches the bus.
  t.SmartSwitchs = {{6, 0, 0, false}, {9, 0, 0, false}};
  TransmitBatchSmartTaskMessage(&t);
  t.SmartSwitchs.clear();
  t.IsSendSmartVoice = false;
  TransmitBatchSmartTaskMessage(&t);  // empty list: nothing
  EXPECT_EQ(EventList(), (Strings{"pause 100ms", "401 id 5: 71 04 01 04 00 00 00 00", "pause 100ms",
                                  "401 id 5: 80 04 06 FE 00 00 00 00", "401 id 5: 7F 04 FE FF 00 00 00 00"}));
}

}  // namespace
}  // namespace vdr::send
