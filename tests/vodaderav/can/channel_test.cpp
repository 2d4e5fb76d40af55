// Adapter set-up and the channel loops over the simulated adapter library.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "pkg/setup/setup.h"
#include "qellib/tools/pool/pool.h"
#include "tests/support/testsupport.h"
#include "tests/vodaderav/can/recording_sink.h"
#include "tools/vcisim/vcisim.h"
#include "vci/controlcan.h"
#include "vodaderav/can/can.h"
#include "vodaderav/can/conn.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/send/transmit.h"

namespace vdr::can {
namespace {

using testing::Calls;
using testing::RecordingSink;

vci::VCI_CAN_OBJ ChannelFrame(uint8_t id, std::initializer_list<uint8_t> bytes) {
  vci::VCI_CAN_OBJ f{};
  f.ID = id;
  f.DataLen = 8;
  size_t i = 0;
  for (uint8_t b : bytes) f.Data[i++] = b;
  return f;
}

service::CanInfo Channel(int64_t id, uint32_t devIndex, uint32_t canIndex, std::string address = "") {
  service::CanInfo c;
  c.AutoID = id;
  c.CanAddress = std::move(address);
  c.DevType = 4;
  c.DevIndex = devIndex;
  c.CanIndex = canIndex;
  return c;
}

// A receive hook for the rest of a test. Declared after the locals the hook uses, it takes
// the hook away before they go (waiting for a call in progress), also when an assertion
// ends the test early: the receive loop goes on running until TearDown closes the channels.
class ReceiveHookScope {
 public:
  explicit ReceiveHookScope(ReceiveHook hook) { SetReceiveHook(std::move(hook)); }
  ~ReceiveHookScope() { SetReceiveHook(nullptr); }
  ReceiveHookScope(const ReceiveHookScope&) = delete;
  ReceiveHookScope& operator=(const ReceiveHookScope&) = delete;
};

// What the adapter was given to send, with the clock's steady time of each frame and the
// thread that sent it (the channel's transmitter). The hook runs on that thread, inside
// the send and before the frame's pause; onFrame runs there first.
struct SentFrames {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<clock::SteadyPoint, vci::VCI_CAN_OBJ>> frames;
  std::thread::id sender;
  std::function<void()> onFrame;
  static void Hook(uint32_t, uint32_t, const vci::VCI_CAN_OBJ* f, void* user) {
    auto* self = static_cast<SentFrames*>(user);
    if (self->onFrame) self->onFrame();
    {
      std::lock_guard lk(self->mu);
      self->frames.emplace_back(clock::SteadyNow(), *f);
      self->sender = std::this_thread::get_id();
    }
    self->cv.notify_all();
  }
  size_t Count() {
    std::lock_guard lk(mu);
    return frames.size();
  }
  std::thread::id Sender() {
    std::lock_guard lk(mu);
    return sender;
  }
  bool WaitCount(size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(10), [&] { return frames.size() >= n; });
  }
};

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_symlink(VCISIM_PATH, dir.Path() / "ControlCAN.so");
    vcisim_reset();
    data::CanMap.Clear();
    data::CanSmartMap.Clear();
    setup::Config.EnableSendQueue = true;
    setup::Config.ShowLog = false;
    sink = std::make_shared<RecordingSink>();
    events::SetSink(sink);
  }
  // The channels stop before the process ends, not while its statics go.
  void TearDown() override {
    SetReceiveHook(nullptr);
    if (Manager()) Close();
    vcisim_set_transmit_hook(nullptr, nullptr);
  }
  // Records what the adapter is given to send from now on.
  void RecordSent() { vcisim_set_transmit_hook(&SentFrames::Hook, &sent); }
  void Settings(const std::function<void(local::UsbCanConfig&)>& change) {
    local::ConfigData c = *local::Config();
    change(c.UsbCan);
    local::PublishConfig(c);
  }
  void Start() {
    ASSERT_TRUE(InitVci(false).ok());
    InitCan();
  }
  void Inject(uint32_t dev, uint32_t can, std::vector<vci::VCI_CAN_OBJ> frames) {
    ASSERT_EQ(vcisim_inject(dev, can, frames.data(), uint32_t(frames.size())), frames.size());
  }
  bool Running(const std::string& key) {
    for (const auto& c : Manager()->Conns())
      if (c->Key() == key) return true;
    return false;
  }

  // A channel's queues are in the tables once its transmitter has started.
  bool TransmitterStarted(const std::string& key) { return log.WaitFor("消息发送线程【doTransmit:" + key + "】已启动"); }

  testkit::TempWorkDir dir;
  testkit::LogCapture log;
  std::shared_ptr<RecordingSink> sink;
  SentFrames sent;
};

