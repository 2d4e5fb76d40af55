// Firmware upgrades over the send bench with a recording local-topic publisher: the frames
// and pauses of each format, the progress and operator messages, the upgrade mode on every
// way out, the refusals, and what waits for or is dropped during a transfer.
#include "vodaderav/work/device/smart_firmware.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "qellib/tools/pool/pool.h"
#include "tests/support/fakes/clocks.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "tools/gatewaysim/gatewaysim.h"
#include "vodaderav/can/decode.h"
#include "vodaderav/data/data_block.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/events/local_topic.h"
#include "vodaderav/work/rules/smart_gate.h"
#include "vodaderav/work/device/smart_presence.h"
#include "vodaderav/work/dispatch/smart_sink.h"

namespace vdr::work {
namespace {

using nlohmann::json;
using testing::Strings;

// Runs the firmware senders against a bench that logs adapter writes and clock pauses in one
// ordered list, so a test compares a whole transfer as strings. The fixture wraps the bench's
// clock and adapter to sample the receive mode at chosen moments and to hold a transfer inside one
// chosen pause. A test that needs a held transfer sets gate_ first, starts the transfer on its own
// thread, waits for WaitBlocked(), and calls Open() before joining. Published messages are
// collected apart from the wire log.
std::string Image(std::size_t n) {
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i * 7 + 3);
  return b;
}

class Upgrade : public testing::DeviceBench {
 protected:
  // The bench's clock, except that a pause of `gate_` blocks until Open() (or throws).
  void AfterPause(clock::Duration d) {
    if (d == std::chrono::seconds(10)) modeAtTenSeconds = recModel().load();
    // gate_ starts at Duration::max(), which no real pause equals, so a test that leaves it alone
    // is not held.
    if (d != gate_) return;
    std::unique_lock lock(mu_);
    blocked_ = true;
    cv_.notify_all();
    // open_ stays set, so after Open() a pause of the same length passes straight through.
    cv_.wait(lock, [this] { return open_; });
    if (fault_) throw std::runtime_error("adapter gone");
  }

  // Records the mode whenever a frame of the new format's enable command is written.
  class ModeAdapter : public send::AdapterWriter {
   public:
    ModeAdapter(std::shared_ptr<send::AdapterWriter> inner, Upgrade* t) : inner_(std::move(inner)), t_(t) {}
    uint32_t VciTransmit(uint32_t dt, uint32_t di, uint32_t ci, vci::VCI_CAN_OBJ* f, uint32_t n) override {
      // Looks only at the first frame of a write. The disable frame starts with 18 55 too, so one
      // complete transfer adds two entries, while block headers start with 18 AA and add none.
      if (f->Data[0] == 0x18 && f->Data[1] == 0x55) t_->modeAtEnable.push_back(recModel().load());
      return inner_->VciTransmit(dt, di, ci, f, n);
    }

   private:
    std::shared_ptr<send::AdapterWriter> inner_;
    Upgrade* t_;
  };

  void SetUp() override {
    DeviceBench::SetUp();
    ResetGateForTest();
    Standard();  // terminal 5 on adapter 4, device 0, channel 1
    clock::SetSource(
        std::make_shared<testkit::PauseHookClock>(clock_, nullptr, [this](clock::Duration d) { AfterPause(d); }));
    send::SetAdapterWriter(std::make_shared<ModeAdapter>(adapter_, this));
    events::SetLocalPublisher([this](const std::string& topic, const std::string& payload) {
      std::lock_guard lock(pubMu_);
      published_.push_back({topic, payload});
    });
  }
  void TearDown() override {
    Open();
    pool::General().WaitIdle();
    // The publisher captures this fixture, so it is removed once the pool is idle and no queued
    // report can still call it.
    events::SetLocalPublisher(nullptr);
    events::SetSink(nullptr);
    ResetGateForTest();
    DeviceBench::TearDown();
  }

