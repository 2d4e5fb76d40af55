// Inbound decoding through receiveCmd into a recording sink.
#include <gtest/gtest.h>

#include "pkg/setup/setup.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/can/recording_sink.h"
#include "vodaderav/can/decode.h"

namespace vdr::can {
namespace {

using testing::RecordingSink;

// Pads the bytes with zeros to whole 8-byte frames and fills in the header fields, so the tests
// can call receiveCmd directly. Passing frames sets the buffer size independently of the length
// byte, which is how a message too short for its command is built.
ReceiveDataFrame Msg(uint8_t address, std::vector<uint8_t> bytes, size_t frames = 0) {
  // Rounds up: the 10-byte serial number row gives (10 + 7) / 8 = 2 frames, a 3-byte row gives 1.
  if (frames == 0) frames = bytes.size() <= 8 ? 1 : (bytes.size() + 7) / 8;
  // Must come before the header is read, since rows such as {0x53, 2} have no third byte until
  // they are padded.
  bytes.resize(frames * 8, 0);
  ReceiveDataFrame f;
  f.Address = address;
  // Commands up to 0x20 carry a 16-bit length, high byte first, in bytes 1 and 2; the others carry
  // it in byte 1 alone. {0x10, 0, 6} gives 6 and {0x43, 7} gives 7.
  f.EffectiveCount = bytes[0] <= 0x20 ? (bytes[1] << 8) | bytes[2] : bytes[1];
  f.TotalFrameCount = static_cast<int>(frames);
  f.Data = std::move(bytes);
  // The two indexes differ, so swapping them would change the expected "serial 7 2 1" and "present
  // 7 2 1".
  f.DevIndex = 2;
  f.CanIndex = 1;
  return f;
}

// Installs a fresh recording sink for each test and takes it out again afterwards. The sink and
// ShowLog are process-wide, so a test that left them set would affect the next one. ShowLog starts
// off; tests that expect receive lines turn it on themselves.
class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    events::SetSink(sink);
    setup::Config.ShowLog = false;
    // Fixed lookups make the expected texts predictable. The goods text repeats its three
    // arguments, so "g2:3:4" shows which kind and which two message bytes the decoder passed.
    SetLookups({[](uint8_t i) -> std::optional<service::Call> {
                  if (i == 1) return service::Call{1, "加水", "3", "请加水", "", "", "", 1};
                  if (i == 0) return service::Call{9999, "取消呼叫", "", "", "", "", "", 0};
                  // Other indexes have no entry. The {0x40, 3, 9} row still expects the 取消呼叫 text,
                  // so the decoder has to fall back to entry 0.
                  return std::nullopt;
                },
                [](uint8_t k, uint8_t c, uint8_t d) { return gofmt::Sprintf("g%d:%d:%d", k, c, d); },
                [](uint8_t a, uint8_t i) { return std::make_pair(gofmt::Sprintf("r%d-%d", a, i), "V" + std::to_string(i)); }});
  }
  void TearDown() override {
    events::SetSink(nullptr);
    setup::Config.ShowLog = false;
  }
  std::shared_ptr<RecordingSink> sink;
  // Constructed with the fixture, before SetUp runs, and collects over the whole test, so log
  // checks may follow a complete table loop.
  testkit::LogCapture log;
};

// Length 7 is two header bytes plus five card bytes, printed as lower-case hex with leading zeros
// kept: 00 12 34 AB CD becomes 001234abcd. The event is expected with ShowLog off and on, the
// receive line just with it on.
TEST_F(DecodeTest, CardMessageWithAndWithoutReceiveLine) {
  receiveCmd(Msg(12, {0x43, 0x07, 0x00, 0x12, 0x34, 0xAB, 0xCD, 0x00}));
  EXPECT_EQ(sink->Events(), std::vector<std::string>{"card 12 001234abcd"});
  EXPECT_TRUE(sink->Lines().empty());
  setup::Config.ShowLog = true;
  receiveCmd(Msg(12, {0x43, 0x07, 0x00, 0x12, 0x34, 0xAB, 0xCD, 0x00}));
  EXPECT_EQ(sink->Lines(), std::vector<std::string>{"设备: 12  接收命令: [刷卡命令] value: [001234abcd] "});
}