TEST_F(ChannelTest, InitVciErrors) {
  std::filesystem::remove(dir.Path() / "ControlCAN.so");
  auto st = InitVci(false);
  EXPECT_EQ(st.ErrorText(), "dll文件 ./ControlCAN.so 不存在 ");
  EXPECT_EQ(LibraryPath(true), "/ControlCAN.so");
  std::filesystem::create_symlink(VCISIM_PATH, dir.Path() / "ControlCAN.so");
  EXPECT_EQ(InitVci(false).ErrorText(), "未发现Can 设备！ 检查驱动是否安装成功");
  EXPECT_TRUE(log.Contains("vc2008 x86环境已经安装成功"));
  vcisim_add_adapter("31F00012345", 2);
  EXPECT_TRUE(InitVci(false).ok());
  EXPECT_TRUE(log.Contains("发现设备0   序列号:31F00012345   通道数:2"));
  EXPECT_EQ(Can()->Cans().size(), 1u);
}

TEST_F(ChannelTest, TwoChannelsOfOneAdapterRunAfterTheirPauses) {
  testkit::FakeClockScope fake;
  fake->SetRealPause(std::chrono::milliseconds(1));
  vcisim_add_adapter("S1", 2);
  data::CanMap.Store(1, Channel(1, 0, 0));
  data::CanMap.Store(2, Channel(2, 0, 1));
  Start();
  EXPECT_TRUE(Running("400"));
  EXPECT_TRUE(Running("401"));
  int hundreds = 0;
  for (auto p : fake->Pauses()) hundreds += p == std::chrono::milliseconds(100);
  EXPECT_EQ(hundreds, 2);
  EXPECT_EQ(vcisim_channel_state(0, 1), uint32_t{VCISIM_OPEN | VCISIM_INITIALISED | VCISIM_STARTED});
  EXPECT_TRUE(data::CanMap.Load(2)->IsConn);
  auto list = Can()->GetCanInfo();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(jsonx::Encode(list[0]).dump(),
            R"({"type":"USB_CAN2","index":0,"serialNum":"S1","isOpen":true,"num1State":true,"num2State":true})");
}

TEST_F(ChannelTest, MatchingErrors) {
  vcisim_add_adapter("S1", 2);
  data::CanMap.Store(1, Channel(1, 0, 0));
  data::CanMap.Store(2, Channel(2, 0, 1));
  data::CanMap.Store(3, Channel(3, 0, 1));
  CanInfo adapter{4, 0, 2, "S1", false};
  EXPECT_EQ(matchCan(adapter, false).ErrorText(), "CAN信息设置错误！请检查，每个CAN信息最多两个通道 ");
  data::CanMap.Delete(3);
  data::CanMap.Store(2, Channel(2, 0, 0));
  EXPECT_EQ(matchCan(adapter, false).ErrorText(), "CAN通道信息设置错误！请检查  通道只能 0,1 而且每个CAN不能重复");
  data::CanMap.Delete(2);
  data::CanMap.Store(1, Channel(1, 0, 2));
  EXPECT_EQ(matchCan(adapter, false).ErrorText(), "CAN通道信息设置错误！请检查  通道只能 0,1 而且每个CAN不能重复");
  EXPECT_EQ(matchCan(adapter, true).ErrorText(), "未匹配到CAN信息 本电脑存在多个CAN 设置CAN列表请填入序列号：S1");
  data::CanMap.Clear();
  Start();
  EXPECT_TRUE(log.Contains("未匹配到CAN信息 请检查CAN列表设置！"));
  EXPECT_EQ(vcisim_channel_state(0, 0), 0u);  // not opened
}

