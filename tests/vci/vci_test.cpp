/*
 * Checks the byte layout of the adapter records and the binding that loads an adapter library by
 * path and calls its entry points. The record tests fill a struct, copy it out as raw bytes and
 * compare it with the expected layout. The binding tests drive the simulated library from both
 * sides: vcisim_ calls set up adapters, frames and faults, and the binding must report them
 * through its own calls. A channel has to be opened, initialised and started in that order before
 * it carries frames. The last tests cover a library that cannot be loaded, one without the entry
 * points, and the process-wide binding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/testsupport.h"
#include "tools/vcisim/vcisim.h"
#include "vci/controlcan.h"
#include "vci/records.h"

using namespace vdr;
using namespace vdr::vci;

namespace {

// Copies the object representation, padding included, so it suits plain records only. Build them
// with Filled or braces first, or unset bytes would enter the comparison.
template <class T>
std::vector<uint8_t> BytesOf(const T& v) {
  std::vector<uint8_t> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

// Sets each byte of the record, reserved fields and padding too, so that a later byte comparison
// has a known starting value.
template <class T>
T Filled(uint8_t byte) {
  T v;
  std::memset(&v, byte, sizeof v);
  return v;
}

}  // namespace

TEST(VciRecords, FrameFieldsSitAtTheirOffsets) {
  auto f = Filled<VCI_CAN_OBJ>(0);
  f.ID = 0x21;
  // Four different bytes make the order visible: the low byte 01 must come first, at offset 4.
  f.TimeStamp = 0x04030201;
  f.TimeFlag = 0x11;
  f.SendType = 0x12;
  f.RemoteFlag = 0x13;
  f.ExternFlag = 0x14;
  f.DataLen = 8;
  for (int k = 0; k < 8; ++k) f.Data[k] = static_cast<uint8_t>(0xA0 + k);
  // The last reserved byte is set to pin the end of the record at offset 23, which makes 24 bytes
  // in all.
  f.Reserved[2] = 0xEE;
  const std::vector<uint8_t> want = {0x21, 0,    0,    0,    0x01, 0x02, 0x03, 0x04, 0x11, 0x12, 0x13, 0x14,
                                     8,    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0,    0,    0xEE};
  EXPECT_EQ(BytesOf(f), want);
}

TEST(VciRecords, OtherRecordsLayout) {
  auto cfg = Filled<VCI_INIT_CONFIG>(0);
  cfg.AccCode = 0x80000008;
  cfg.AccMask = 0xFFFFFFFF;
  cfg.Filter = 1;
  cfg.Timing0 = 0x03;
  cfg.Timing1 = 0x1C;
  cfg.Mode = 2;
  EXPECT_EQ(BytesOf(cfg), (std::vector<uint8_t>{0x08, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0x03, 0x1C, 2}));

  auto err = Filled<VCI_ERR_INFO>(0);
  err.ErrCode = 0x100;
  err.Passive_ErrData[0] = 1;
  err.Passive_ErrData[2] = 3;
  err.ArLost_ErrData = 9;
  EXPECT_EQ(BytesOf(err), (std::vector<uint8_t>{0, 1, 0, 0, 1, 0, 3, 9}));
  // The text form prints the code in decimal, so 0x100 appears as 256.
  EXPECT_EQ(GoString(err), "{256 [1 0 3] 9}");

  auto st = Filled<VCI_CAN_STATUS>(0);
  st.regTECounter = 7;
  st.Reserved = 0x0A0B0C0D;
  EXPECT_EQ(BytesOf(st), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 7, 0x0D, 0x0C, 0x0B, 0x0A}));

  auto info = Filled<VCI_BOARD_INFO>(0);
  info.Can_Num = 2;
  info.Str_Serial_Num[0] = 'S';
  info.str_hw_Type[0] = 'H';
  info.Reserved[0] = 0x0102;
  auto b = BytesOf(info);
  // The size is asserted before the indexing below, which would otherwise read outside the vector.
  // The serial number starts at 11 and the hardware type at 31, which leaves 20 bytes for the
  // serial.
  ASSERT_EQ(b.size(), 80u);
  EXPECT_EQ(b[10], 2);
  EXPECT_EQ(b[11], 'S');
  EXPECT_EQ(b[31], 'H');
  EXPECT_EQ(b[72], 0x02);
  EXPECT_EQ(b[73], 0x01);
}

TEST(VciRecords, SendFrameIsZeroFilledWithEightDataBytes) {
  // Starting from FF makes a field that the assignment failed to overwrite show up in the
  // comparison.
  auto f = Filled<VCI_CAN_OBJ>(0xFF);
  const uint8_t data[8] = {0x43, 0, 9, 1, 2, 3, 4, 5};
  // The last two arguments land in bytes 10 and 11, the remote and extended flags, so only byte 11
  // is 1 here. The data length is 8 without being passed.
  f = MakeSendFrame(0x12, data, 0, 1);
  const std::vector<uint8_t> want = {0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 8, 0x43, 0, 9, 1, 2, 3, 4, 5, 0, 0, 0};
  EXPECT_EQ(BytesOf(f), want);
}

TEST(VciRecords, SerialNumberDropsEveryZeroByte) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string want;
  };
  // Zeros are skipped wherever they stand, not taken as the end of the text: A B 0 C D gives ABCD.
  // The case with 20 characters fills the field, so there is no terminating zero to stop at.
  const Case cases[] = {
      {{'A', 'B', 0, 'C', 'D'}, "ABCD"},
      {{}, ""},
      {{0, 0, '3', '1', 'F'}, "31F"},
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'Z'},
       "1234567890123456789Z"},
      {{0xC4, 0xE3}, "\xC4\xE3"},  // bytes are not converted
  };
  for (const auto& c : cases) {
    uint8_t serial[20] = {};
    std::copy(c.bytes.begin(), c.bytes.end(), serial);  // the empty case has no data pointer
    EXPECT_EQ(GetSerialNum(serial), c.want);
  }
}

// The simulator's state outlives a single test, so SetUp clears it before loading the binding.
// Without the reset, adapters, faults and call counts would carry over to the next test.
class VciBinding : public testing::Test {
 protected:
  void SetUp() override {
    vcisim_reset();
    ctl = InitVCI(VCISIM_PATH);
  }
  std::shared_ptr<ControlCan> ctl;
};

TEST_F(VciBinding, FindsOpensStartsTransmitsAndReceives) {
  vcisim_add_adapter("31F00012345", 2);
  vcisim_add_adapter("AB", 1);
  std::vector<VCI_BOARD_INFO> boards(kMaxBoards);
  std::memset(boards.data(), 0, boards.size() * sizeof(VCI_BOARD_INFO));
  auto found = ctl->VciFindUsbDevice2(boards.data());
  ASSERT_TRUE(found.ok()) << found.ErrorText();
  // The value is the number of adapters found, and the records come back in the order in which the
  // adapters were added.
  ASSERT_EQ(found.value(), 2u);
  EXPECT_EQ(GetSerialNum(boards[0].Str_Serial_Num), "31F00012345");
  EXPECT_EQ(boards[0].Can_Num, 2);
  EXPECT_EQ(GetSerialNum(boards[1].Str_Serial_Num), "AB");
  EXPECT_EQ(boards[1].Can_Num, 1);

  EXPECT_EQ(ctl->VCIOpenDevice(kUsbCanDevType, 0, 0).value(), 1u);
  VCI_INIT_CONFIG cfg{0, 0xFFFFFFFF, 0, 1, 0x03, 0x1C, 0};
  // A refused call is still an ok result holding 0; the error state is kept for a library or entry
  // point that cannot be used. The same start succeeds once the channel is initialised.
  EXPECT_EQ(ctl->VciStartCAN(kUsbCanDevType, 0, 1).value(), 0u);  // not initialised yet
  EXPECT_EQ(ctl->VciInitCAN(kUsbCanDevType, 0, 1, &cfg).value(), 1u);
  EXPECT_EQ(ctl->VciStartCAN(kUsbCanDevType, 0, 1).value(), 1u);
  EXPECT_EQ(vcisim_channel_state(0, 1), uint32_t{VCISIM_OPEN | VCISIM_INITIALISED | VCISIM_STARTED});
  VCI_INIT_CONFIG seen{};
  ASSERT_EQ(vcisim_init_config(0, 1, &seen), 1);
  EXPECT_EQ(BytesOf(seen), BytesOf(cfg));

  const uint8_t data[8] = {0x4B, 0x00, 0x0C, 'S', 'N', '0', '1', 0};
  VCI_CAN_OBJ out = MakeSendFrame(0x05, data);
  EXPECT_EQ(ctl->VciTransmit(kUsbCanDevType, 0, 1, &out, 1).value(), 1u);
  VCI_CAN_OBJ sent[4];
  ASSERT_EQ(vcisim_take_transmitted(0, 1, sent, 4), 1u);
  EXPECT_EQ(BytesOf(sent[0]), BytesOf(out));

  VCI_CAN_OBJ in[2];
  in[0] = MakeSendFrame(0x07, data);
  in[1] = MakeSendFrame(0x08, data);
  // The received ID must stay 0x08 although the next byte of the identifier is set, as ID covers
  // the lowest byte only.
  in[1].Pad[0] = 0x01;  // identifier bits above the lowest byte
  ASSERT_EQ(vcisim_inject(0, 1, in, 2), 2u);
  std::vector<VCI_CAN_OBJ> buf(2500);
  auto n = ctl->VciReceive(kUsbCanDevType, 0, 1, buf.data(), 2500, 0);
  ASSERT_TRUE(n.ok());
  ASSERT_EQ(n.value(), 2u);
  EXPECT_EQ(buf[0].ID, 0x07);
  EXPECT_EQ(buf[1].ID, 0x08);
  EXPECT_EQ(std::memcmp(buf[1].Data, data, 8), 0);
  EXPECT_EQ(buf[1].DataLen, 8);
  // The first call drained the queue, so the same frames are not delivered twice, and an empty
  // queue reads as 0, not as a fault.
  EXPECT_EQ(ctl->VciReceive(kUsbCanDevType, 0, 1, buf.data(), 2500, 0).value(), 0u);

  EXPECT_EQ(ctl->VciCloseDevice(kUsbCanDevType, 0).value(), 1u);
  EXPECT_EQ(vcisim_channel_state(0, 1), 0u);
}

TEST_F(VciBinding, DeviceFaultsAndFailedOpens) {
  vcisim_add_adapter("X1", 1);
  // Exactly one open of device 0 fails; the reset and the second open then succeed.
  vcisim_fail_next_opens(0, 1);
  EXPECT_EQ(ctl->VCIOpenDevice(kUsbCanDevType, 0, 0).value(), 0u);
  EXPECT_EQ(ctl->VciUsbDeviceReset(kUsbCanDevType, 0, 0).value(), 1u);
  EXPECT_EQ(ctl->VCIOpenDevice(kUsbCanDevType, 0, 0).value(), 1u);
  VCI_INIT_CONFIG cfg{};
  ASSERT_EQ(ctl->VciInitCAN(kUsbCanDevType, 0, 0, &cfg).value(), 1u);
  ASSERT_EQ(ctl->VciStartCAN(kUsbCanDevType, 0, 0).value(), 1u);

  VCI_CAN_OBJ buf[8];
  vcisim_set_receive_fault(0, 0, 1);
  // The fault value differs from 0, so a receive loop can tell a broken channel from one with
  // nothing waiting.
  EXPECT_EQ(ctl->VciReceive(kUsbCanDevType, 0, 0, buf, 8, 0).value(), kReceiveFault);
  VCI_ERR_INFO want{0x100, {1, 2, 3}, 4};
  vcisim_set_err_info(0, 0, &want);
  VCI_ERR_INFO got{};
  ctl->VciReadErrInfo(kUsbCanDevType, 0, 0, &got).value();
  EXPECT_EQ(BytesOf(got), BytesOf(want));
  vcisim_set_receive_fault(0, 0, 0);
  EXPECT_EQ(ctl->VciReceive(kUsbCanDevType, 0, 0, buf, 8, 0).value(), 0u);

  const uint8_t data[8] = {};
  VCI_CAN_OBJ f = MakeSendFrame(1, data);
  vcisim_set_transmit_fault(0, 0, 1);
  EXPECT_EQ(ctl->VciTransmit(kUsbCanDevType, 0, 0, &f, 1).value(), 0u);
  // A send that reported 0 must leave no frame behind, or a retry would send it twice.
  EXPECT_EQ(vcisim_transmitted_count(0, 0), 0u);

  // A closed device answers the receive loop with a fault; unknown devices fail.
  ctl->VciCloseDevice(kUsbCanDevType, 0).value();
  EXPECT_EQ(ctl->VciReceive(kUsbCanDevType, 0, 0, buf, 8, 0).value(), kReceiveFault);
  EXPECT_EQ(ctl->VCIOpenDevice(kUsbCanDevType, 5, 0).value(), 0u);
  EXPECT_EQ(ctl->VCIOpenDevice(kNetGatewayDevType, 0, 0).value(), 0u);
  // Failed opens count as well: two on device 0, one on the unknown index 5 and one with the
  // gateway type.
  EXPECT_EQ(vcisim_calls("VCI_OpenDevice"), 4u);
}

// Calls the remaining entry points once each, so a name that does not resolve shows up here. The
// open has to come before the calls that need a device.
TEST_F(VciBinding, EveryEntryPointIsBound) {
  vcisim_add_adapter("E", 1);
  VCI_BOARD_INFO info[kMaxBoards] = {};
  VCI_CAN_STATUS st{};
  EXPECT_EQ(ctl->VciFindUsbDevice(info).value(), 1u);
  EXPECT_EQ(ctl->VCIOpenDevice(4, 0, 0).value(), 1u);
  EXPECT_EQ(ctl->VciConnectDevice(4, 0).value(), 1u);
  EXPECT_EQ(ctl->VciReadBoardInfo(4, 0, info).value(), 1u);
  EXPECT_EQ(GetSerialNum(info[0].Str_Serial_Num), "E");
  EXPECT_EQ(ctl->VciReadCANStatus(4, 0, 0, &st).value(), 1u);
  EXPECT_EQ(ctl->VciGetReceiveNum(4, 0, 0).value(), 0u);
  EXPECT_EQ(ctl->VciClearBuffer(4, 0, 0).value(), 1u);
  EXPECT_EQ(ctl->VciResetCAN(4, 0, 0).value(), 1u);
  EXPECT_EQ(ctl->VciResumeConfig(4, 0, 0).value(), 1u);
}

TEST_F(VciBinding, ChannelsAreUsedFromSeveralThreadsAtOnce) {
  vcisim_add_adapter("P", 2);
  ASSERT_EQ(ctl->VCIOpenDevice(4, 0, 0).value(), 1u);
  VCI_INIT_CONFIG cfg{};
  for (uint32_t c = 0; c < 2; ++c) {
    ASSERT_EQ(ctl->VciInitCAN(4, 0, c, &cfg).value(), 1u);
    ASSERT_EQ(ctl->VciStartCAN(4, 0, c).value(), 1u);
  }
  std::vector<std::thread> ts;
  for (uint32_t c = 0; c < 2; ++c) {
    // The channel number is captured by value, since the loop changes it while the threads run.
    // Each channel gets one sender and one receiver, four threads in all.
    ts.emplace_back([&, c] {
      const uint8_t data[8] = {static_cast<uint8_t>(c)};
      for (int k = 0; k < 500; ++k) {
        // The cast wraps the identifier after 255, which does no harm because only the number of
        // frames is checked.
        VCI_CAN_OBJ f = MakeSendFrame(static_cast<uint8_t>(k), data);
        ctl->VciTransmit(4, 0, c, &f, 1).value();
      }
    });
    ts.emplace_back([&, c] {
      VCI_CAN_OBJ buf[16];
      for (int k = 0; k < 500; ++k) ctl->VciReceive(4, 0, c, buf, 16, 0).value();
    });
  }
  // The threads use locals of this test by reference and the counts are final only when the
  // senders are done, so the join comes first.
  for (auto& t : ts) t.join();
  EXPECT_EQ(vcisim_transmitted_count(0, 0), 500u);
  EXPECT_EQ(vcisim_transmitted_count(0, 1), 500u);
}

TEST(VciBindingMissing, NoLibraryIsAnErrorFromTheFirstCall) {
  // Loading a missing library does not fail here. The binding is created, keeps the path, and
  // reports the path in the error of each call.
  auto ctl = InitVCI("/nonexistent/ControlCAN.dll");
  EXPECT_EQ(ctl->DLLPath(), "/nonexistent/ControlCAN.dll");
  VCI_BOARD_INFO info[kMaxBoards] = {};
  auto r = ctl->VciFindUsbDevice2(info);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.ErrorText().find("/nonexistent/ControlCAN.dll"), std::string::npos) << r.ErrorText();
  EXPECT_FALSE(ctl->VCIOpenDevice(4, 0, 0).ok());
}

TEST(VciBindingMissing, MissingEntryPointIsAnErrorFromItsCall) {
  auto ctl = InitVCI("libm.so.6");  // loads, but exports no adapter functions
  auto r = ctl->VciStartCAN(4, 0, 0);
  ASSERT_FALSE(r.ok());
  // The error names the entry point that was not found, which tells this case apart from a library
  // that did not load.
  EXPECT_NE(r.ErrorText().find("VCI_StartCAN"), std::string::npos) << r.ErrorText();
}

TEST(VciBindingMissing, ProcessWideBinding) {
  // This holds only while nothing in the process has called SetCtl. The binding set on the next
  // line is not taken back, so a later test would find it.
  EXPECT_EQ(Ctl(), nullptr);
  SetCtl(InitVCI(VCISIM_PATH));
  ASSERT_NE(Ctl(), nullptr);
  EXPECT_EQ(Ctl()->DLLPath(), VCISIM_PATH);
  EXPECT_EQ(testkit::VcisimPath(), VCISIM_PATH);
}
