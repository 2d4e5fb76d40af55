// Random and mutated terminal messages through the reassembly and every inbound decoder:
// nothing may crash, hang or read past the message, whatever the peer sends; each decoder
// answers what the bytes it holds say, and a message too short for its decoder is dropped
// with a log line before any handler hears of it.
#include <gtest/gtest.h>

#include <random>

#include "pkg/setup/setup.h"
#include "tests/robustness/robust.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/can/recording_sink.h"
#include "vodaderav/can/decode.h"
#include "vodaderav/can/frame.h"
#include "vodaderav/protocol/commands.h"

namespace vdr::can {
namespace {

using testing::RecordingSink;

class TerminalFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    events::SetSink(sink);
    setup::Config.ShowLog = true;  // the receive lines render every decoded value too
    SetLookups({[](uint8_t i) -> std::optional<service::Call> {
                  if (i % 2 == 1) return service::Call{i, "加水", "3", "请加水", "", "", "", 1};
                  return std::nullopt;
                },
                [](uint8_t k, uint8_t c, uint8_t d) { return gofmt::Sprintf("g%d:%d:%d", k, c, d); },
                [](uint8_t a, uint8_t i) { return std::make_pair(gofmt::Sprintf("r%d-%d", a, i), std::string("V")); }});
  }
  void TearDown() override {
    events::SetSink(nullptr);
    setup::Config.ShowLog = false;
  }
  std::shared_ptr<RecordingSink> sink;
  testkit::LogCapture log;
  std::mt19937 rng{robust::Seed(20240611)};