TEST_F(ChannelTest, SerialNumbersPickTheAdapterWhenSeveralArePlugged) {
  vcisim_add_adapter("AAA", 2);
  vcisim_add_adapter("BBB", 2);
  data::CanMap.Store(1, Channel(1, 0, 0, "BBB"));
  data::CanMap.Store(2, Channel(2, 0, 0, "AAA"));
  Start();
  EXPECT_TRUE(Running("400"));
  EXPECT_TRUE(Running("410"));
  EXPECT_EQ(data::CanMap.Load(1)->DevIndex, 1u);
  EXPECT_EQ(data::CanMap.Load(2)->DevIndex, 0u);
}

TEST_F(ChannelTest, OpenFailureNamesTheAdapterFromOne) {
  vcisim_add_adapter("S1", 1);
  vcisim_fail_next_opens(0, 1);
  data::CanMap.Store(1, Channel(1, 0, 0));
  Start();
  EXPECT_TRUE(log.Contains("连接USB-CAN设备1 发生错误！ 请检查USBCAN 连接"));
  EXPECT_FALSE(Running("400"));
}

struct BaudCase {
  int64_t kbps;
  uint8_t t0, t1;
  bool error = false;
};

TEST_F(ChannelTest, InitialisationRecordFromTheSettings) {
  const BaudCase cases[] = {{10, 0x9F, 0xFF}, {20, 0x18, 0x1C}, {40, 0x87, 0xFF}, {50, 0x09, 0x1C},
                            {80, 0x83, 0xFF}, {100, 0x04, 0x1C}, {125, 0x03, 0x1C}, {200, 0x81, 0xFA},
                            {250, 0x01, 0x1C}, {400, 0x80, 0xFA}, {500, 0x00, 0x1C}, {666, 0x80, 0xB6},
                            {800, 0x00, 0x16}, {1000, 0x00, 0x14}, {300, 0x09, 0x1C, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kbps);
    Settings([&](local::UsbCanConfig& u) { u.Baudrate = c.kbps; });
    int before = log.Count("CAN通讯波特率设置错误");
    auto cfg = initCanConfig();
    EXPECT_EQ(cfg.Timing0, c.t0);
    EXPECT_EQ(cfg.Timing1, c.t1);
    EXPECT_EQ(log.Count("CAN通讯波特率设置错误") - before, c.error ? 1 : 0);
  }
  EXPECT_TRUE(log.Contains("CAN通讯波特率设置错误：300  将自动应用默认配置 50 kbs"));
  Settings([](local::UsbCanConfig& u) {
    u.AccCode = "0x12";
    u.AccMask = "1FFFFFFFF";
    u.Filter = 7;
    u.Mode = 1;
  });
  auto cfg = initCanConfig();
  EXPECT_EQ(cfg.AccCode, 0u);
  EXPECT_EQ(cfg.AccMask, 0xFFFFFFFFu);
  EXPECT_EQ(cfg.Filter, 7);
  EXPECT_EQ(cfg.Mode, 1);
  EXPECT_TRUE(log.Contains("CAN通讯校验码设置错误：0x12  将自动应用默认配置 0x00000000"));
  EXPECT_TRUE(log.Contains("滤波方式:无效配置  模式:只听模式"));
  Settings([](local::UsbCanConfig& u) { u.AccCode = ""; u.AccMask = "zz"; });
  cfg = initCanConfig();
  EXPECT_EQ(cfg.AccCode, 0u);
  EXPECT_EQ(cfg.AccMask, 0xFFFFFFFFu);
  EXPECT_TRUE(log.Contains("zz"));
  EXPECT_EQ(InitConfigText(cfg), "{0 4294967295 0 7 9 28 1}");
}

