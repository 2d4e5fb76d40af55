/*
 * Checks the commands that configure a terminal, both the bytes they queue and the log lines they
 * write. Calls go through a sender for terminal 5, whose messages leave queue 401 in the order
 * they were made, so one expected list can cover a run of calls. The second byte of each message
 * is its length, counting the command and the length byte themselves. Tests of log text open a
 * LogCapture before the calls they watch.
 */
#include <gtest/gtest.h>

#include "tests/vodaderav/send/send_testkit.h"

namespace vdr::send {
namespace {

using Strings = std::vector<std::string>;

// Gives each test a fresh event list and terminal 5 on an open channel, so frames of an earlier
// test cannot appear in Sent().
class SetupCommands : public testing::Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    Standard();
  }
};

// The two human sensors differ by command byte: 91 for the first, 95 for the second. In both, a
// third data byte of 00 carries the enable flag and 02 the delay, so 30 becomes 91 05 02 02 1E.
// The code "12" is sent as its characters, 31 32.
TEST_F(SetupCommands, FixedFrames) {
  auto s = Sender();
  s.TestExistDevice(2, 7);
  s.SendWeatherDataToDevice(3, 9);
  s.AskBoardInfo(1);
  s.SendSoftReset();
  s.SendHeartBeat(1, 2);
  s.SmartModuleStateRead();
  s.SendrRefreshModuleStatus();
  s.SendBaudrateRest();
  s.SendGetConfigData();
  s.SettingTemprature(true);
  s.SettingDevice(true, false, true);
  s.SendHumanEnable(true);
  s.SetDelayTime(30);
  s.SendHuman2Enable(false);
  s.SetDelayTime2(40);
  s.SendShowVeriCode("12");
  EXPECT_EQ(Sent(), (Strings{
                        "20 04 02 07 00 00 00 00", "22 05 03 00 00 00 00 00", "23 03 01 00 00 00 00 00",
                        "86 05 11 22 33 00 00 00", "90 04 AA 55 00 00 00 00", "9D 03 FE 00 00 00 00 00",
                        "A6 08 02 00 00 00 00 00", "AB 08 AA BB FF FF FF FF", "93 04 AA 55 00 00 00 00",
                        "87 03 01 00 00 00 00 00", "85 05 01 00 01 00 00 00", "91 05 02 00 01 00 00 00",
                        "91 05 02 02 1E 00 00 00", "95 05 02 00 00 00 00 00", "95 05 02 02 28 00 00 00",
                        "96 05 0F 31 32 00 00 00",
                    }));
}

// One call becomes four messages, enable before delay and the first sensor before the second.
TEST_F(SetupCommands, HumanSensorsInOrder) {
  Sender().SendHuman({true, false, 10, 20});
  EXPECT_EQ(Sent(), (Strings{"91 05 02 00 01 00 00 00", "91 05 02 02 0A 00 00 00", "95 05 02 00 00 00 00 00",
                             "95 05 02 02 14 00 00 00"}));
}

TEST_F(SetupCommands, LogLines) {
  testkit::LogCapture log;
  auto s = Sender();
  s.SendGetConfigData();
  s.SettingTemprature(false);
  s.SettingDevice(true, false, true);
  s.SendScreenSaverMode(1);
  // Mode 5 has no name and is logged as undefined, but its frame still goes out with the 05
  // unchanged.
  s.SendScreenSaverMode(5);
  // The delay is sent as minutes and seconds: 125 = 2 × 60 + 5 gives 02 05, matching the log text.
  s.SetSwitchDelayTime(2, 125);
  EXPECT_EQ(log.Messages(), (Strings{
                                "开始收集设备:5的配置数据",
                                "发送温度传感器数据到设备:5",
                                "[设备:5] 配置固件兼容",
                                "配置固件兼容 第一帧 [[85 05 01 00 01 00 00 00]]",
                                "修改[设备:5] 屏保模式:时钟屏保",
                                "修改[设备:5] 屏保模式:未定义",
                                "设置人体感应[2]的开关组延迟关闭  设备:5 开关开启后将2分5秒后自动关闭",
                            }));
  EXPECT_EQ(Sent(), (Strings{"93 04 AA 55 00 00 00 00", "87 03 00 00 00 00 00 00", "85 05 01 00 01 00 00 00",
                             "99 03 01 00 00 00 00 00", "99 03 05 00 00 00 00 00", "95 06 02 03 02 05 00 00"}));
}

TEST_F(SetupCommands, DateAndTime) {
  testkit::LogCapture log;
  // The year appears in the log line but not in the frame; hour 14 is sent as 0E.
  Sender().NowDateTime();  // the bench clock: Sunday 3 March 2024, 14:05:09
  EXPECT_EQ(Sent(), (Strings{"21 08 00 03 03 0E 05 09"}));
  EXPECT_EQ(log.Messages(), (Strings{"发送时间到设备:5 时间：2024-03-03 14:05:09 +0800 CST"}));
}