  void Open(bool fault = false) {
    std::lock_guard lock(mu_);
    // Both flags change under one lock, so a waiter that sees open_ also sees the matching fault_.
    open_ = true;
    fault_ = fault;
    cv_.notify_all();
  }
  bool WaitBlocked() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return blocked_; });
  }

  // What went to the adapter and every pause but the frame pause, in order.
  Strings Wire() {
    Strings out;
    for (const auto& e : EventList()) {
      if (e == "pause 5ms") continue;
      if (e.rfind("vci ", 0) == 0) out.push_back(e.substr(e.find(": ") + 2));
      else out.push_back(e);
    }
    return out;
  }
  int Count(const Strings& s, const std::string& what) { return static_cast<int>(std::count(s.begin(), s.end(), what)); }

  // Progress reports {index, curPos, totalSize}, sorted; operator texts, sorted.
  std::vector<std::array<int64_t, 3>> Progress() {
    pool::General().WaitIdle();
    std::lock_guard lock(pubMu_);
    std::vector<std::array<int64_t, 3>> out;
    for (const auto& [topic, payload] : published_) {
      EXPECT_EQ(topic, "usbcan/service/msg");
      const auto j = json::parse(payload);
      // Type 1 is a progress report, whose content is itself JSON packed in a string and needs a
      // second parse; type 0 carries plain operator text.
      if (j["type"] != 1) continue;
      const auto c = json::parse(j["content"].get<std::string>());
      out.push_back({c["index"].get<int64_t>(), c["curPos"].get<int64_t>(), c["totalSize"].get<int64_t>()});
    }
    // Reports may be delivered out of order by the pool, so callers compare which reports came,
    // duplicates included, and not their sequence.
    std::sort(out.begin(), out.end());
    return out;
  }
  Strings OperatorTexts() {
    pool::General().WaitIdle();
    std::lock_guard lock(pubMu_);
    Strings out;
    for (const auto& [topic, payload] : published_) {
      const auto j = json::parse(payload);
      if (j["type"] == 0) out.push_back(j["content"].get<std::string>());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  clock::Duration gate_ = clock::Duration::max();
  int32_t modeAtTenSeconds = -1;
  std::vector<int32_t> modeAtEnable;
  std::mutex mu_;
  std::condition_variable cv_;
  bool blocked_ = false, open_ = false, fault_ = false;
  std::mutex pubMu_;
  std::vector<std::pair<std::string, std::string>> published_;
};

TEST_F(Upgrade, MainFirmwareOf300KiB) {
  std::istringstream file(Image(300 * 1024));
  // After the file come address 5, a 2 s wait before the blocks and a 7 ms pause after each block.
  ASSERT_TRUE(SmartFirmwareUpgrade(file, 5, 2, 7, 0, 1).ok());
  const Strings w = Wire();
  ASSERT_GE(w.size(), 3u);
  // 0x012C is 300, the block count, high byte first.
  EXPECT_EQ(w[0], "55 05 00 01 2C 00 00 00");
  EXPECT_EQ(w[1], "pause 2000ms");
  EXPECT_EQ(w.back(), "55 03 01 00 00 00 00 00");
  EXPECT_EQ(Count(w, "pause 7ms"), 300);  // one after each block
  // A block of 1024 bytes fills 128 eight-byte frames and takes one frame more, then a pause. The
  // 3 covers the opening frame, the 2 s wait and the closing frame: 3 + 300 * 130 = 39003 entries.
  EXPECT_EQ(w.size(), 3u + 300u * (129u + 1u));
  // Position 0 is reported twice, once here and once as the loop's first value, which makes 302
  // reports.
  std::vector<std::array<int64_t, 3>> want = {{0, 0, 300}};
  for (int64_t i = 0; i <= 300; ++i) want.push_back({0, i, 300});
  EXPECT_EQ(Progress(), want);
  EXPECT_EQ(OperatorTexts(), (Strings{"固件数据包发送完成...设备将自动重启升级", "正在准备升级...等待2秒",
                                      "正在发送固件数据包...请不要随意操作"}));
  EXPECT_TRUE(logs.Contains("设备:5 接收到固件文件 文件大小:300 kb"));
  EXPECT_EQ(recModel().load(), kRecModelNormal);
}

TEST_F(Upgrade, NewFormatGivesTheModeBackBeforeTheDisableFrame) {
  // 1500 bytes need two blocks, the second partly filled; the reports and the log both count 2.
  std::istringstream file(Image(1500));
  ASSERT_TRUE(SendUpdateV3(file, 5, 3, 0, 0, 1, 0).ok());
  Strings w = Wire();
  // A block pause of 0 ms is still logged; removing these entries lets the indexes below count
  // from either end.
  w.erase(std::remove(w.begin(), w.end(), "pause 0ms"), w.end());
  ASSERT_GE(w.size(), 5u);
  EXPECT_EQ(w[0], "18 55 AA CC 08 01 28 28");
  EXPECT_EQ(w[1], "pause 50ms");
  EXPECT_EQ(w[2].substr(0, 8), "18 AA 55");  // the first block, module header
  EXPECT_EQ(w[w.size() - 2], "pause 10000ms");
  EXPECT_EQ(w.back(), "18 55 AA CC 08 00 E8 E9");
  EXPECT_EQ(modeAtTenSeconds, kRecModelUpgrade);
  // The first entry is the enable frame, the second the disable frame: the mode is still upgrade
  // during the ten-second pause but already normal when the last frame is written.
  EXPECT_EQ(modeAtEnable, (std::vector<int32_t>{kRecModelUpgrade, kRecModelNormal}));
  EXPECT_EQ(Progress(), (std::vector<std::array<int64_t, 3>>{{4, 0, 2}, {4, 0, 2}, {4, 1, 2}, {4, 2, 2}}));
  EXPECT_TRUE(logs.Contains("设备:5 接收到[模块索引:3]升级文件 文件大小:2 kb"));
  EXPECT_EQ(recModel().load(), kRecModelNormal);
}

TEST_F(Upgrade, LogTextsOfTheOtherFormats) {
  // One byte is rounded up to one block, hence 1 kb in each log text.
  std::istringstream a(Image(1)), b(Image(1)), c(Image(1)), d(Image(1));
  ASSERT_TRUE(SendUpdateModuleFirmware(a, 5, 3, 0, 0, 1).ok());
  ASSERT_TRUE(SendUpdateConfig(b, 5, 9, 0, 0, 1).ok());
  ASSERT_TRUE(SendUpdateModuleFirmwareV2(c, 5, 17, 0, 0, 1).ok());
  ASSERT_TRUE(SendUpdateV3(d, 5, 2, 0, 0, 1, 1).ok());
  EXPECT_TRUE(logs.Contains("设备:5 接收到[模块:智能中控]升级文件 文件大小:1 kb"));
  EXPECT_TRUE(logs.Contains("设备:5 接收[类型]配置文件 文件大小:1 kb"));  // unknown type: empty name
  EXPECT_TRUE(logs.Contains("设备:5 接收到[模块地址:17]升级文件 文件大小:1 kb"));
  EXPECT_TRUE(logs.Contains("设备:5 接收到[配置索引:2]升级文件 文件大小:1 kb"));
  const auto p = Progress();
  EXPECT_EQ(std::count_if(p.begin(), p.end(), [](const auto& r) { return r[0] == 5; }), 3);
  EXPECT_EQ(recModel().load(), kRecModelNormal);
}

TEST_F(Upgrade, MidTransferTheGateIsShutAndASecondTransferIsRefused) {
  InstallWorkSink();
  // Matches the 9 s wait passed below, so the transfer stops after its opening frame and before
  // its first block.
  gate_ = std::chrono::seconds(9);
  Status result;
  std::thread t([&] {
    std::istringstream file(Image(4096));
    result = SmartFirmwareUpgrade(file, 5, 9, 0, 0, 1);
  });
  ASSERT_TRUE(WaitBlocked());
  EXPECT_EQ(DetectionRec({}), (std::pair<std::string, bool>{"当前处于升级模式 通讯终止", true}));
  std::istringstream second(Image(10));
  const Status refused = SmartFirmwareUpgrade(second, 5, 0, 0, 0, 1);
  EXPECT_EQ(refused.ErrorText(), "当前处于升级模式 通讯终止");

  // A door card elsewhere, as the gateway delivers it, is dropped by the inbound decoding.
  const auto bytes = gatewaysim::DoorCardMessage("0012345678");
  can::ReceiveDataFrame f;
  // Not the address being upgraded: the gate also covers what other terminals send.
  f.Address = 6;
  f.Data.assign(bytes.begin(), bytes.end());
  f.Data.resize(16, 0);
  f.EffectiveCount = 12;
  f.TotalFrameCount = 2;
  can::receiveCmd(f);
  EXPECT_TRUE(logs.Contains("设备: 6  CAN通讯终止当前处于升级模式 通讯终止 "));

  Open();
  t.join();
  EXPECT_TRUE(result.ok()) << result.ErrorText();
  EXPECT_EQ(recModel().load(), kRecModelNormal);
  EXPECT_EQ(Count(Wire(), "55 05 00 00 04 00 00 00"), 1);  // the refused one sent nothing
}

TEST_F(Upgrade, AFaultMidTransferLeavesTheModeNormal) {
  gate_ = std::chrono::seconds(4);
  // Opening with the fault beforehand needs no second thread: the 4 s pause finds open_ already
  // set and throws at once.
  Open(true);
  std::istringstream file(Image(2048));
  EXPECT_THROW((void)SmartFirmwareUpgrade(file, 5, 4, 0, 0, 1), std::runtime_error);
  // Holds only if the mode is restored while the exception unwinds, not just on the normal return.
  EXPECT_EQ(recModel().load(), kRecModelNormal);
}

TEST_F(Upgrade, ImagesThatCannotBeSentAreRefusedBeforeTheMode) {
  struct Case {
    const char* name;
    std::function<Status()> run;
    std::string error;
  };
  // Each case has its own stream, since reading consumes it. 257 blocks is one more than a block
  // number of 0 to 255 can name; the main format has no such limit at 300 blocks, as an earlier
  // test shows.
  std::istringstream big(Image(257 * 1024)), empty(""), empty2(""), addr(Image(10));
  std::istringstream broken(Image(10));
  broken.setstate(std::ios::badbit);
  const std::vector<Case> cases = {
      {"257-block module image", [&] { return SendUpdateModuleFirmware(big, 5, 1, 0, 0, 1); },
       "设备:5 升级文件共257块，超过块序号可表示的256块，不发送"},
      {"empty main image", [&] { return SmartFirmwareUpgrade(empty, 5, 0, 0, 0, 1); }, "设备:5 升级文件为空，不发送"},
      {"empty new-format image", [&] { return SendUpdateV3(empty2, 5, 1, 0, 0, 1, 0); }, "设备:5 升级文件为空，不发送"},
      {"address outside 0-255", [&] { return SmartFirmwareUpgrade(addr, 300, 0, 0, 0, 1); }, "设备:300 地址无效，不升级"},
      {"unreadable file", [&] { return SmartFirmwareUpgrade(broken, 5, 0, 0, 0, 1); }, "设备:5 固件文件接收错误:读取文件失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run().ErrorText(), c.error);
    EXPECT_TRUE(logs.Contains(c.error));
    EXPECT_EQ(recModel().load(), kRecModelNormal);
  }
  EXPECT_TRUE(Wire().empty());
  EXPECT_TRUE(Progress().empty());
  EXPECT_TRUE(OperatorTexts().empty());
}

TEST_F(Upgrade, ReaderKeepsAtMostTheLimitButCountsEverything) {
  std::istringstream file(Image(5000));
  auto r = readerFirmware(file, 2048);
  ASSERT_TRUE(r.ok());
  // 5000 / 1024 is 4.88, rounded up to 5 blocks; size and block count describe the whole stream
  // although only 2048 bytes are held.
  EXPECT_EQ(r->Size, 5000u);
  EXPECT_EQ(r->Blocks, 5u);
  EXPECT_EQ(r->Bytes.size(), 2048u);
}

TEST_F(Upgrade, AVersionCheckDueMidTransferRunsAfterIt) {
  Terminal(5, "R1");
  Room("R1", "A8", 1, "空闲");
  data::RoomHashValue = data::createRoomCash();
  gate_ = std::chrono::seconds(9);
  std::thread transfer([&] {
    std::istringstream file(Image(1024));
    EXPECT_TRUE(SmartFirmwareUpgrade(file, 5, 9, 0, 0, 1).ok());
  });
  ASSERT_TRUE(WaitBlocked());
  std::atomic<bool> checked{false};
  std::thread check([&] {
    auto s = send::InitUsnSend(0);
    checkLocalVersion(s);
    checked = true;
  });
  // Real time, not the bench's clock: it lets the check thread run up against the held transfer.
  // Unlike a second transfer, which is refused at once, the version check waits its turn.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(checked.load());  // waits for the transfer
  EXPECT_FALSE(logs.Contains("发送房间列表到设备【0】"));
  Open();
  transfer.join();
  check.join();
  EXPECT_TRUE(logs.Contains("发送房间列表到设备【0】"));
  EXPECT_EQ(recModel().load(), kRecModelNormal);
}

}  // namespace
}  // namespace vdr::work