TEST_F(ChannelTest, CardFromTheBusReachesTheEventBoundary) {
  setup::Config.ShowLog = true;
  vcisim_add_adapter("S1", 1);
  data::CanMap.Store(1, Channel(1, 0, 0));
  Start();
  // A short configuration report of another terminal in the same batch is dropped alone.
  Inject(0, 0, {ChannelFrame(12, {0x43, 0x07, 0x00, 0x12, 0x34, 0xAB, 0xCD, 0x00}), ChannelFrame(3, {0x93, 16, 5}),
                ChannelFrame(3, {0x77})});
  ASSERT_TRUE(sink->WaitFor("card 12 001234abcd"));
  ASSERT_TRUE(sink->WaitForLine("设备: 12  接收命令: [刷卡命令] value: [001234abcd] "));
  EXPECT_TRUE(log.WaitFor("设备: 3 命令: 93 消息长度16字节 不足131字节 已丢弃"));
}

TEST_F(ChannelTest, BaudCheckIsAnsweredOnTheBus) {
  vcisim_add_adapter("S1", 1);
  data::CanMap.Store(1, Channel(1, 0, 0));
  data::Smart smart;
  smart.Address = "12";
  smart.CanListID = 1;
  data::CanSmartMap.Store("12", smart);
  RecordSent();
  Start();
  Inject(0, 0, {ChannelFrame(12, {0xAB, 0x02})});
  ASSERT_TRUE(sent.WaitCount(1));
  vci::VCI_CAN_OBJ out[4];
  ASSERT_EQ(vcisim_take_transmitted(0, 0, out, 4), 1u);
  EXPECT_EQ(out[0].ID, 12);
  EXPECT_EQ(out[0].DataLen, 8);
  const uint8_t want[8] = {0xAB, 0x08, 0xAA, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(out[0].Data, want, 8));
  EXPECT_TRUE(log.WaitFor("设备: 12 波特率检测"));
}

TEST_F(ChannelTest, TransmitterPausesAfterEveryFrameAndLogsFailedFrames) {
  testkit::FakeClockScope fake;
  fake->SetRealPause(std::chrono::milliseconds(1));
  Settings([](local::UsbCanConfig& u) { u.FrameDelay = 7; });
  vcisim_add_adapter("S1", 1);
  data::CanMap.Store(1, Channel(1, 0, 0));
  RecordSent();
  Start();
  ASSERT_TRUE(TransmitterStarted("400"));
  auto q = send::TransmitDataFrameMap().Load("400");
  ASSERT_TRUE(q && *q);
  fake->ClearPauses();
  // The pauses taken when each frame goes out, counted on the transmitter's own thread.
  std::vector<int> pausesBefore;
  sent.onFrame = [&] {
    int n = 0;
    for (auto p : fake->Pauses()) n += p == std::chrono::milliseconds(7);
    pausesBefore.push_back(n);
  };
  send::TransmitItem item{5, {}};
  for (uint8_t i = 0; i < 4; ++i) item.Data.push_back({0x30, i, 0, 0, 0, 0, 0, 0});
  (*q)->Offer(item);
  ASSERT_TRUE(sent.WaitCount(4));
  vcisim_set_transmit_fault(0, 0, 1);  // the next frame fails (a failed frame is not recorded)
  (*q)->Offer(send::TransmitItem{5, {{0xAB, 0xCD, 1, 2, 3, 4, 5, 6}}});
  EXPECT_TRUE(log.WaitFor("CAN{设备:0, 通道:0}  地址: 5 发送失败 ABCD010203040506 "));
  vcisim_set_transmit_fault(0, 0, 0);
  (*q)->Offer(send::TransmitItem{5, {{0x30, 9, 0, 0, 0, 0, 0, 0}}});
  ASSERT_TRUE(sent.WaitCount(5));
  EXPECT_EQ(pausesBefore, (std::vector<int>{0, 1, 2, 3, 5}));  // one pause after every frame, failed or not
  sent.onFrame = nullptr;
}