// One inbound message and what the sink must hold after it. An empty event means that nothing may
// be handed on.
struct DeviceCase {
  std::vector<uint8_t> bytes;
  std::string event;
  std::string line;  // with ShowLog; empty: no receive line
};

// All rows go through one sink, so the checks compare counts before and after a message instead of
// whole lists.
TEST_F(DecodeTest, DeviceMessageTable) {
  setup::Config.ShowLog = true;
  // Values worth tracing: temperature is a 16-bit number of tenths, high byte first, so 0x0105 =
  // 261 reads 26.1 and 0x0104 = 260 reads 26 without a decimal. Version V2.051 gives the number
  // 2051, and a text that does not parse gives 0. The serial number runs to its length of 16, so
  // 14 bytes are printed, including the padding. The 8-byte console message leaves at 0 the fields
  // that the 12-byte one fills with 7 to 10. In the 0x8E row, 0xF2 yields 2, its low four bits.
  const DeviceCase cases[] = {
      {{0x40, 3, 1}, "call 7 {请加水 加水 true 0}", "设备: 7  接收命令: [呼叫反馈] value: [{请加水 加水 true 0}] "},
      {{0x40, 3, 0}, "call 7 { 取消呼叫 false 1}", "设备: 7  接收命令: [呼叫反馈] value: [{ 取消呼叫 false 1}] "},
      {{0x40, 3, 9}, "call 7 { 取消呼叫 false 1}", "设备: 7  接收命令: [呼叫反馈] value: [{ 取消呼叫 false 1}] "},
      {{0x42, 3, 5}, "key 7 5", "设备: 7  接收命令: [提示框反馈] value: [5] "},
      {{0x44, 3, 9}, "surface 7 9", "设备: 7  接收命令: [界面反馈] value: [9] "},
      {{0x45, 3, 9}, "surface 7 9", "设备: 7  接收命令: [界面反馈] value: [9] "},
      {{0x4B, 16, 0xAB, 0x01, 0, 0, 0, 0, 0x02, 0x03},
       "serial 7 2 1 ab01000000000203000000000000",
       "设备: 7  接收命令: [设备序列号反馈] value: [ab01000000000203000000000000] "},
      {{0x4C, 8, 'V', '2', '.', '0', '5', '1'}, "version 7 V2.051 2051", "设备: 7  接收命令: [固件版本反馈] value: [V2.051] "},
      {{0x4C, 8, 'V', 'x', '.', '0', '5', '1'}, "version 7 Vx.051 0", "设备: 7  接收命令: [固件版本反馈] value: [Vx.051] "},
      {{0x4D, 4, 0x01, 0x04}, "temperature 7 26", "设备: 7  接收命令: [设备温度反馈] value: [26] "},
      {{0x4D, 4, 0x01, 0x05}, "temperature 7 26.1", "设备: 7  接收命令: [设备温度反馈] value: [26.1] "},
      {{0x4D, 4, 0x00, 0xFA}, "temperature 7 25", "设备: 7  接收命令: [设备温度反馈] value: [25] "},
      {{0x4D, 4, 0x00, 0xFB}, "temperature 7 25.1", "设备: 7  接收命令: [设备温度反馈] value: [25.1] "},
      {{0x4F, 2}, "present 7 2 1", "设备: 7  接收命令: [设备检测反馈] value: [] "},
      {{0x53, 2}, "power 7", "设备: 7  接收命令: [设备通电反馈] value: [] "},
      {{0x60, 4, 1, 9}, "", "设备: 7  接收命令: [基础信息更新反馈] value: [药水更新数量:9] "},
      {{0x60, 4, 7, 9}, "", "设备: 7  接收命令: [基础信息更新反馈] value: [其他更新数量:9] "},
      {{0x64, 3, 2}, "hasten 7 2", "设备: 7  接收命令: [催钟反馈] value: [answered] "},
      {{0x7C, 8, 1, 2, 3, 4, 5, 6}, "console 7 {0 1 2 3 5 0 0 0 4 6}",
       "设备: 7  接收命令: [中控开关状态反馈] value: [{0 1 2 3 5 0 0 0 4 6}] "},
      {{0x7C, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "console 7 {10 1 2 3 5 7 8 9 4 6}",
       "设备: 7  接收命令: [中控开关状态反馈] value: [{10 1 2 3 5 7 8 9 4 6}] "},
      {{0x7F, 3, 4}, "scene 7 4", "设备: 7  接收命令: [中控情景模式反馈] value: [4] "},
      {{0x8C, 4, 1, 2}, "", "设备: 7  接收命令: [模块升级反馈] value: [模块开始升级:[效验错误]] "},
      {{0x8C, 4, 2, 0}, "", "设备: 7  接收命令: [模块升级反馈] value: [] "},
      {{0x8C, 4, 3, 4}, "", "设备: 7  接收命令: [模块升级反馈] value: [] "},
      {{0x8D, 6, 0x0A, 0xBC, 0xDE, 1}, "bell 7 0ABCDE 1",
       "设备: 7  接收命令: [无线呼叫铃录入反馈: 手动上传，同时录入] value: [0ABCDE] "},
      {{0x8D, 6, 0x0A, 0xBC, 0xDE, 0}, "bell 7 0ABCDE 0",
       "设备: 7  接收命令: [无线呼叫铃录入反馈: 自动上传，不录入] value: [0ABCDE] "},
      {{0x8E, 4, 3, 0xF2}, "bellmsg {7 3 2}", "设备: 7  接收命令: [无线呼叫铃录呼叫反馈] value: [{7 3 2}] "},
      {{0x90, 2}, "configured 7", "设备: 7  接收命令: [配置成功反馈] value: [] "},
      {{0x94, 12, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'}, "door 7 1234567890",
       "设备: 7  接收命令: [刷卡灯：刷卡反馈] value: [1234567890] "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(gofmt::Sprintf("%X", c.bytes));
    // Taken before the call because the sink still holds the events of earlier rows.
    auto before_events = sink->Events().size();
    auto before_lines = sink->Lines().size();
    receiveCmd(Msg(7, c.bytes));
    auto ev = sink->Events();
    auto lines = sink->Lines();
    if (c.event.empty()) {
      EXPECT_EQ(ev.size(), before_events);
    } else {
      // Has to stop the test on failure: with no new event, back() would return an earlier row's
      // event or read an empty vector.
      ASSERT_EQ(ev.size(), before_events + 1);
      EXPECT_EQ(ev.back(), c.event);
    }
    // Applies to rows without an event too: commands such as 0x60 and 0x8C show their result in
    // the receive line alone.
    ASSERT_EQ(lines.size(), before_lines + 1);
    EXPECT_EQ(lines.back(), c.line);
  }
}

// ShowLog is still off from SetUp here. 0x67 and 0x98 write to the sink all the same, while 0xFC
// goes to the log and adds no line.
TEST_F(DecodeTest, LinesWrittenWhateverShowLogSays) {
  receiveCmd(Msg(3, {0x67, 2}));
  receiveCmd(Msg(3, {0x98, 2}));
  receiveCmd(Msg(3, {0xFC, 3, 9}));
  EXPECT_EQ(sink->Lines(), (std::vector<std::string>{"设备：3  固件升级反馈:升级成功", "[设备3]异常重启"}));
  // The dump is decimal and covers the whole padded frame: 0xFC prints as 252, and eight bytes
  // appear although the length is 3.
  EXPECT_TRUE(log.Contains("下位机调试信息反馈Byte数据: [252 3 9 0 0 0 0 0] "));
}

// A non-empty busy reason stops the message before any event and writes a line even with ShowLog
// off. The second message uses address 12 again on purpose: if the dropped one had kept that
// terminal's lock, this one could not be handled.
TEST_F(DecodeTest, BusyGateDropsAndReleasesTheLock) {
  sink->busyReason = "当前处于同步模式 通讯终止";
  receiveCmd(Msg(12, {0x43, 7, 0, 0x12, 0x34, 0xAB, 0xCD}));
  EXPECT_TRUE(sink->Events().empty());
  EXPECT_EQ(sink->Lines(), std::vector<std::string>{"设备: 12  CAN通讯终止当前处于同步模式 通讯终止 "});
  sink->busyReason.clear();
  receiveCmd(Msg(12, {0x43, 7, 0, 0x12, 0x34, 0xAB, 0xCD}));
  EXPECT_EQ(sink->Events(), std::vector<std::string>{"card 12 001234abcd"});
}

// The buffers end before the last byte their command needs. For example, 16 frames are 128 bytes,
// while the two 0x93 reports reach bytes 129 and 130; the 0x94 row has 8 bytes, where two header
// bytes and ten characters need 12.
TEST_F(DecodeTest, ShortMessagesAreDroppedNotReadPastTheirEnd) {
  setup::Config.ShowLog = true;
  const std::vector<std::pair<std::vector<uint8_t>, size_t>> shorts = {
      {{0x94, 8, '1'}, 1},    {{0x9E, 16}, 2},       {{0xFE, 20}, 3},        {{0x9D, 8}, 1},
      {{0xA0, 8}, 1},         {{0x93, 128, 0}, 16},  {{0x93, 130, 1}, 16},
  };
  for (const auto& [bytes, frames] : shorts) {
    SCOPED_TRACE(gofmt::Sprintf("%X", bytes));
    // The frame count is passed explicitly; derived from the two or three listed bytes, it would
    // be 1 for all rows.
    receiveCmd(Msg(9, bytes, frames));
  }
  EXPECT_TRUE(sink->Events().empty());
  EXPECT_TRUE(sink->Lines().empty());
  // One drop message for each of the seven rows, so a row dropped silently fails here even though
  // it produced no event.
  EXPECT_EQ(log.Count("已丢弃"), 7);
  // The terminal's lock was released: its next message is handled.
  receiveCmd(Msg(9, {0x53, 2}));
  EXPECT_EQ(sink->Events(), std::vector<std::string>{"power 9"});
}

// Module states start at byte 2, one byte per module, so RoomLamp is 1 and AllColorRoomLamp, ten
// bytes on, is 11.
TEST_F(DecodeTest, ModuleStatesAndTheirDebugLines) {
  setup::Config.ShowLog = true;
  receiveCmd(Msg(5, {0x9D, 14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(sink->modules.RoomLamp, 1);
  EXPECT_EQ(sink->modules.AllColorRoomLamp, 11);
  // Bytes 13 and 14 hold 12 and 13, yet both fields stay 0: 0x9D does not fill them. 0xA0 reads
  // the same positions and does.
  EXPECT_EQ(sink->modules.SwitchPanel, 0);
  EXPECT_EQ(sink->modules.VoiceAssistant, 0);
  EXPECT_TRUE(sink->Lines().empty());  // no receive line even with ShowLog
  // The two bytes after the module states, 3 and 9, are the eproom and spiflash values of the
  // debug lines. At 17 bytes the message needs a third frame.
  receiveCmd(Msg(5, {0xA0, 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 3, 9}, 3));
  EXPECT_EQ(sink->modules.SwitchPanel, 12);
  EXPECT_EQ(sink->modules.VoiceAssistant, 13);
  EXPECT_TRUE(log.Contains(">>>>>>>>>>>>>>>>>>>>>>>设备：5 调试心跳 eproom：3<<<<<<<<<<<<<<<<<<<<<<<<<"));
  EXPECT_TRUE(log.Contains("调试心跳 spiflash：9"));
}

// Both messages are checked through their receive lines, which print the decoded fields in order.
TEST_F(DecodeTest, PowerAndRoomLamp) {
  setup::Config.ShowLog = true;
  std::vector<uint8_t> p(24, 0);
  p[0] = 0x9E;
  p[1] = 24;
  // The whole part and the decimals are separate 16-bit numbers, high byte first: 220 and 5 give
  // 220.5.
  p[2] = 0;  p[3] = 220; p[4] = 0; p[5] = 5;      // 220.5
  // The decimals are joined as digits, not added as tenths: 1 and 15 give 1.15, not 2.5.
  p[6] = 0;  p[7] = 1;   p[8] = 0; p[9] = 15;     // 1.15
  // A trailing zero is not printed, so 100 and 50 read 100.5.
  p[10] = 0; p[11] = 100; p[12] = 0; p[13] = 50;  // 100.5
  p[14] = 0; p[15] = 99;
  // This whole part spans two 16-bit words with the low word first: 3 + 1 * 65536 = 65539. The
  // final 7 gives the decimal.
  p[16] = 0; p[17] = 3; p[18] = 0; p[19] = 1; p[20] = 0; p[21] = 0; p[22] = 0; p[23] = 7;  // 65539.7
  receiveCmd(Msg(4, p));
  EXPECT_EQ(sink->Lines().back(), "设备: 4  接收命令: [电量反馈] value: [{220.5 1.15 100.5 100.5 99 65539.7}] ");

  std::vector<uint8_t> l(32, 0);
  l[0] = 0xFE;
  l[1] = 26;
  // The two colours use opposite byte orders: 12 34 at byte 3 is high byte first, 34 12 at byte 10
  // is low byte first. Both must come out as 0x1234 = 4660.
  l[3] = 0x12; l[4] = 0x34; l[10] = 0x34; l[11] = 0x12; l[20] = 1; l[24] = 1;
  receiveCmd(Msg(4, l));
  EXPECT_EQ(sink->Lines().back(), "设备: 4  接收命令: [房态灯颜色配置变更反馈] value: [{true 4660 4660 0 0 1 0 0 0}] ");
  EXPECT_TRUE(log.Contains("房态灯配置变更反馈Byte数据: [254 26 0 18 52"));
}

// Command 0x93 carries two different reports, told apart by byte 2: 0 gives the first, 1 the
// second.
TEST_F(DecodeTest, ConfigurationReports) {
  std::vector<uint8_t> m(136, 0);
  m[0] = 0x93;
  m[1] = 130;
  // Volume loses its top bit, so 0xB2 becomes 0x32. The password joins bytes 10 to 17 as unpadded
  // decimals: 1, 23, five zeros and 200 make "12300000200".
  m[4] = 3; m[5] = 0xB2; m[10] = 1; m[11] = 23; m[17] = 200;
  m[37] = 4; m[38] = 1; m[44] = 0x01; m[45] = 0x02; m[58] = 1;
  m[86] = 1; m[113] = 0x07; m[121] = 1; m[128] = 0xAA; m[129] = 0xBB;
  receiveCmd(Msg(6, m));
  // With byte 86 set, one report gives two events, and the scene number from byte 113 follows the
  // report itself.
  EXPECT_EQ(sink->Events(), (std::vector<std::string>{"first 6", "scene 6 7"}));
  EXPECT_EQ(sink->first.Parameter.Baudrate, 3);
  EXPECT_EQ(sink->first.Parameter.Volume, 0x32);
  EXPECT_EQ(sink->first.Parameter.DefaultPassword, "12300000200");
  EXPECT_EQ(sink->first.Config.DoorCard.DoorCardSwitchIndex, 4);
  EXPECT_TRUE(sink->first.Config.DoorCard.DoorCardSwitchEnable);
  EXPECT_FALSE(sink->first.Config.NewConsolePanelEnable);
  EXPECT_EQ(sink->first.Config.Human.Human1Delay, 120);
  EXPECT_EQ(sink->first.RoomLamp.FreeColor1, 0x0102);
  EXPECT_TRUE(sink->first.RoomLamp.IsCallAlways);
  EXPECT_EQ(sink->first.RoomLamp.FinishedColor1, 0xAABB);

  m[86] = 0;  // no centre console: no scene hand-over
  receiveCmd(Msg(6, m));
  EXPECT_EQ(sink->Events().size(), 3u);

  std::vector<uint8_t> s(136, 0);
  s[0] = 0x93;
  s[1] = 131;
  s[2] = 1;
  // Sizes are stored high byte first, and slot 6 comes before slot 5, so the decoder cannot fill
  // the array in wire order.
  s[23] = 0x00; s[24] = 0x06;  // slot 6
  s[27] = 0x00; s[28] = 0x05;  // slot 5
  // 0xFF is reported as 0, as FirmwareVersion[0] and BootLoader show, while ordinary values such
  // as 3 and 9 pass unchanged.
  s[5] = 0xFF; s[9] = 3; s[129] = 0xFF; s[130] = 9;
  // Unlike the sizes, hashes are low byte first: 01 02 is 0x0201, the 513 in the log line.
  s[75] = 0x01; s[76] = 0x02;  // tea hash LE
  s[87] = 0x10;                // time price hash
  receiveCmd(Msg(6, s));
  EXPECT_EQ(sink->Events().back(), "second 6");
  EXPECT_EQ(sink->second.FirmwareSize[5], 5);
  EXPECT_EQ(sink->second.FirmwareSize[6], 6);
  EXPECT_EQ(sink->second.FirmwareVersion[0], 0);
  EXPECT_EQ(sink->second.FirmwareVersion[1], 3);
  EXPECT_EQ(sink->second.BootLoader, 0);
  EXPECT_EQ(sink->second.Eeprom, 9);
  EXPECT_EQ(sink->second.DataHash[0], 0x0201);
  EXPECT_TRUE(log.Contains("设备：6【茶水：513】【药水：0】【服务：0】【时间价格：16】【房间：0】【呼叫：0】【操作卡：0】"));
}

// --- business commands ---------------------------------------------------------------------
struct BusinessCase {
  std::vector<uint8_t> bytes;
  std::string event;  // "" : nothing handed on
  // Empty means the row does not check the line, unlike in DeviceCase, where a line is always
  // required.
  std::string line;   // with ShowLog
};

// Payload starts at byte 3 for commands up to 0x20 and at byte 2 above that, and it ends at the
// stated length. The first 0x47 row therefore stops at 123456 and ignores 0x78.
TEST_F(DecodeTest, BusinessCommandTable) {
  setup::Config.ShowLog = true;
  // For 0x10, items are three bytes: length 8 leaves five payload bytes, so one item is decoded
  // and the remainder ignored. An item with count 0 is skipped there, while 0x12 turns 0 into 1. A
  // count of 255 becomes -1 for 0x10 but makes 0x11 fail. In the 0x14 rows the last flag set wins:
  // 1 1 0 becomes 0 1 0. Packed digits skip F, so the longer 0x49 row reads 12345 across its
  // filler.
  const BusinessCase cases[] = {
      {{0x10, 0, 6, 1, 2, 255}, "cmd 8 16 &[{g0:1:2 -1}]", "设备：8  接收命令：【点茶水】 value:&[{g0:1:2 -1}] "},
      {{0x11, 0, 6, 1, 2, 255}, "", ""},
      {{0x10, 0, 8, 1, 2, 3, 4, 5, 6}, "cmd 8 16 &[{g0:1:2 3}]", "设备：8  接收命令：【点茶水】 value:&[{g0:1:2 3}] "},
      {{0x10, 0, 9, 1, 2, 3, 4, 5, 6}, "cmd 8 16 &[{g0:1:2 3} {g0:4:5 6}]", ""},
      {{0x10, 0, 11, 1, 2, 3, 4, 5, 0, 7, 7}, "cmd 8 16 &[{g0:1:2 3}]", ""},
      {{0x11, 0, 9, 1, 2, 3, 4, 5, 99}, "cmd 8 17 &[{g1:1:2 3} {g1:4:5 99}]", ""},
      {{0x12, 0, 6, 3, 4, 0}, "cmd 8 18 &[{g2:3:4 1}]", "设备：8  接收命令：【加钟】 value:&[{g2:3:4 1}] "},
      {{0x13, 0, 13, 1, 2, 1, 0, 0, 3, 4, 0, 2, 1}, "cmd 8 19 &[{g2:1:2 1 0 0} {g2:3:4 0 2 1}]", ""},
      {{0x14, 0, 8, 1, 2, 1, 1, 0}, "cmd 8 20 &[{g2:1:2 0 1 0}]", ""},
      {{0x14, 0, 8, 1, 2, 1, 1, 1}, "cmd 8 20 &[{g2:1:2 0 0 1}]", ""},
      {{0x15, 0, 8, 1, 2, 0x12, 0x3F, 0xFF}, "cmd 8 21 &[{g2:1:2 123  0 }]",
       "设备：8  接收命令：【选技师】 value:&[{g2:1:2 123  0 }] "},
      {{0x17, 0, 8, 1, 2, 0x00, 0x71, 0xFF}, "cmd 8 23 &[{g2:1:2 0071  0 }]",
       "设备：8  接收命令：【】 value:&[{g2:1:2 0071  0 }] "},
      {{0x19, 0, 6, 4, 1, 2}, "cmd 8 25 &[{g2:1:2 4}]", ""},
      {{0x29, 3, 6}, "cmd 8 41 &[{6}]", ""},
      {{0x39, 4, 1, 2}, "cmd 8 57 &[{g2:1:2 0}]", ""},
      {{0x41, 3, 5}, "cmd 8 65 &[{r8-5 V5}]", "设备：8  接收命令：【换房间】 value:&[{r8-5 V5}] "},
      {{0x46, 7, 0, 2, 1, 2, 1}, "cmd 8 70 &[{0 2 g1:1:2  }]", ""},
      {{0x46, 7, 2, 2, 1, 1, 0}, "cmd 8 70 &[{2 2  女 }]", ""},
      {{0x46, 7, 3, 2, 0x12, 0x34, 0x5F}, "cmd 8 70 &[{3 2   12345}]", ""},
      {{0x46, 7, 1, 2, 1, 1, 1}, "cmd 8 70 &[{1 2   }]", ""},
      {{0x47, 6, 1, 0x12, 0x34, 0x56, 0x78}, "cmd 8 71 &[{1 123456}]", ""},
      {{0x47, 8, 2, 0x12, 0x34, 0x56, 0x78, 0x9F}, "cmd 8 71 &[{2 123456789}]", ""},
      {{0x48, 4, 5, 6}, "cmd 8 72 &[{5 6   }]", ""},
      {{0x49, 7, 0x12, 0x3F, 0xFF, 0xFF, 0xFF}, "cmd 8 73 &[{1 123}]", ""},
      {{0x49, 8, 0x12, 0x3F, 0xFF, 0xFF, 0xFF, 0x45}, "cmd 8 73 &[{2 12345}]", ""},
      {{0x4A, 3, 2}, "cmd 8 74 &[{2}]", ""},
      {{0x4E, 3, 3}, "cmd 8 78 &[{3}]", ""},
      {{0x5E, 3, 1}, "cmd 8 94 &[{1}]", ""},
      {{0x6C, 6, 0x12, 0x34, 0xFF, 0xFF}, "cmd 8 108 &[1234]", "设备：8  接收命令：【输入框反馈】 value:&[1234] "},
      {{0x97, 4, 0, 2}, "cmd 8 151 &[{2}]", ""},
      {{0x91, 4, 0, 1}, "human 0 8 1", ""},
      {{0x95, 4, 0, 0}, "human 1 8 0", ""},
      {{0x50, 3}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(gofmt::Sprintf("%X", c.bytes));
    auto before_events = sink->Events().size();
    auto before_lines = sink->Lines().size();
    receiveCmd(Msg(8, c.bytes));
    auto ev = sink->Events();
    if (c.event.empty()) {
      EXPECT_EQ(ev.size(), before_events);
    } else {
      ASSERT_EQ(ev.size(), before_events + 1);
      EXPECT_EQ(ev.back(), c.event);
    }
    if (!c.line.empty()) {
      ASSERT_EQ(sink->Lines().size(), before_lines + 1);
      EXPECT_EQ(sink->Lines().back(), c.line);
    }
  }
  // 17 is the 0x11 row with count 255, a known command whose content fails to parse; 80 is 0x50,
  // which is not a known command.
  EXPECT_TRUE(log.Contains("无效的命令: 17  解析失败！"));
  EXPECT_TRUE(log.Contains("无效命令: 80 "));
}

TEST_F(DecodeTest, NoBusinessLineWithoutShowLog) {
  receiveCmd(Msg(8, {0x4E, 3, 3}));
  EXPECT_EQ(sink->Events().size(), 1u);
  EXPECT_TRUE(sink->Lines().empty());
  // Stops the test before the next line dereferences an empty Value.
  ASSERT_TRUE(sink->lastCmd.Value);
  EXPECT_TRUE(std::holds_alternative<events::SelectCommand>(sink->lastCmd.Value->at(0)));
}

// Digits are packed two to a byte, high half first. F is left out wherever it stands, so 0xF1
// still yields "1".
TEST(DigitTextTest, PackedDigits) {
  const uint8_t a[] = {0x12, 0x3F};
  const uint8_t b[] = {0x12, 0x34, 0xFF, 0xFF};
  const uint8_t c[] = {0xF1};
  EXPECT_EQ(DigitText(a, 2), "123");
  EXPECT_EQ(DigitText(b, 4), "1234");
  EXPECT_EQ(DigitText(c, 1), "1");
}

}  // namespace
}  // namespace vdr::can
