// Golden bytes and log lines of the dimming, console, room-lamp, switch-panel, call-bell,
// door, infra-red and bluetooth commands.
#include <gtest/gtest.h>

#include <functional>

#include "tests/vodaderav/send/send_testkit.h"
#include "vodaderav/data/local/room_state_work.h"

namespace vdr::send {
namespace {

using Strings = std::vector<std::string>;

// Runs each command through a sender for terminal 5 and compares the queued bytes or the log. The
// recorded events pile up until events_->Clear(), so tests that loop over cases must clear between
// them.
class DeviceCommands : public testing::Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    Standard();
  }
};

// One command call with the queue items it must give. An empty list means the call must send
// nothing, and " | " inside one text means several frames travelling in one item, which is
// different from two separate texts.
struct Row {
  const char* name;
  std::function<void(UsbCanSend&)> send;
  Strings items;  // queue items, frames joined with " | "
};

// The second byte of these messages counts the meaningful bytes, so whatever follows it in the
// last frame is zero fill: 81 05 02 02 3C has five bytes and three zeros. Despite the test's name
// a scene switch gives two items, because it also sends the scene query, and a malformed pairing
// address gives none.
TEST_F(DeviceCommands, EveryRowOneQueueItem) {
  // Distinct values show where each field lands. In the 7B message Degrees (26, 1A) sits between
  // BRight and BRightTwo, and FourByte (44) comes after the four brightness values rather than
  // beside the first three bytes.
  CenterConsoleModelSet scene{};
  scene.Index = 3;
  scene.Name = "会客";
  scene.OneByte = 0x11, scene.TwoByte = 0x22, scene.ThreeByte = 0x33, scene.FourByte = 0x44;
  scene.BRight = 0x51, scene.BRightTwo = 0x52, scene.BRightThree = 0x53, scene.BRightFour = 0x54;
  scene.Degrees = 26;
  // The alternating pattern appears in the 7A message as 01 00 01, just ahead of FourByte, so
  // exchanging the middle flag with a neighbour would be noticed.
  scene.BrightTwoEnable = 1, scene.BrightThreeEnable = 0, scene.BrightFourEnable = 1;
  scene.GradientLight = 0x61, scene.GradientLightTwo = 0x62, scene.GradientLightThree = 0x63,
  scene.GradientLightFour = 0x64;
  // Type 1 selects the short form: way 2, level 80 (50) and time 5 follow the type byte.
  BrightGradientSet one{};
  one.Type = 1, one.Way = 2, one.BRight = 80, one.Time = 5;
  // Type stays 0 from the braces, which selects the long form: all four levels first, then all
  // four times, 11 bytes in two frames.
  BrightGradientSet four{};
  four.BRightOne = 10, four.BRightTwo = 20, four.BRightThree = 30, four.BRightFour = 40;
  four.TimeOne = 1, four.TimeTwo = 2, four.TimeThree = 3, four.TimeFour = 4;

  // Some rows hold derived values. For control type 0 the panel data is the console switch less
  // 40, so 41 gives 01 and 48 gives 08, while 49 is out of range and gives 00. Panel switch 3 goes
  // out as 00, but 1 and 2 as themselves. Control type 7 goes out as 01 and keeps only the low
  // byte of 300 (0x012C), 2C. Remote code 70000 is 0x11170, so 11 70 remains. The lambdas capture
  // the records above by reference, so those must outlive the loop.
  const std::vector<Row> rows = {
      {"dimming level", [](auto& s) { s.SetBrightness(2, 60); }, {"81 05 02 02 3C 00 00 00"}},
      {"channel name, two characters padded to 8 bytes", [](auto& s) { s.SetBrightName(1, "主灯"); },
       {"81 0C 01 01 D6 F7 B5 C6 | 00 00 00 00 00 00 00 00"}},
      {"channel name of nine characters: eight sent, length 20",
       [](auto& s) { s.SetBrightName(4, "一二三四五六七八九"); },
       {"81 14 01 04 D2 BB B6 FE | C8 FD CB C4 CE E5 C1 F9 | C6 DF B0 CB 00 00 00 00"}},
      {"one-channel gradient", [&](auto& s) { s.SetBrightnessGradient(one); }, {"9F 06 01 02 50 05 00 00"}},
      {"four-channel gradient", [&](auto& s) { s.SetBrightnessGradient(four); },
       {"9F 0B 00 0A 14 1E 28 01 | 02 03 04 00 00 00 00 00"}},
      {"scene switch, then the scene query without a pause", [](auto& s) { s.CenterConsoleModeSwitch(6); },
       {"80 04 06 FE 00 00 00 00", "7F 04 FE FF 00 00 00 00"}},
      {"scene query", [](auto& s) { s.CenterConsoleReadCurModeIndex(); }, {"7F 04 FE FF 00 00 00 00"}},
      {"one console switch", [](auto& s) { s.CenterConsoleSingle(42, 1); }, {"7E 04 2A 01 00 00 00 00"}},
      {"console state query", [](auto& s) { s.CenterConsoleRead(); }, {"7D 04 FE FF 00 00 00 00"}},
      {"scene switch states, 17 bytes", [&](auto& s) { s.CenterConsoleStateModelSet(scene); },
       {"7B 11 03 11 22 33 51 1A | 52 53 54 44 00 61 62 63 | 64 00 00 00 00 00 00 00"}},
      {"scene switch enables, 13 bytes", [&](auto& s) { s.CenterConsoleEnableModelSet(scene); },
       {"7A 0D 03 11 22 33 00 00 | 01 00 01 44 00 00 00 00"}},
      {"scene name of two characters: 4 GBK bytes and four zeros", [&](auto& s) { s.CenterConsoleNameSet(scene); },
       {"79 0B 03 BB E1 BF CD 00 | 00 00 00 00 00 00 00 00"}},
      {"scene name of six characters: the first four",
       [&](auto& s) {
         // Works on a copy because scene is captured by reference and shared with other rows. Four
         // characters of two GBK bytes fill the eight-byte name field; with three leading bytes
         // that is 11 (0B), the same length a shorter, zero-padded name has.
         auto six = scene;
         six.Name = "一二三四五六";
         s.CenterConsoleNameSet(six);
       },
       {"79 0B 03 D2 BB B6 FE C8 | FD CB C4 00 00 00 00 00"}},
      {"lamp colours FF0000 and 00FF00, flashing", [](auto& s) { s.SettingRoomLamp(2, "FF0000", "00FF00", true); },
       {"82 08 02 01 F8 00 07 E0"}},
      {"lamp colours 0000FF and empty", [](auto& s) { s.SettingRoomLamp(5, "0000FF", "", false); },
       {"82 08 05 00 00 1F 00 00"}},
      {"lamp state free", [](auto& s) { s.ControlRoomLamp(1); }, {"58 04 01 FE 00 00 00 00"}},
      {"lamp state reserved → 8", [](auto& s) { s.ControlRoomLamp(5); }, {"58 04 08 FE 00 00 00 00"}},
      {"lamp state finished → 10", [](auto& s) { s.ControlRoomLamp(7); }, {"58 04 0A FE 00 00 00 00"}},
      {"lamp state 0 → 0", [](auto& s) { s.ControlRoomLamp(0); }, {"58 04 00 FE 00 00 00 00"}},
      {"lamp state 8 → 0", [](auto& s) { s.ControlRoomLamp(8); }, {"58 04 00 FE 00 00 00 00"}},
      {"switch panel on", [](auto& s) { s.SendSwitchPanelEnable(true); }, {"A2 04 10 01 00 00 00 00"}},
      {"switch panel: switch 3, console switch 41", [](auto& s) { s.SendSwitchPanelConfig(3, 0, 41); },
       {"A2 05 00 00 01 00 00 00"}},
      {"switch panel: switch 2, console switch 48", [](auto& s) { s.SendSwitchPanelConfig(2, 0, 48); },
       {"A2 05 02 00 08 00 00 00"}},
      {"switch panel: console switch 49 is no place", [](auto& s) { s.SendSwitchPanelConfig(1, 0, 49); },
       {"A2 05 01 00 00 00 00 00"}},
      {"switch panel: control type 7, value 300", [](auto& s) { s.SendSwitchPanelConfig(1, 7, 300); },
       {"A2 05 01 01 2C 00 00 00"}},
      {"clear bells", [](auto& s) { s.ClearRCCallSetting(); }, {"8F 06 FF FE AA 55 00 00"}},
      {"bind bell 0000FF to position 3", [](auto& s) { s.SettingDeviceAddr({0x00, 0x00, 0xFF}, 3); },
       {"8D 06 00 00 FF 03 00 00"}},
      {"bell import mode", [](auto& s) { s.EnableAddrImportMode(); }, {"8E 06 FF FE AA 55 00 00"}},
      {"door reader on", [](auto& s) { s.SendDoorCardEnable(true); }, {"94 04 03 01 00 00 00 00"}},
      {"door reader off", [](auto& s) { s.SendDoorCardEnable(false); }, {"94 04 03 00 00 00 00 00"}},
      {"card-lamp switch set", [](auto& s) { s.SetDoorCardSwitch(4, true); }, {"94 05 05 04 01 00 00 00"}},
      {"card-lamp switch restored", [](auto& s) { s.SetDoorCardSwitch(4, false); }, {"94 05 05 04 00 00 00 00"}},
      {"door mode stay open", [](auto& s) { s.SetDoorState(2); }, {"94 04 04 02 00 00 00 00"}},
      {"door beeps", [](auto& s) { s.SetDoorSound(10, 3); }, {"94 04 01 0A 03 00 00 00"}},
      {"infra-red on", [](auto& s) { s.SendTIRCEnable(true); }, {"92 05 02 01 01 00 00 00"}},
      {"infra-red off", [](auto& s) { s.SendTIRCEnable(false); }, {"92 05 02 01 00 00 00 00"}},
      {"remote code 300", [](auto& s) { s.SendSettingCode(300); }, {"92 06 02 02 01 2C 00 00"}},
      {"remote code 70000: low 16 bits", [](auto& s) { s.SendSettingCode(70000); }, {"92 06 02 02 11 70 00 00"}},
      {"speaker on", [](auto& s) { s.SendBluetoothModuleEnable(true); }, {"9B 04 08 01 00 00 00 00"}},
      {"signal source 1", [](auto& s) { s.SendBluetoothModuleCtrlState(1); }, {"9B 04 09 01 00 00 00 00"}},
      {"signal source 2 → 0", [](auto& s) { s.SendBluetoothModuleCtrlState(2); }, {"9B 04 09 00 00 00 00 00"}},
      {"pairing: nine bytes, two frames, one item",
       [](auto& s) { s.SendBluetoothModuleConnWithMac("11:22:33:44:55:66"); },
       {"9B 09 06 11 22 33 44 55 | 66 00 00 00 00 00 00 00"}},
      {"pairing: a part of three digits sends its low byte",
       [](auto& s) { s.SendBluetoothModuleConnWithMac("1FF:a:0:00:7:ee"); },
       {"9B 09 06 FF 0A 00 00 07 | EE 00 00 00 00 00 00 00"}},
      {"pairing: seven parts send nothing", [](auto& s) { s.SendBluetoothModuleConnWithMac("1:2:3:4:5:6:7"); }, {}},
      {"pairing: a part that does not read sends nothing",
       [](auto& s) { s.SendBluetoothModuleConnWithMac("11:22:zz:44:55:66"); },
       {}},
      {"playback volume 20", [](auto& s) { s.SendBluetoothModuleVoiceCtl({4, 20}); }, {"9B 04 04 14 00 00 00 00"}},
      {"playback unknown code still sent", [](auto& s) { s.SendBluetoothModuleVoiceCtl({0x1FF, 9}); },
       {"9B 04 FF 09 00 00 00 00"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A named sender is needed because the row's function takes a non-const reference, which
    // cannot bind to a temporary.
    auto s = Sender();
    row.send(s);
    EXPECT_EQ(Sent(), row.items);
    // Sent() does not empty the record; without this the next row would also see this row's items.
    events_->Clear();
  }
}

// A bell id text binds as its three hexadecimal pairs; a text that is not six characters
// names no bell.
TEST_F(DeviceCommands, BellIdTextsAsBindBytes) {
  struct Case {
    const char* id;
    const char* frame;  // the bind at position 3; "" when the id gives no bytes
  } cases[] = {
      {"0000FF", "8D 06 00 00 FF 03 00 00"},
      {"12AB3C", "8D 06 12 AB 3C 03 00 00"},
      {"12ab3c", "8D 06 12 AB 3C 03 00 00"},
      {"12ZZ3C", ""},  // a pair that is not hexadecimal names no bell
      {"12AB3Z", ""},
      {"+1AB3C", ""},
      {"FFFFF", ""},
      {"1234567", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto bytes = BellIdBytes(c.id);
    // An empty expected frame has the terminator as its first character, so this demands a value
    // exactly when a frame is listed. Both letter cases give the same bytes, while the sign in
    // +1AB3C is refused although common number parsers would accept it.
    EXPECT_EQ(bytes.has_value(), *c.frame != 0);
    // Binds only when there are bytes; for a rejected id nothing is called and the record must
    // stay empty.
    if (bytes) Sender().SettingDeviceAddr(*bytes, 3);
    EXPECT_EQ(Sent(), *c.frame ? Strings{c.frame} : Strings{});
    events_->Clear();
  }
}

TEST_F(DeviceCommands, LampAndConsoleQueryLogLines) {
  // Indexed by the state passed in, not by the code sent: state 5 logs the sixth name but sends
  // 08. States 0 and 8 share the first and last name and both send 00.
  const char* lamp_names[] = {"无效", "空闲", "使用", "清扫", "呼叫", "占用", "已开房", "待结账", "无效"};
  testkit::LogCapture log;
  auto s = Sender();
  for (int state = 0; state <= 8; ++state) s.ControlRoomLamp(state);
  s.CenterConsoleModeSwitch(6);
  // The scene switch above already sent one 7F query, so this call accounts for the second 7F in
  // the expected frames. The exact comparison of the log proves that neither query writes a line.
  s.CenterConsoleReadCurModeIndex();  // logs nothing
  s.CenterConsoleSingle(42, 1);
  s.CenterConsoleRead();
  Strings expect;
  for (const char* name : lamp_names) expect.push_back(std::string("发送房态灯控制命令  设备:5  设置状态 ") + name);
  expect.insert(expect.end(), {"发送中控模式切换  设备:5 切换情景 6", "发送中控单开关控制 设备:5 开关编号:42  值:1",
                               "发送读中控状态  设备:5"});
  EXPECT_EQ(log.Messages(), expect);
  EXPECT_EQ(Sent(), (Strings{"58 04 00 FE 00 00 00 00", "58 04 01 FE 00 00 00 00", "58 04 02 FE 00 00 00 00",
                             "58 04 03 FE 00 00 00 00", "58 04 04 FE 00 00 00 00", "58 04 08 FE 00 00 00 00",
                             "58 04 09 FE 00 00 00 00", "58 04 0A FE 00 00 00 00", "58 04 00 FE 00 00 00 00",
                             "80 04 06 FE 00 00 00 00", "7F 04 FE FF 00 00 00 00", "7F 04 FE FF 00 00 00 00",
                             "7E 04 2A 01 00 00 00 00", "7D 04 FE FF 00 00 00 00"}));
}

// Red keeps its top five bits, green six and blue five, packed in that order. For 123456 that is
// 2, 13 and 10, giving 0x1000 + 0x01A0 + 0x000A = 0x11AA. A bad or missing pair zeroes its own
// channel and leaves the others intact.
TEST_F(DeviceCommands, ColourConversion) {
  struct Case {
    const char* text;
    uint16_t rgb565;
  } cases[] = {
      {"FF0000", 0xF800}, {"00FF00", 0x07E0}, {"0000FF", 0x001F}, {"FFFFFF", 0xFFFF}, {"", 0x0000},
      {"123456", (0x12 >> 3) << 11 | (0x34 >> 2) << 5 | (0x56 >> 3)},
      {"ff8000", 0xFC00},  // lower-case digits read too
      {"zz00FF", 0x001F},  // a pair that does not read counts as 0
      {"FF", 0xF800},      // missing green and blue count as 0
      {"FF00FFF", 0xF800}, // a blue of three digits is no byte: 0
  };
  for (const auto& c : cases) EXPECT_EQ(ColorToRGB565(c.text), c.rgb565) << c.text;
}

TEST_F(DeviceCommands, ScenePanelFromTheRoomStateRecord) {
  local::RoomStateWorkConfig rsw;
  rsw.Center.IsEnableNewCenterConsole = true;
  rsw.Center.NewCenterConsoleShowModelIndex = {4, 5, 6, 7};
  // The command takes no arguments and reads the published record, so publishing must come before
  // the call.
  local::PublishRoomStateWork(rsw);
  testkit::LogCapture log;
  Sender().CenterConsoleShowModelIndexSet();
  // The enable byte runs opposite to the flag: 00 when the panel is on, 01 when it is off, as the
  // second half shows. The four scene indexes follow in a separate item after a pause.
  EXPECT_EQ(EventList(), (Strings{"401 id 5: 76 03 00 00 00 00 00 00", "pause 50ms", "401 id 5: 77 08 04 05 06 07 00 00"}));
  EXPECT_EQ(log.Messages(), (Strings{
                                "[设备:5] 配置【情景版面板】使能 开关：true",
                                "配置【情景版面板】使能 第一帧 [[76 03 00 00 00 00 00 00]]",
                                "[设备:5] 配置【情景版主页】展示的情景模式索引",
                                "配置【情景版主页】展示的情景模式索引 第一帧 [[77 08 04 05 06 07 00 00]]",
                            }));
  // Without the reset the second call would still find scenes 4 to 7 and the panel on.
  local::ResetRoomStateWork();
  events_->Clear();
  Sender().CenterConsoleShowModelIndexSet();  // defaults: panel off, scenes 0-3
  // Sent() lists frames only, so the pause between these two items does not appear here.
  EXPECT_EQ(Sent(), (Strings{"76 03 01 00 00 00 00 00", "77 08 00 01 02 03 00 00"}));
}

TEST_F(DeviceCommands, LogLines) {
  // Fields left at zero keep the logged frames easy to read. Multi-frame messages log one line per
  // frame: three for the 17-byte states, two each for the 13-byte enables and the 11-byte name.
  CenterConsoleModelSet scene{};
  scene.Index = 2;
  scene.Name = "影院";
  testkit::LogCapture log;
  auto s = Sender();
  s.SetBrightness(1, 50);
  s.SetBrightName(3, "射灯");
  // Positional values: type, way and level come first. The log line shows way 2 and level 70, but
  // not the 9 further on.
  s.SetBrightnessGradient({1, 2, 70, 0, 0, 0, 0, 9, 0, 0, 0, 0});
  // With type 0 the log switches to the four-level text, using the fourth to seventh values.
  s.SetBrightnessGradient({0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 0});
  s.CenterConsoleStateModelSet(scene);
  s.CenterConsoleEnableModelSet(scene);
  s.CenterConsoleNameSet(scene);
  s.SettingRoomLamp(3, "0000FF", "", true);
  s.ControlRoomLamp(6);
  s.SendSwitchPanelEnable(false);
  s.SendSwitchPanelConfig(1, 0, 43);
  s.ClearRCCallSetting();
  // The log prints the address in decimal, 18 171 60, although the bytes sent are hexadecimal 12
  // AB 3C.
  s.SettingDeviceAddr({0x12, 0xAB, 0x3C}, 4);
  s.SetDoorCardSwitch(2, true);
  s.SetDoorCardSwitch(2, false);
  EXPECT_EQ(log.Messages(),
            (Strings{
                "[设备:5] 设置四路调光亮度 [1路] 亮度:50",
                "[设备:5] 设置四路调光 [3路]的名称为:射灯",
                "[设备:5] 设置单路调光亮度 [2路] 亮度:70",
                "[设备:5] 设置四路渐变调光亮度 亮度1:1 亮度2:2 亮度3:3 亮度4:4",
                "[设备:5] 配置中控[情景模式:2] 开关状态",
                "配置情景模式: 2 的开关状态-第一帧 [[7B 11 02 00 00 00 00 00]]",
                "配置情景模式: 2 的开关状态-第二帧 [[00 00 00 00 00 00 00 00]]",
                "配置情景模式: 2 的开关状态-第三帧 [[00 00 00 00 00 00 00 00]]",
                "[设备:5] 配置中控[情景模式:2] 开关使能",
                "配置情景模式: 2 的开关使能-第一帧 [[7A 0D 02 00 00 00 00 00]]",
                "配置情景模式: 2 的开关使能-第二帧 [[00 00 00 00 00 00 00 00]]",
                "[设备:5] 配置中控[情景模式:2] 名称：影院",
                "配置情景模式: 2 的名称-第一帧 [[79 0B 02 D3 B0 D4 BA 00]]",
                "配置情景模式: 2 的名称-第二帧 [[00 00 00 00 00 00 00 00]]",
                "发送房态灯颜色配置 设备:5  状态：3 命令：[82 08 03 01 00 1F 00 00]",
                "发送房态灯控制命令  设备:5  设置状态 已开房",
                "发送开关面板使能 设备[5]：false",
                "发送开关面板配置 设备[5]  开关编号：1,控制类型：0, 数据：43",
                "清除设备[5]已经绑定的所有无线呼叫铃",
                "发送绑定: 设备[5] - 铃地址[18 171 60] - 位置[4]",
                "设备:5 开关索引：2 设为刷卡灯开关位",
                "设备:5 开关索引：2 恢复为正常开关位",
            }));
}

TEST_F(DeviceCommands, InfraRedAndBluetoothLogLines) {
  testkit::LogCapture log;
  auto s = Sender();
  // Logs nothing, so the first expected line belongs to the remote code after it.
  s.SendTIRCEnable(true);
  // The log keeps the full 70000 even though only the low 16 bits travel.
  s.SendSettingCode(70000);
  s.SendBluetoothModuleEnable(true);
  // Logged as the requested 2, while the byte sent is 0.
  s.SendBluetoothModuleCtrlState(2);
  s.SendBluetoothModuleConnWithMac("11:22:33:44:55:66");
  // A wrong number of parts logs the attempt and then an error line. The next call has six parts,
  // one unreadable, and logs the attempt alone; neither reaches the frame lines.
  s.SendBluetoothModuleConnWithMac("11:22:33");
  s.SendBluetoothModuleConnWithMac("11:22:33:44:55:xx");
  s.SendBluetoothModuleVoiceCtl({4, 20});
  EXPECT_EQ(log.Messages(), (Strings{
                                "发送遥控型号设置[5] 遥控代码[70000]",
                                "发送设备:5 蓝牙音箱使能开关：true",
                                "发送设备:5 蓝牙音箱音乐信号源配置：2",
                                "发送设备:5 蓝牙音箱配对 音箱MAC地址：11:22:33:44:55:66",
                                "发送设备:5 MAC配对 第一帧 [9B 09 06 11 22 33 44 55]",
                                "发送设备:5 MAC配对 第二帧 [66 00 00 00 00 00 00 00]",
                                "发送设备:5 蓝牙音箱配对 音箱MAC地址：11:22:33",
                                "错误的音箱MAC地址：11:22:33",
                                "发送设备:5 蓝牙音箱配对 音箱MAC地址：11:22:33:44:55:xx",
                                "设备:5 音箱播放控制：音量大小设置为:20阶 【有效阶 1-33】",
                                "设备:5 音箱播放控制 第1帧 [9B 04 04 14 00 00 00 00]",
                            }));
}

// Code 1 treats any non-zero value as play, whereas codes 2 and 5 give an empty text for values
// outside their lists. An unknown code such as 6 also has no text, yet a row of the big table
// shows that such a command is still sent.
TEST_F(DeviceCommands, PlaybackControlTexts) {
  struct Case {
    int64_t cmd;
    uint8_t value;
    const char* text;
  } cases[] = {
      {1, 1, "播放"},  {1, 7, "播放"},  {1, 0, "暂定"}, {2, 0, "上一曲"}, {2, 1, "下一曲"}, {2, 2, ""},
      {3, 12, "播放第12首歌"}, {4, 33, "音量大小设置为:33阶 【有效阶 1-33】"}, {5, 0, "播放模式：单曲播放"},
      {5, 1, "播放模式：单曲循环"}, {5, 2, "播放模式：列表循环"}, {5, 3, ""}, {10, 99, "音量加"},
      {11, 0, "音量减"}, {6, 0, ""},
  };
  // The value is cast to int because a uint8_t would be streamed as a character.
  for (const auto& c : cases) EXPECT_EQ(VoiceCtlText({c.cmd, c.value}), c.text) << c.cmd << "/" << int(c.value);
}

// The nine pairing bytes need two frames. Queued as one item, they cannot have another sender's
// frame slipped between them, which would split the address.
TEST_F(DeviceCommands, PairingIsOneItemEvenBetweenOtherSenders) {
  auto s = Sender();
  s.SendBluetoothModuleConnWithMac("AA:BB:CC:DD:EE:FF");
  s.SendBluetoothModuleEnable(true);
  auto events = EventList();
  // Must stop the test on failure, since the next line indexes the list.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "401 id 5: 9B 09 06 AA BB CC DD EE | FF 00 00 00 00 00 00 00");
}

TEST_F(DeviceCommands, UnknownTerminalSendsAndLogsNothing) {
  // An unresolved address still yields a usable sender whose calls do nothing. The log capture
  // starts after this line, so it covers the commands and not the creation of the sender.
  auto s = InitUsnSend(99);
  testkit::LogCapture log;
  s.SetBrightness(1, 1);
  s.SetBrightName(1, "x");
  s.SetBrightnessGradient({});
  s.CenterConsoleStateModelSet({});
  s.CenterConsoleEnableModelSet({});
  s.CenterConsoleNameSet({});
  // On a known terminal this pauses between its two items; here even the pause must be missing,
  // unlike a composite reply to an unknown address, which keeps its pauses.
  s.CenterConsoleShowModelIndexSet();
  s.SettingRoomLamp(1, "FF0000", "", false);
  s.SendSwitchPanelEnable(true);
  s.SendSwitchPanelConfig(1, 1, 1);
  s.ClearRCCallSetting();
  s.SettingDeviceAddr({1, 2, 3}, 1);
  s.EnableAddrImportMode();
  s.SendDoorCardEnable(true);
  s.SetDoorCardSwitch(1, true);
  s.SendTIRCEnable(true);
  s.SendSettingCode(1);
  s.SendBluetoothModuleEnable(true);
  s.SendBluetoothModuleCtrlState(1);
  // A well-formed address with six parts, so the silence comes from the unknown terminal and not
  // from the format check.
  s.SendBluetoothModuleConnWithMac("1:2:3:4:5:6");
  s.SendBluetoothModuleVoiceCtl({1, 1});
  EXPECT_TRUE(log.Messages().empty()) << ::testing::PrintToString(log.Messages());
  EXPECT_TRUE(EventList().empty());
}

}  // namespace
}  // namespace vdr::send