// Frame format, frame type and pause are read for every frame, not once when the
// transmitter starts: settings saved while an item goes out reach its next frame.
TEST_F(ChannelTest, TransmitterReadsTheAdapterSettingsForEveryFrame) {
  testkit::FakeClockScope fake;
  fake->SetRealPause(std::chrono::milliseconds(1));
  Settings([](local::UsbCanConfig& u) {
    u.FrameType = 1;
    u.FrameFormat = 1;
    u.FrameDelay = 20;
  });
  vcisim_add_adapter("S1", 1);
  data::CanMap.Store(1, Channel(1, 0, 0));
  RecordSent();
  Start();
  ASSERT_TRUE(TransmitterStarted("400"));
  auto q = send::TransmitDataFrameMap().Load("400");
  ASSERT_TRUE(q && *q);
  fake->ClearPauses();
  // The second frame saves standard data frames with a 7 ms pause, before its own pause.
  int frames = 0;
  sent.onFrame = [&] {
    if (++frames == 2) Settings([](local::UsbCanConfig& u) {
        u.FrameType = 0;
        u.FrameFormat = 0;
        u.FrameDelay = 7;
      });
  };
  send::TransmitItem item{5, {}};
  for (uint8_t i = 0; i < 4; ++i) item.Data.push_back({0x30, i, 0, 0, 0, 0, 0, 0});
  (*q)->Offer(item);
  using std::chrono::milliseconds;
  // The frame pauses, told apart from the other loops' waits by their lengths.
  auto framePauses = [&] {
    std::vector<milliseconds> out;
    for (auto p : fake->Pauses())
      if (p == milliseconds(20) || p == milliseconds(7)) out.push_back(std::chrono::duration_cast<milliseconds>(p));
    return out;
  };
  ASSERT_TRUE(sent.WaitCount(4));
  for (int k = 0; k < 1000 && framePauses().size() < 4; ++k) std::this_thread::sleep_for(milliseconds(1));
  sent.onFrame = nullptr;
  {
    std::lock_guard lk(sent.mu);
    const std::vector<std::pair<int, int>> flags = {{1, 1}, {1, 1}, {0, 0}, {0, 0}};
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(sent.frames[k].second.ExternFlag, flags[k].first) << k;
      EXPECT_EQ(sent.frames[k].second.RemoteFlag, flags[k].second) << k;
    }
  }
  EXPECT_EQ(framePauses(), (std::vector<milliseconds>{milliseconds(20), milliseconds(7), milliseconds(7), milliseconds(7)}));
}

TEST_F(ChannelTest, FiftyOverSizeReadsCloseTheChannelAndDropItsQueues) {
  std::atomic<int> reads{0};
  ReceiveHookScope hook([&](const service::CanInfo&, vci::VCI_CAN_OBJ* buf, uint32_t len) -> std::optional<uint32_t> {
    // An over-size read is not taken in part: none of the frames in the buffer counts.
    for (uint32_t i = 0; i < len; ++i) buf[i] = ChannelFrame(uint8_t(1 + i % 200), {0x53, 2});
    // Empty reads in between neither add to the count nor reset it.
    return ++reads % 2 == 0 ? 0u : 3000u;
  });
  vcisim_add_adapter("S1", 1);
  data::CanMap.Store(1, Channel(1, 0, 0));
  Start();
  ASSERT_TRUE(log.WaitFor("连续50次收到长度:3000数据包，设备连接出现异常 CAN0将关闭"));
  ASSERT_TRUE(log.WaitFor("关闭完成"));
  EXPECT_FALSE(Running("400"));
  EXPECT_FALSE(ReceiveDataFrameMap().Contains("400"));
  EXPECT_FALSE(send::TransmitDataFrameMap().Contains("400"));
  EXPECT_FALSE(data::CanMap.Load(1)->IsConn);
  EXPECT_TRUE(sink->Events().empty());
}