// Ordinary kinds send the low byte of a decimal number: 500 − 256 = 244 gives F4, and -1 gives FF.
// Text that is not wholly a number counts as 0, so "12x" is not read as 12. Kind 7 needs exactly
// eight characters, read as hex pairs; a bad pair zeroes just its own byte, while a wrong length
// sends nothing.
TEST_F(SetupCommands, ModifyParameter) {
  struct Case {
    uint8_t kind;
    const char* value;
    const char* want;  // nullptr: nothing sent
  } cases[] = {
      {2, "80", "24 04 02 50 00 00 00 00"},        {2, "abc", "24 04 02 00 00 00 00 00"},
      {1, "500", "24 04 01 F4 00 00 00 00"},       {3, "", "24 04 03 00 00 00 00 00"},
      {4, "-1", "24 04 04 FF 00 00 00 00"},        {6, "12x", "24 04 06 00 00 00 00 00"},
      {7, "20571346", "24 07 07 20 57 13 46 00"},  {7, "2057134G", "24 07 07 20 57 13 00 00"},
      {7, "205713", nullptr},                      {7, "205713460", nullptr},
  };
  for (const auto& c : cases) {
    // Sent() returns everything since the last clear, so without this each case would also see the
    // frames of those before it.
    events_->Clear();
    Sender().ModifyParameter(c.kind, c.value);
    EXPECT_EQ(Sent(), c.want ? Strings{c.want} : Strings{}) << int(c.kind) << " " << c.value;
  }
}

// Thirty characters are 60 GBK bytes, cut to 40: with the three header bytes that is 43, or 2B, in
// six frames. The log still shows the uncut title.
TEST_F(SetupCommands, MainTitleIsOneItemOfAtMostFortyBytes) {
  testkit::LogCapture log;
  std::string thirty;
  for (int i = 0; i < 3; ++i) thirty += "一二三四五六七八九十";
  Sender().ShowMainTitleMsg(thirty, 1);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].substr(0, 34), "25 2B 01 D2 BB B6 FE C8 | FD CB C4");
  EXPECT_EQ(std::count(sent[0].begin(), sent[0].end(), '|'), 5);  // six frames
  EXPECT_EQ(sent[0].substr(sent[0].size() - 23), "C5 CA AE 00 00 00 00 00");
  EXPECT_EQ(log.Messages(), (Strings{"发送[设备:5] 广告标题：{" + thirty + "}"}));
}

// The title is 41 bytes, and a plain cut at 40 would split the last character, so that character
// goes whole: 3 + 39 = 42, or 2A.
TEST_F(SetupCommands, MainTitleNeverEndsInHalfACharacter) {
  Sender().ShowMainTitleMsg("a" + std::string("一二三四五六七八九十一二三四五六七八九十"), 2);
  EXPECT_EQ(Sent().at(0).substr(0, 8), "25 2A 02");  // 1 + 19 × 2 = 39 bytes kept
}

// The emoji has no GBK code, and the whole title is dropped instead of sending the part that does
// encode.
TEST_F(SetupCommands, MainTitleThatDoesNotEncodeSendsAndLogsNothing) {
  testkit::LogCapture log;
  Sender().ShowMainTitleMsg("欢迎😀", 1);
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(log.Messages().empty());
}

// Zero entries are left out and the rest counted, so the first call sends count 4 and length 5 + 4
// = 9. A binding of nothing but zeros neither sends nor logs. 300 is cut to its low byte, 2C.
// Clearing ignores the list and writes eight bytes of 28.
TEST_F(SetupCommands, GroupSwitchBinding) {
  testkit::LogCapture log;
  auto s = Sender();
  s.SetGroupSwitch(1, false, {0, 3, 0, 5, 6, 7, 0, 0});
  s.SetGroupSwitch(1, false, {0, 0, 0, 0, 0, 0, 0, 0});
  s.SetGroupSwitch(3, false, {1, 2, 0, 0, 0, 0, 0, 300});
  s.SetGroupSwitch(2, true, {});
  EXPECT_EQ(Sent(), (Strings{
                        "91 09 02 04 04 03 05 06 | 07 00 00 00 00 00 00 00",
                        "95 08 02 04 03 01 02 2C",
                        "95 0D 02 04 08 28 28 28 | 28 28 28 28 28 00 00 00",
                    }));
  EXPECT_EQ(log.Messages(), (Strings{"绑定人体感应[1]的开关组 设备:5  本次绑定开关数量:4",
                                     "绑定人体感应[3]的开关组 设备:5  本次绑定开关数量:3",
                                     "清理人体感应[2]的已经绑定的开关组 设备:5"}));
}

// Ten bytes need two frames, which stay together as one queue item although the log shows them
// separately.
TEST_F(SetupCommands, ExternalEnablesAreOneItemOfTwoFrames) {
  testkit::LogCapture log;
  Sender().SendExternalEnable({true, false, true, true, false, true, true, false});
  EXPECT_EQ(Sent(), (Strings{"88 0A 01 00 01 01 00 01 | 01 00 00 00 00 00 00 00"}));
  EXPECT_EQ(log.Messages(), (Strings{"配置使能 第一帧 [[88 0A 01 00 01 01 00 01]]",
                                     "配置使能 第二帧 [[01 00 00 00 00 00 00 00]]"}));
}

TEST_F(SetupCommands, UnresolvedSenderLogsNothingOfItsOwn) {
  auto s = Sender(77);
  // Opened after Sender(77), because resolving an unknown address writes a log line itself.
  testkit::LogCapture log;
  s.SendGetConfigData();
  s.SettingDevice(true, true, true);
  s.SetGroupSwitch(1, true, {});
  s.SendExternalEnable({});
  s.NowDateTime();
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_TRUE(EventList().empty());
}

}  // namespace
}  // namespace vdr::send
