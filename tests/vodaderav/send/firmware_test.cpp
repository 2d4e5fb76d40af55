// Firmware transfers: block layouts, lengths, CRC, direct writes with their pauses, the
// progress callbacks, the short upgrade commands and the refusals.
#include <gtest/gtest.h>

#include <numeric>

#include "qellib/tools/pool/pool.h"
#include "tests/vodaderav/send/send_testkit.h"
#include "vodaderav/data/local/config.h"

namespace vdr::send {
namespace {

using Strings = std::vector<std::string>;

// Bitwise CRC-16/MODBUS, written independently of the table-driven one under test.
uint16_t Crc(const Bytes& b) {
  uint16_t crc = 0xFFFF;
  for (uint8_t x : b) {
    crc ^= x;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

Bytes Image(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

Bytes Join(const Frames& frames) {
  Bytes b;
  for (const auto& f : frames) b.insert(b.end(), f.begin(), f.end());
  return b;
}

class Firmware : public testing::Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    Standard();  // terminal 5 on adapter 4, device 0, channel 1
  }
  // The upgrade's sender: the channel by device and channel index, the terminal's address.
  UsbCanSend Upgrade() { return InitUsnSend(5, 0, 1); }

  struct Progress {
    std::mutex mu;
    std::vector<std::array<int64_t, 3>> calls;
  };
  FirmwareProgressCall Recorder(std::shared_ptr<Progress> p) {
    return [p](int64_t i, int64_t n, int64_t k) {
      std::lock_guard lock(p->mu);
      p->calls.push_back({i, n, k});
    };
  }
  std::vector<std::array<int64_t, 3>> Calls(const std::shared_ptr<Progress>& p) {
    pool::General().WaitIdle();
    std::lock_guard lock(p->mu);
    auto c = p->calls;
    std::sort(c.begin(), c.end());
    return c;
  }
};

TEST(FirmwareBlocks, CountsAndLimits) {
  EXPECT_EQ(FirmwareBlockCount(0), 0u);
  EXPECT_EQ(FirmwareBlockCount(1), 1u);
  EXPECT_EQ(FirmwareBlockCount(1024), 1u);
  EXPECT_EQ(FirmwareBlockCount(1025), 2u);
  EXPECT_EQ(FirmwareBlockCount(3072), 3u);
  EXPECT_EQ(FirmwareMaxBlocks(kFirmwareModule), 256u);
  EXPECT_EQ(FirmwareMaxBlocks(kFirmwareMain), 65535u);
  EXPECT_EQ(FirmwareMaxBlocks(kFirmwareNewConfig), 65536u);
}

TEST(FirmwareBlocks, FullBlockLayouts) {
  const Bytes image = Image(2048);
  struct Case {
    int64_t kind;
    uint8_t param;
    std::size_t frames;
    std::string first;   // first frame
    std::string second;  // second frame
    std::size_t data_from;
    std::size_t total;
  } cases[] = {
      {kFirmwareMain, 0, 129, "1A 04 03 03 0A 11 18 1F", "", 3, 1027},
      {kFirmwareModule, 0x28, 129, "1C 04 08 28 08 00 01 00", "03 0A 11 18 1F 26 2D 34", 8, 1032},
      {kFirmwareConfig, 0x02, 130, "1D 04 0A 02 00 00 08 00", "00 01 03 0A 11 18 1F 26", 10, 1034},
      {kFirmwareModuleByAddr, 0x09, 130, "1E 04 0B 09 FC 00 00 08", "00 00 01 03 0A 11 18 1F", 11, 1035},
      {kFirmwareNewModule, 0x04, 130, "18 AA 55 BB 04 10 04 FC", "00 00 08 00 00 01 03 0A", 14, 1040},
      {kFirmwareNewConfig, 0x01, 130, "18 DD 66 CC 04 10 01 FC", "00 00 08 00 00 01 03 0A", 14, 1040},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const Frames f = BuildFirmwareBlock(c.kind, image, 1, c.param);  // the second block
    ASSERT_EQ(f.size(), c.frames);
    EXPECT_EQ(testing::Hex(f[0]), c.first);
    if (!c.second.empty()) {
      EXPECT_EQ(testing::Hex(f[1]), c.second);
    }
    const Bytes all = Join(f);
    // The block's data right after the header, byte for byte.
    EXPECT_TRUE(std::equal(image.begin() + 1024, image.end(), all.begin() + static_cast<long>(c.data_from)));
    // Zero fill after the written bytes.
    EXPECT_TRUE(std::all_of(all.begin() + static_cast<long>(c.total), all.end(), [](uint8_t b) { return b == 0; }));
    if (c.total == 1040) {
      const uint16_t crc = Crc(Bytes(all.begin(), all.begin() + 1038));
      EXPECT_EQ(all[1038], crc >> 8);
      EXPECT_EQ(all[1039], crc & 0xFF);
      EXPECT_EQ(c.frames * 8, 1040u);  // the CRC fills the last two bytes of the last frame
    }
  }
  // The main firmware's last frame holds three data bytes and five zeros.
  const Frames main = BuildFirmwareBlock(kFirmwareMain, image, 0, 0);
  EXPECT_EQ(testing::Hex(main.back()), "EE F5 FC 00 00 00 00 00");
}

TEST(FirmwareBlocks, ShortLastBlockAndFieldWidths) {
  // 1025 bytes: the second 0x1A block holds one data byte, length 4, one frame.
  const Bytes b1025 = Image(1025);
  EXPECT_EQ(testing::Hex(BuildFirmwareBlock(kFirmwareMain, b1025, 1, 0)), "1A 00 04 03 00 00 00 00");
  // 0x1C with 1500 bytes: 05 DC in b4-b5 and the block index in b6 of every block.
  const Bytes b1500 = Image(1500);
  EXPECT_EQ(testing::Hex(BuildFirmwareBlock(kFirmwareModule, b1500, 0, 7)[0]), "1C 04 08 07 05 DC 00 00");
  EXPECT_EQ(testing::Hex(BuildFirmwareBlock(kFirmwareModule, b1500, 1, 7)[0]), "1C 01 E4 07 05 DC 01 00");
  // 0x1C keeps the low 16 bits of the image length and numbers block 255 as FF.
  const Bytes big = Image(256 * 1024);
  EXPECT_EQ(testing::Hex(BuildFirmwareBlock(kFirmwareModule, big, 255, 1)[0]), "1C 04 08 01 00 00 FF 00");
  // 0x18 with a one-byte last block: 14 header + 1 + 2 CRC = 17 bytes.
  const Frames tail = BuildFirmwareBlock(kFirmwareNewModule, b1025, 1, 2);
  ASSERT_EQ(tail.size(), 3u);
  const Bytes all = Join(tail);
  EXPECT_EQ(testing::Hex(tail[0]), "18 AA 55 BB 00 11 02 03");
  EXPECT_EQ(testing::Hex(tail[1]), "00 00 04 01 00 01 03 " + testing::Hex(tail[1]).substr(21));
  const uint16_t crc = Crc(Bytes(all.begin(), all.begin() + 15));
  EXPECT_EQ(all[15], crc >> 8);
  EXPECT_EQ(all[16], crc & 0xFF);
}

TEST_F(Firmware, ThreeBlocksToOneTerminal) {
  const Bytes image = Image(2500);  // blocks of 1024, 1024 and 452 bytes
  auto progress = std::make_shared<Progress>();
  Upgrade().NewUpgradeType(image, 0, 3, 200, Recorder(progress));
  const auto events = EventList();

  // Every frame is a direct adapter write with identifier 5, followed by the frame pause;
  // each block is followed by the block pause.
  std::vector<Frames> blocks(1);
  std::size_t i = 0;
  for (; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e == "pause 200ms") {
      blocks.emplace_back();
      continue;
    }
    ASSERT_EQ(e.rfind("vci 4/0/1 id 5 flags 00 len 8: ", 0), 0u) << e;
    ASSERT_LT(i + 1, events.size());
    ASSERT_EQ(events[i + 1], "pause 5ms");
    TransmitData f{};
    for (std::size_t k = 0; k < 8; ++k) f[k] = static_cast<uint8_t>(std::stoi(e.substr(e.size() - 23 + k * 3, 2), nullptr, 16));
    blocks.back().push_back(f);
    ++i;
  }
  blocks.pop_back();  // after the last block pause
  ASSERT_EQ(blocks.size(), 3u);
  const std::size_t expect_frames[] = {130, 130, 59};
  const std::size_t expect_len[] = {1040, 1040, 468};
  for (std::size_t b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(blocks[b].size(), expect_frames[b]);
    const Bytes all = Join(blocks[b]);
    const std::size_t len = expect_len[b];
    EXPECT_EQ((all[4] << 8) | all[5], static_cast<int>(len));
    EXPECT_EQ(testing::Hex(blocks[b][0]).substr(0, 11), "18 AA 55 BB");
    EXPECT_EQ(all[6], 3);               // module index
    EXPECT_EQ(all[7], image.back());    // the image's last byte
    EXPECT_EQ(Bytes(all.begin() + 8, all.begin() + 12), (Bytes{0x00, 0x00, 0x09, 0xC4}));  // 2500
    EXPECT_EQ((all[12] << 8) | all[13], static_cast<int>(b));
    const uint16_t crc = Crc(Bytes(all.begin(), all.begin() + static_cast<long>(len - 2)));
    EXPECT_EQ(all[len - 2], crc >> 8);
    EXPECT_EQ(all[len - 1], crc & 0xFF);
  }
  EXPECT_EQ(Calls(progress), (std::vector<std::array<int64_t, 3>>{{0, 3, 4}, {1, 3, 4}, {2, 3, 4}}));
  EXPECT_TRUE(Sent().empty());  // nothing went through the queue
}

// With the real settings lookup: the frame format, frame type and pause of the local
// "usbcan-config" record, read for every frame, so a change saved during a transfer
// reaches its next frame.
TEST_F(Firmware, FramesTakeTheLocalAdapterSettingsAtEveryFrame) {
  SetSettingsSource(nullptr);
  local::ConfigData cfg = *local::Config();
  cfg.UsbCan.FrameType = 1;
  cfg.UsbCan.FrameFormat = 1;
  cfg.UsbCan.FrameDelay = 20;
  local::PublishConfig(cfg);
  // The second write saves standard data frames with a 7 ms pause.
  class Changing : public Adapter {
   public:
    using Adapter::Adapter;
    uint32_t VciTransmit(uint32_t dt, uint32_t di, uint32_t ci, vci::VCI_CAN_OBJ* f, uint32_t count) override {
      const uint32_t r = Adapter::VciTransmit(dt, di, ci, f, count);
      if (++writes == 2) {
        local::ConfigData c = *local::Config();
        c.UsbCan.FrameType = 0;
        c.UsbCan.FrameFormat = 0;
        c.UsbCan.FrameDelay = 7;
        local::PublishConfig(c);
      }
      return r;
    }
    int writes = 0;
  };
  SetAdapterWriter(std::make_shared<Changing>(events_));
  Upgrade().SendSendFirmwareData(Image(20), 0, nullptr);
  local::ResetConfig();
  const std::string w = "vci 4/0/1 id 5 flags ";
  EXPECT_EQ(EventList(), (Strings{w + "11 len 8: 1A 00 17 03 0A 11 18 1F", "pause 20ms",
                                  w + "11 len 8: 26 2D 34 3B 42 49 50 57", "pause 7ms",
                                  w + "00 len 8: 5E 65 6C 73 7A 81 88 00", "pause 7ms", "pause 0ms"}));
}

TEST_F(Firmware, KindsReportedToTheCallback) {
  auto progress = std::make_shared<Progress>();
  const Bytes image = Image(10);
  auto s = Upgrade();
  s.SendSendFirmwareData(image, 0, Recorder(progress));
  s.SendModuleFirmware(image, 1, 0, Recorder(progress));
  s.SendConfigUpdate(image, 1, 0, Recorder(progress));
  s.SendModuleFirmwareV2(image, 1, 0, Recorder(progress));
  s.NewUpgradeType(image, 0, 1, 0, Recorder(progress));
  s.NewUpgradeType(image, 1, 1, 0, Recorder(progress));
  EXPECT_EQ(Calls(progress),
            (std::vector<std::array<int64_t, 3>>{{0, 1, 0}, {0, 1, 1}, {0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {0, 1, 5}}));
}

TEST_F(Firmware, ShortCommandsAreWrittenDirectly) {
  testkit::LogCapture log;
  auto s = Upgrade();
  s.SendBeginDistributes(300);
  s.SendEndDistributes();
  s.EnableNewUpgradeType(true);
  s.EnableNewUpgradeType(false);
  s.SendBeginUpdateModuleFirmware(0x28);
  s.SendStartModuleUpgrade(2);
  const std::string w = "vci 4/0/1 id 5 flags 00 len 8: ";
  EXPECT_EQ(EventList(), (Strings{w + "55 05 00 01 2C 00 00 00", "pause 5ms", w + "55 03 01 00 00 00 00 00", "pause 5ms",
                                  w + "18 55 AA CC 08 01 28 28", "pause 5ms", w + "18 55 AA CC 08 00 E8 E9", "pause 5ms",
                                  w + "8C 08 28 00 00 FD FE FF", "pause 5ms", w + "8B 08 02 00 00 00 00 00",
                                  "pause 5ms"}));
  EXPECT_EQ(log.Messages(), (Strings{"设备:5 进入新升级模式 [1855AACC08012828]", "设备:5 退出新升级模式 [1855AACC0800E8E9]",
                                     "设备:5 模块:2开始启动升级 [[8B 08 02 00 00 00 00 00]]"}));
}

TEST_F(Firmware, GatewayFramesCarryTheTerminalAddressNotZero) {
  AddChannel(2, 17, 3, 0);
  AddTerminal(9, 2);
  auto s = InitUsnSend(9, 3, 0);
  s.SendSendFirmwareData(Image(4), 0, nullptr);
  EXPECT_EQ(EventList(), (Strings{"gw 3 id 9: 1A 00 07 03 0A 11 18 00", "pause 5ms", "pause 0ms"}));
}

TEST_F(Firmware, RefusedTransfersSendNothingAndCallNothing) {
  auto progress = std::make_shared<Progress>();
  testkit::LogCapture log;
  auto s = Upgrade();
  s.SendModuleFirmwareV2({}, 1, 0, Recorder(progress));
  s.NewUpgradeType({}, 0, 1, 0, Recorder(progress));
  s.SendSendFirmwareData({}, 0, Recorder(progress));  // no block, no message
  s.SendModuleFirmware(Image(256 * 1024 + 1), 1, 0, Recorder(progress));
  InitUsnSend(5, 7, 7).SendSendFirmwareData(Image(10), 0, Recorder(progress));  // no such channel
  EXPECT_TRUE(EventList().empty());
  EXPECT_TRUE(Calls(progress).empty());
  EXPECT_EQ(log.Messages(), (Strings{"设备:5 升级文件为空，不发送", "设备:5 升级文件为空，不发送",
                                     "设备:5 升级文件共257块，超过块序号可表示的256块，不发送",
                                     "CAN :7  通道：7 找不到CAN信息，请检查can列表配置是否正确！"}));
}

TEST_F(Firmware, ExactBlockMultipleHasNoEmptyBlock) {
  auto progress = std::make_shared<Progress>();
  Upgrade().SendConfigUpdate(Image(2048), 1, 0, Recorder(progress));
  EXPECT_EQ(Calls(progress), (std::vector<std::array<int64_t, 3>>{{0, 2, 2}, {1, 2, 2}}));
  std::size_t writes = 0;
  for (const auto& e : EventList()) writes += e.rfind("vci", 0) == 0;
  EXPECT_EQ(writes, 260u);
}

}  // namespace
}  // namespace vdr::send