TEST_F(ChannelTest, ANormalReadResetsTheOverSizeCount) {
  Calls reads;
  ReceiveHookScope hook([&](const service::CanInfo&, vci::VCI_CAN_OBJ* buf, uint32_t) -> std::optional<uint32_t> {
    reads.Add();
    int n = reads.Count();
    if (n == 50) {
      buf[0] = ChannelFrame(1, {0x53, 2});
      return 1u;
    }
    return n < 100 ? 3000u : 0u;
  });
  vcisim_add_adapter("S1", 1);
  data::CanMap.Store(1, Channel(1, 0, 0));
  Start();
  ASSERT_TRUE(reads.WaitAtLeast(111));
  EXPECT_TRUE(Running("400"));
  EXPECT_EQ(log.Count("连续50次收到长度"), 0);
}

TEST_F(ChannelTest, AFloodOfMessagesIsCappedAtTheReceiveQueueLimit) {
  // Four full reads of single-frame messages: twice what the queue may hold, far more than
  // the dispatcher hands on in the meantime.
  Calls reads;  // the hook runs once per receive tick
  std::atomic<bool> resume{false};
  std::atomic<size_t> most{0};
  ReceiveHookScope hook([&](const service::CanInfo&, vci::VCI_CAN_OBJ* buf, uint32_t len) -> std::optional<uint32_t> {
    if (auto q = ReceiveDataFrameMap().Load("400"); q && *q) most = std::max<size_t>(most, (*q)->Size());
    reads.Add();
    int n = reads.Count();
    if (n <= 4) {
      for (uint32_t i = 0; i < len; ++i) buf[i] = ChannelFrame(uint8_t(1 + i % 200), {0x53, 2});
      return len;
    }
    if (resume.exchange(false)) {
      buf[0] = ChannelFrame(7, {0x53, 2});
      return 1u;
    }
    return 0u;
  });
  vcisim_add_adapter("S1", 1);
  data::CanMap.Store(1, Channel(1, 0, 0));
  Start();
  ASSERT_TRUE(log.WaitFor("receiveLoop【400】 接收队列已满(5000条) 丢弃新消息"));
  ASSERT_TRUE(reads.WaitAtLeast(7));
  EXPECT_LE(most.load(), kReceiveQueueLimit);
  EXPECT_EQ(log.Count("接收队列已满"), 1);  // one line per episode, not per message
  auto q = ReceiveDataFrameMap().Load("400");
  ASSERT_TRUE(q && *q);
  // Space again for a few messages does not end the episode; half the queue free does.
  ASSERT_TRUE(reads.WaitUntil([&](int) { return (*q)->Size() <= kReceiveQueueLimit / 2; }, std::chrono::seconds(30)));
  EXPECT_EQ(log.Count("接收队列恢复"), 0);
  resume = true;
  ASSERT_TRUE(log.WaitFor("receiveLoop【400】 接收队列恢复 共丢弃"));
  EXPECT_TRUE(Running("400"));
}

TEST_F(ChannelTest, TenFailedReopensCloseTheChannel) {
  vcisim_add_adapter("S1", 1);
  data::CanMap.Store(1, Channel(1, 0, 0));
  Start();
  vcisim_fail_next_opens(0, 100);
  vcisim_set_receive_fault(0, 0, 1);
  ASSERT_TRUE(log.WaitFor("10次尝试重新连接设备0发生错误！CAN0将关闭"));
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(log.Count(gofmt::Sprintf("第%d次尝试连接中", i)), 1) << i;
  EXPECT_EQ(log.Count("第11次"), 0);
  ASSERT_TRUE(log.WaitFor("关闭完成"));
  EXPECT_FALSE(Running("400"));
}