  uint8_t Byte() { return static_cast<uint8_t>(rng()); }
  // Every decoder path: the device messages, the business decoder and its direct entry,
  // each with what it must answer for this message.
  void Through(const ReceiveDataFrame& f) {
    sink = std::make_shared<RecordingSink>();  // what this message hands on, alone
    events::SetSink(sink);
    const size_t size = f.Data.size();
    const uint8_t code = size ? f.Data[0] : 0;
    // The device codes whose decoder needs a whole message: too short, it is dropped with a
    // log line and no handler hears of it; long enough, its handler does.
    size_t need = 0;
    if (size && code == protocol::cmd::kConfigData) need = size > 2 && f.Data[2] != 0 ? 131 : 130;
    if (code == protocol::cmd::kDoor) need = 12;
    if (code == protocol::cmd::kModuleState || code == protocol::cmd::kModuleState2) need = 13;
    if (code == protocol::cmd::kPowerConsumption) need = 24;
    if (code == protocol::cmd::kRoomLampConfigChanged) need = 26;
    {
      testkit::LogCapture dropped;
      const size_t before = sink->Events().size();
      receiveCmd(f);
      const size_t handed = sink->Events().size() - before;
      EXPECT_LE(handed, 2u);  // the first configuration report also gives its scene
      const std::string line = gofmt::Sprintf("设备: %d 命令: %X 消息长度%d字节 不足%d字节 已丢弃", f.Address,
                                              code, size, need);
      if (need > 0 && size < need) {
        EXPECT_EQ(dropped.Count(line), 1);
        EXPECT_EQ(handed, 0u);
      } else {
        EXPECT_FALSE(dropped.Contains("已丢弃"));
        // The power and lamp reports are only logged; the others have a handler.
        if (need > 0 && code != protocol::cmd::kPowerConsumption && code != protocol::cmd::kRoomLampConfigChanged) {
          EXPECT_GE(handed, 1u);
        }
      }
    }
    // A business command has no more elements than its message has bytes; with elements it
    // is handed on once, without it is logged as invalid and handed nowhere.
    const auto business = decodeBusiness(f);
    if (business) {
      EXPECT_LE(business->elements.size(), size);
    }
    {
      testkit::LogCapture invalid;
      const size_t before = sink->Events().size();
      otherCmd(f);
      const size_t handed = sink->Events().size() - before;
      if (size && (code == protocol::cmd::kHuman || code == protocol::cmd::kHuman2)) {
        EXPECT_EQ(handed, 1u);
      } else if (business && !business->elements.empty()) {
        EXPECT_EQ(handed, 1u);
      } else {
        EXPECT_EQ(handed, 0u);
        EXPECT_EQ(invalid.Count(business ? gofmt::Sprintf("无效的命令: %d  解析失败！", code)
                                         : gofmt::Sprintf("无效命令: %d ", code)),
                  1);
      }
    }
    EXPECT_EQ(transSmartFirstConfig(f).has_value(), size >= 130);
    EXPECT_EQ(transSmartSencondConfig(f).has_value(), size >= 131);
    const auto door = transCMDRecDoorCard(f);
    EXPECT_EQ(door.has_value(), size >= 12);
    if (door) {
      EXPECT_EQ(*door, std::string(f.Data.begin() + 2, f.Data.begin() + 12));
    }
    EXPECT_EQ(transRecSmartModeStateRead(f).has_value(), size >= 13);
    EXPECT_EQ(transRecSmartPowerConsumption(f).has_value(), size >= 24);
    EXPECT_EQ(transRecCMDRoomStatusErrorRestn(f).has_value(), size >= 26);
    if (f.Data.empty()) return;  // the first-frame decoders below expect the header frame
    const size_t body = size > 2 ? size - 2 : 0;  // the bytes after command and length
    (void)transCMDRecCall(f);
    // The card and serial texts are the lower-case hex of the bytes the message holds.
    const auto card = transCMDRecCard(f);
    EXPECT_EQ(card.size(), 2 * std::min<size_t>(5, body));
    EXPECT_EQ(card.find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto serial = transRecSerialNumber(f);
    EXPECT_EQ(serial.size(), 2 * body);
    EXPECT_EQ(serial.find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto [version, number] = transRecVersion(f);
    EXPECT_EQ(version.size(), 6u);
    EXPECT_GE(number, 0);
    EXPECT_LE(number, 9999);
    const auto temperature = transRecTemperature(f);
    EXPECT_FALSE(temperature.empty());
    EXPECT_EQ(temperature.find_first_not_of("0123456789."), std::string::npos);
    EXPECT_NE(recUpdateBaseData(f).find("更新数量:"), std::string::npos);
    (void)transRecCenterConsoleState(f);
    // A module upgrade report is one of its phases with one of its results, or nothing.
    const auto upgrade = recModuleUpgrade(f);
    if (!upgrade.empty()) {
      EXPECT_EQ(upgrade.back(), ']') << upgrade;
    }
    const auto [bell, mode] = transCMDRecRCCall(f);
    EXPECT_EQ(bell.size(), 2 * std::min<size_t>(3, body));
    EXPECT_EQ(bell.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(mode, size > 5 ? f.Data[5] : 0);
  }
  ReceiveDataFrame Message(uint8_t address, std::vector<uint8_t> data, int declared, int frames) {
    ReceiveDataFrame f;
    f.Address = address;
    f.Data = std::move(data);
    f.EffectiveCount = declared;
    f.TotalFrameCount = frames;
    f.DevIndex = 1;
    f.CanIndex = 1;
    return f;
  }
};

// Every command byte, every length from nothing to four frames, with a header that claims
// anything from 0 to the long-form maximum.
TEST_F(TerminalFrames, TruncatedAndOverLongMessagesForEveryCommand) {
  for (int cmd = 0; cmd < 256; ++cmd) {
    for (size_t len = 0; len <= 32; len += (len < 10 ? 1 : 7)) {
      std::vector<uint8_t> data(len);
      for (auto& b : data) b = Byte();
      if (!data.empty()) data[0] = static_cast<uint8_t>(cmd);
      const int claims[] = {0, 1, static_cast<int>(len), 255, 0xFFFF, -1};
      for (int claimed : claims) {
        if (len >= 3 && claimed >= 0) {
          if (cmd <= 0x20) {
            data[1] = static_cast<uint8_t>(claimed >> 8);
            data[2] = static_cast<uint8_t>(claimed);
          } else {
            data[1] = static_cast<uint8_t>(claimed);
          }
        }
        SCOPED_TRACE(gofmt::Sprintf("cmd %X len %d claims %d", cmd, len, claimed));
        Through(Message(static_cast<uint8_t>(rng()), data, claimed, static_cast<int>((len + 7) / 8)));
      }
    }
  }
}

// Whole messages as the reassembly builds them, with random bytes after a real command.
TEST_F(TerminalFrames, RandomWholeMessages) {
  for (int n = 0; n < robust::Cases(4000); ++n) {
    const int frames = 1 + static_cast<int>(rng() % 6);
    std::vector<uint8_t> data(static_cast<size_t>(frames) * 8);
    for (auto& b : data) b = Byte();
    if (rng() % 4 != 0) data[0] = static_cast<uint8_t>(0x10 + rng() % 0x90);
    uint8_t head[8];
    std::copy(data.begin(), data.begin() + 8, head);
    Through(Message(Byte(), data, DeclaredLength(head), frames));
  }
}

// Random frame streams from many addresses into the reassembly; every message it gives is
// whole (8 bytes per frame, as many frames as its header says) and goes through the decoders.
TEST_F(TerminalFrames, ReassemblyOfRandomFrameStreams) {
  Reassembler r(1, 1);
  auto now = clock::TimePoint{} + std::chrono::hours(1);
  int completed = 0;
  for (int n = 0; n < robust::Cases(20000); ++n) {
    vci::VCI_CAN_OBJ f{};
    f.ID = static_cast<uint8_t>(rng() % 8);
    f.RemoteFlag = rng() % 50 == 0 ? 1 : 0;
    f.ExternFlag = Byte() & 1;
    f.DataLen = static_cast<uint8_t>(rng() % 16);
    for (auto& b : f.Data) b = Byte();
    switch (rng() % 4) {  // mostly plausible headers, so that messages do complete
      case 0: f.Data[0] = static_cast<uint8_t>(rng() % 0x21), f.Data[1] = 0, f.Data[2] = Byte(); break;
      case 1: f.Data[0] = static_cast<uint8_t>(0x21 + rng() % 0xDF), f.Data[1] = static_cast<uint8_t>(rng() % 40); break;
      default: break;
    }
    if (rng() % 500 == 0) {
      now += std::chrono::milliseconds(1001 + rng() % 2000);
      r.Sweep(now);
    }
    ASSERT_LE(r.Pending(), 8);
    if (auto done = r.Feed(f, now)) {
      ++completed;
      ASSERT_EQ(done->Data.size(), static_cast<size_t>(done->TotalFrameCount) * 8);
      ASSERT_EQ(done->TotalFrameCount, FrameCount(done->EffectiveCount));
      ASSERT_LE(done->TotalFrameCount, kMaxMessageFrames);
      Through(*done);
    }
  }
  EXPECT_GT(completed, 1000);
}

// Single-byte mutations of every message the decoders know.
TEST_F(TerminalFrames, MutatedKnownMessages) {
  const std::vector<std::vector<uint8_t>> seeds = {
      {0x40, 3, 1},
      {0x43, 7, 0, 0x12, 0x34, 0xAB, 0xCD},
      {0x4B, 16, 0xAB, 1, 0, 0, 0, 0, 2, 3, 0, 0, 0, 0, 0, 0},
      {0x4C, 8, 'V', '2', '.', '0', '5', '1'},
      {0x4D, 4, 1, 4},
      {0x60, 4, 1, 9},
      {0x7C, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
      {0x8D, 6, 0x0A, 0xBC, 0xDE, 1},
      {0x8E, 4, 3, 0xF2},
      {0x94, 12, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'},
      {0x10, 0, 12, 3, 1, 2, 3, 4, 5, 6, 7, 8},
      {0x13, 0, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
      {0x14, 0, 6, 1, 2, 3},
      {0x6C, 6, 0x12, 0x34, 0xFF, 0xFF},
      {0x97, 4, 0, 1},
  };
  for (int n = 0; n < robust::Cases(6000); ++n) {
    auto data = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 3) {
        case 0: data[rng() % data.size()] = Byte(); break;
        case 1: if (data.size() > 1) data.resize(rng() % data.size() + 1); break;
        default: data.push_back(Byte()); break;
      }
    }
    const int frames = static_cast<int>((data.size() + 7) / 8);
    data.resize(static_cast<size_t>(frames) * 8, 0);
    uint8_t head[8];
    std::copy(data.begin(), data.begin() + 8, head);
    Through(Message(Byte(), data, DeclaredLength(head), frames));
  }
}

}  // namespace
}  // namespace vdr::can