TEST_F(ChannelTest, AReopenedAdapterIsStartedAgainBeforeReading) {
  vcisim_add_adapter("S1", 2);
  data::CanMap.Store(1, Channel(1, 0, 0));
  data::CanMap.Store(2, Channel(2, 0, 1));
  Start();
  vcisim_set_receive_fault(0, 0, 1);
  ASSERT_TRUE(log.WaitFor("第1次尝试连接中"));
  vcisim_set_receive_fault(0, 0, 0);
  ASSERT_TRUE(log.WaitFor("设备0 CAN0尝试连接成功"));  // logged once both channels are started again
  EXPECT_EQ(vcisim_channel_state(0, 0), uint32_t{VCISIM_OPEN | VCISIM_INITIALISED | VCISIM_STARTED});
  EXPECT_EQ(vcisim_channel_state(0, 1), uint32_t{VCISIM_OPEN | VCISIM_INITIALISED | VCISIM_STARTED});
  // Both channels read again.
  Inject(0, 1, {ChannelFrame(8, {0x53, 2})});
  Inject(0, 0, {ChannelFrame(9, {0x53, 2})});
  EXPECT_TRUE(sink->WaitFor("power 8"));
  EXPECT_TRUE(sink->WaitFor("power 9"));
}

TEST_F(ChannelTest, SecondInitCanReplacesTheRunningChannels) {
  vcisim_add_adapter("S1", 1);
  data::CanMap.Store(1, Channel(1, 0, 0));
  Start();
  auto first = Manager()->Conns();
  ASSERT_EQ(first.size(), 1u);
  Settings([](local::UsbCanConfig& u) { u.Baudrate = 125; });
  InitCan();
  auto second = Manager()->Conns();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0], second[0]);
  EXPECT_TRUE(log.WaitForCount("receiveLoop【400】 已启动", 2));
  EXPECT_TRUE(log.WaitFor("》》》》》》》》》》消息接收线程【receiveLoop】已经退出《《《《《《《《《《"));
  vci::VCI_INIT_CONFIG seen{};
  ASSERT_EQ(vcisim_init_config(0, 0, &seen), 1);
  EXPECT_EQ(seen.Timing0, 0x03);
  // Exactly one loop reads the channel: each message is handed on once, also after a few
  // more receive ticks.
  Calls ticks;
  ReceiveHookScope hook([&](const service::CanInfo&, vci::VCI_CAN_OBJ*, uint32_t) -> std::optional<uint32_t> {
    ticks.Add();
    return std::nullopt;
  });
  Inject(0, 0, {ChannelFrame(4, {0x53, 2})});
  ASSERT_TRUE(sink->WaitFor("power 4"));
  const int ticked = ticks.Count();
  ASSERT_TRUE(ticks.WaitAtLeast(ticked + 4));
  int n = 0;
  for (const auto& e : sink->Events()) n += e == "power 4";
  EXPECT_EQ(n, 1);
  EXPECT_EQ(log.Count("otherTask"), 0);
}

TEST_F(ChannelTest, ReleaseStopsEveryChannelAndClosesTheAdapters) {
  vcisim_add_adapter("S1", 2);
  data::CanMap.Store(1, Channel(1, 0, 0));
  data::CanMap.Store(2, Channel(2, 0, 1));
  Start();
  Close();
  EXPECT_TRUE(Manager()->Conns().empty());
  EXPECT_TRUE(log.Contains("》》》》》》》》》》【ConnManager.Close】 服务已经关闭！《《《《《《《《《《"));
  EXPECT_TRUE(log.Contains("》》》》》》》》》》【receiveLoop】接收到连接管理器的取消事件《《《《《《《《《《"));
  EXPECT_EQ(vcisim_channel_state(0, 0) & VCISIM_OPEN, 0u);
}


// On a held clock the transmitter's slots and frame pauses move only the clock's steady
// time, so every gap between frames is exact and a quiet spell takes no real time.
TEST_F(ChannelTest, QueuedItemsLeaveOnePerMillisecondAfterTheirPausesAndAtOnceAfterAQuietSpell) {
  using std::chrono::milliseconds;
  testkit::FakeClockScope fake(clock::SystemClock::now(), clock::FakeClock::Steady::kHeld);
  struct Case {
    int64_t frameDelay;
    int framesPerItem;
  };
  for (const Case c : {Case{0, 1}, Case{3, 2}}) {
    SCOPED_TRACE(c.frameDelay);
    Settings([&](local::UsbCanConfig& u) { u.FrameDelay = c.frameDelay; });
    vcisim_reset();
    vcisim_add_adapter("S1", 1);
    data::CanMap.Clear();
    data::CanMap.Store(1, Channel(1, 0, 0));
    sent.frames.clear();
    RecordSent();
    const int started = log.Count("消息发送线程【doTransmit:400】已启动");
    Start();
    ASSERT_TRUE(log.WaitForCount("消息发送线程【doTransmit:400】已启动", started + 1));
    auto q = *send::TransmitDataFrameMap().Load("400");
    constexpr int kItems = 20;
    for (uint8_t i = 0; i < kItems; ++i) {
      send::TransmitItem item{5, {}};
      for (uint8_t f = 0; f < c.framesPerItem; ++f) item.Data.push_back({0x30, i, f, 0, 0, 0, 0, 0});
      q->Offer(item);
    }
    const size_t total = size_t(kItems * c.framesPerItem);
    const auto itemGap = std::max(milliseconds(1), milliseconds(c.frameDelay * c.framesPerItem));
    if (itemGap > milliseconds(c.frameDelay * c.framesPerItem)) {
      // Each item waits for its slot: the clock moves on once the transmitter waits for it.
      for (size_t k = 1; k < total; ++k) {
        ASSERT_TRUE(sent.WaitCount(k));
        ASSERT_TRUE(fake->AwaitWaiting(sent.Sender()));
        fake->Advance(milliseconds(1));
      }
    }
    ASSERT_TRUE(sent.WaitCount(total));  // an item's own pauses have used up its slot
    {
      std::lock_guard lk(sent.mu);
      for (size_t k = 0; k < total; ++k) {
        const auto& [at, f] = sent.frames[k];
        EXPECT_EQ(f.ID, 5);
        EXPECT_EQ(f.Data[1], k / c.framesPerItem) << "in order";
        EXPECT_EQ(f.Data[2], k % c.framesPerItem);
        if (k == 0) continue;
        const bool itemStart = k % c.framesPerItem == 0;
        const auto gap = at - sent.frames[itemStart ? k - c.framesPerItem : k - 1].first;
        EXPECT_EQ(gap, itemStart ? itemGap : milliseconds(c.frameDelay)) << "frame " << k;
      }
    }
    if (c.frameDelay == 0) {
      // After a quiet second the next item is not held back by the pacing: it goes out
      // without the clock moving. (With frame pauses the last one may still be under way
      // and move the clock itself.)
      fake->Advance(std::chrono::seconds(1));
      const auto queued = fake->SteadyNow();
      q->Offer(send::TransmitItem{5, {{0x31, 0, 0, 0, 0, 0, 0, 0}}});
      ASSERT_TRUE(sent.WaitCount(total + 1));
      std::lock_guard lk(sent.mu);
      EXPECT_EQ(sent.frames.back().first, queued);
    }
    vcisim_set_transmit_hook(nullptr, nullptr);
    Close();
  }
}

}  // namespace
}  // namespace vdr::can
