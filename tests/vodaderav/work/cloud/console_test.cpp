// Centre-console and fog-glass commands from the cloud, as reminders of assistant-job
// command 17: what reaches the bus (compared byte for byte with the same commands sent
// directly) and the replies a real mosquitto carries to the cloud's side.
#include <gtest/gtest.h>

#include <mqtt/async_client.h>

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "pkg/common/common.h"
#include "qellib/common/config/config.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/utils/utils.h"
#include "qellib/net/emqtt/client.h"
#include "tests/support/mosquitto.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/work/cloud/cloud_console.h"
#include "vodaderav/work/cloud/cloud_topics.h"
#include "vodaderav/send/console.h"

namespace vdr::work {
namespace {

using testing::Strings;

// Sends signed console commands through handlerSmartRemindData and checks both the bus traffic and
// the reply that reaches the cloud's side. Sign and Command build a request, Run wraps it as a
// reminder and drains the bus trace, and the same calls made directly on the sender give the
// expected trace. Replies travel through a broker, client and listener shared by the suite, so
// SetUp empties the reply list. The bench clock and shop code have to match the day and key that
// Sign uses.
constexpr const char kConsoleUser[] = "k7shop";
constexpr const char kConsolePassword[] = "console-pw";
constexpr const char kAt[] = "2024-05-10T14:03:09+08:00";

// The cloud's side: records every reply under "t/#".
struct CloudSide {
  mqtt::async_client cli;
  std::mutex mu;
  std::vector<std::string> got;
  explicit CloudSide(int port) : cli("tcp://127.0.0.1:" + std::to_string(port), "cloud-side", nullptr) {
    // The callback is set before the subscription, so the first reply already finds it in place.
    cli.set_message_callback([this](mqtt::const_message_ptr m) {
      std::lock_guard lk(mu);
      got.push_back(m->get_topic() + " " + m->to_string());
    });
    cli.connect(mqtt::connect_options_builder().user_name(kConsoleUser).password(kConsolePassword).finalize())->wait();
    cli.subscribe("t/#", 0)->wait();
  }
  ~CloudSide() {
    // Disconnecting can throw when the connection is already gone, and an exception leaving a
    // destructor would end the process.
    try {
      cli.disconnect()->wait();
    } catch (...) {
    }
  }
  // Waits (up to 20 s, a loaded run can hold a delivery) until n replies arrived.
  std::vector<std::string> WaitFor(size_t n) {
    for (int k = 0; k < 2000; ++k) {
      {
        std::lock_guard lk(mu);
        // Returns at n or more replies, counted from the start of the test. On timeout it hands
        // back what has arrived, so callers check the size or the contents.
        if (got.size() >= n) return got;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lk(mu);
    return got;
  }
};

// The signature the cloud gives: the non-empty texts sorted, then the day's key.
std::string Sign(const std::string& topic, const std::string& room, const std::string& at,
                 const std::string& day = "2024-05-10") {
  std::string text;
  // The pairs are listed in key order already. For topic t/1 and room R1 the text runs roomId,
  // timestamp, topic, then the key made of shop code and day; an empty value drops its whole pair,
  // name included.
  for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{{"roomId", room}, {"timestamp", at}, {"topic", topic}})
    if (!v.empty()) text += k + "=" + v + "&";
  return utils::MD5Hex(text + "key=S001" + day);
}

// Takes the signature as given, so a test can pair it with fields it was not made for.
std::string Command(const std::string& topic, int type, const std::string& room, int index, int state,
                    const std::string& at, const std::string& sign) {
  return jsonx::Dump(jsonx::OJson{{"topic", topic}, {"commandType", type}, {"roomId", room}, {"index", index},
                                  {"state", state}, {"timestamp", at}, {"sign", sign}});
}

// Valid only while the bench clock stands on the day of kAt.
std::string Signed(const std::string& topic, int type, const std::string& room, int index, int state) {
  return Command(topic, type, room, index, state, kAt, Sign(topic, room, kAt));
}

const std::string kOk = R"({"code":200,"msg":"ok","data":""})";

// One broker, cloud side and cloud client for the suite (a broker start and a client
// connection cost seconds each).
class ConsoleCommands : public testing::DeviceBench {
 protected:
  // Without mosquitto broker_ stays null, which SetUp reads as the sign to skip.
  static void SetUpTestSuite() {
    if (!testkit::Mosquitto::Available()) return;
    // A writable array is needed, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/console-broker-XXXXXX";
    brokerDir_ = ::mkdtemp(tmpl);
    broker_ = new testkit::Mosquitto(brokerDir_, kConsoleUser, kConsolePassword);
    // The listener subscribes before the service's client opens, so no reply can precede it.
    cloudSide_ = new CloudSide(broker_->Port());
    connected_ = emqtt::OpenClientUseAuth("RidEreVerazo_", {"127.0.0.1", std::to_string(broker_->Port()), kConsoleUser, kConsolePassword}, {});
    // connected_ is tested before Client() is used, so a failed open skips the wait and is
    // reported by SetUp.
    for (int k = 0; k < 2000 && connected_ && !emqtt::Client()->Connected(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  static void TearDownTestSuite() {
    // The service's client and the listener close before the broker they are connected to, and its
    // directory goes last.
    if (auto c = emqtt::Client()) c->Close();
    delete cloudSide_;
    delete broker_;
    cloudSide_ = nullptr;
    broker_ = nullptr;
    // The path is empty when no broker was started, and then there is nothing to remove.
    if (!brokerDir_.empty()) std::filesystem::remove_all(brokerDir_);
  }
  void SetUp() override {
    DeviceBench::SetUp();
    if (!broker_) GTEST_SKIP() << "mosquitto is not installed";
    ASSERT_TRUE(connected_);
    {
      // The listener lives for the whole suite, so replies from an earlier test would otherwise be
      // counted in this one.
      std::lock_guard lk(cloudSide_->mu);
      cloudSide_->got.clear();
    }
    // The same code is part of the key in Sign; another shop would make the signatures invalid.
    common::SetCurShopCode("S001");
    clock_->Set(clock::FromLocal(2024, 5, 10, 14, 3, 9));
    AddChannel(1, 4, 0, 1);
    Terminal(5, "R1");
    Terminal(6, "R2");
    data::FogGlassConfigMap.Clear();
    // Drops anything the preparation put in the trace, so the first Sent holds the command's
    // traffic alone.
    events_->Clear();
  }
  void TearDown() override {
    data::FogGlassConfigMap.Clear();
    // Undoes Gradient, whose times would otherwise change how later tests dim.
    local::ResetSmartConfig();
    DeviceBench::TearDown();
  }
  // Runs one command as the cloud sends it; what went on the bus.
  Strings Run(const std::string& command) {
    // The command is nested twice as text: it is the value of the reminder, and the reminder is
    // the content of the job.
    const std::string srt = jsonx::Dump(jsonx::OJson{{"remindType", "SRTCommandCenterConsole"}, {"value", command}});
    handlerSmartRemindData({"cashier/S1/aid", jsonx::Dump(jsonx::Json{{"command", 17}, {"content", srt}})});
    return Sent();
  }
  // Reading also empties the trace, so a Run followed by direct sends and another Sent yields two
  // separate lists to compare.
  Strings Sent() {
    auto got = Trace();
    events_->Clear();
    return got;
  }
  void Gradient(int64_t a, int64_t b, int64_t c, int64_t d) {
    // Works on a copy of the current settings and publishes it whole, so the other settings keep
    // their values.
    auto cfg = *local::SmartConfig();
    cfg.GradientLightTime = {a, b, c, d};
    local::PublishSmartConfig(cfg);
  }
  std::vector<std::string> Replies(size_t n) { return cloudSide_->WaitFor(n); }

  static inline std::string brokerDir_;
  static inline testkit::Mosquitto* broker_ = nullptr;
  static inline CloudSide* cloudSide_ = nullptr;
  static inline bool connected_ = false;
};

TEST_F(ConsoleCommands, ASignedSwitchCommandSetsTheSwitchReadsTheStateAndIsAnswered) {
  // The signature is a fixed text and not the result of Sign, so this case does not lean on the
  // helper.
  const std::string cmd = R"({"topic":"t/1","commandType":1,"roomId":"R1","index":2,"state":1,)"
                          R"("timestamp":"2024-05-10T14:03:09+08:00","sign":"6ea785a3afdfe71c4d771053923e5600"})";
  auto got = Run(cmd);
  auto s = send::InitUsnSend(5);
  s.CenterConsoleSingle(2, 1);
  s.CenterConsoleRead();
  auto want = Sent();
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
  EXPECT_EQ(Replies(1), std::vector<std::string>{"t/1 " + kOk});
  EXPECT_TRUE(logs.Contains("接收到中控命令 :" + cmd));
  EXPECT_TRUE(logs.Contains("收到EMQTT SRT命令["));
}

TEST_F(ConsoleCommands, TheSignatureCoversTopicRoomAndTimeOfTheDay) {
  // Another day's key, a changed room and a changed time are refused; index and state are
  // not signed.
  const std::string good = Sign("t/1", "R1", kAt);
  struct Case {
    std::string cmd;
    bool valid;
  };
  const std::vector<Case> cases = {
      {Command("t/1", 1, "R1", 3, 0, kAt, good), true},
      {Command("t/1", 1, "R2", 2, 1, kAt, good), false},
      {Command("t/1", 1, "R1", 2, 1, "2024-05-10T14:03:10+08:00", good), false},
      {Command("t/1", 1, "R1", 2, 1, kAt, Sign("t/1", "R1", kAt, "2024-05-09")), false},
      {Command("t/1", 1, "R1", 2, 1, kAt, ""), false},
      // The time is signed as written back: no trailing zeros of the fraction, "Z".
      {Command("t/1", 1, "R1", 2, 1, "2024-05-10T06:03:09.500+00:00", Sign("t/1", "R1", "2024-05-10T06:03:09.5Z")),
       true},
  };
  // Refused commands are answered too, so the expected reply count grows by one with every case.
  size_t replies = 0;
  for (const auto& c : cases) {
    auto sent = Run(c.cmd);
    EXPECT_EQ(sent.empty(), !c.valid) << c.cmd;
    auto got = Replies(++replies);
    ASSERT_EQ(got.size(), replies);
    EXPECT_EQ(got.back(), c.valid ? "t/1 " + kOk : R"(t/1 {"code":500,"msg":"签名错误","data":""})") << c.cmd;
  }
  // The empty brackets come from the case with an empty signature.
  EXPECT_TRUE(logs.Contains("中控控制命令 签名[] 验证未通过"));
  // The next day the original command is refused.
  clock_->Set(clock::FromLocal(2024, 5, 11, 9, 0, 0));
  EXPECT_TRUE(Run(Command("t/1", 1, "R1", 2, 1, kAt, good)).empty());
  EXPECT_EQ(Replies(replies + 1).back(), R"(t/1 {"code":500,"msg":"签名错误","data":""})");
}

TEST_F(ConsoleCommands, DimmingUsesTheConfiguredGradientTimes) {
  Gradient(5, 6, 7, 8);
  auto got = Run(Signed("t/1", 2, "R1", 3, 40));
  auto s = send::InitUsnSend(5);
  send::BrightGradientSet one;
  one.Type = 1;
  one.Way = 3;
  one.BRight = 40;
  // Channel 3 takes the third configured time, 7 out of 5, 6, 7, 8.
  one.Time = 7;
  s.SetBrightnessGradient(one);
  s.CenterConsoleRead();
  EXPECT_EQ(got, Sent());

  // Index 0 and index 5 lie outside channels 1 to 4, and both dim the four channels together, each
  // with its own time.
  for (int index : {0, 5}) {
    got = Run(Signed("t/1", 2, "R1", index, 60));
    send::BrightGradientSet four;
    four.BRightOne = four.BRightTwo = four.BRightThree = four.BRightFour = 60;
    four.TimeOne = 5;
    four.TimeTwo = 6;
    four.TimeThree = 7;
    four.TimeFour = 8;
    s.SetBrightnessGradient(four);
    s.CenterConsoleRead();
    EXPECT_EQ(got, Sent()) << index;
  }
  EXPECT_EQ(Replies(3).size(), 3u);
}

TEST_F(ConsoleCommands, WithoutGradientTimesANegativeChannelIsChannelZeroAtOnce) {
  // No times are set here, so the plain brightness call is expected; index -3 is brought up to 0
  // and the brightness 70 is kept.
  auto got = Run(Signed("t/1", 2, "R1", -3, 70));
  auto s = send::InitUsnSend(5);
  s.SetBrightness(0, 70);
  s.CenterConsoleRead();
  auto want = Sent();
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
}

TEST_F(ConsoleCommands, SceneSwitchAndTheUnknownCases) {
  // For a scene the index is the scene number, and unlike a switch command no state read follows.
  auto got = Run(Signed("t/1", 0, "R1", 4, 0));
  send::InitUsnSend(5).CenterConsoleModeSwitch(4);
  EXPECT_EQ(got, Sent());
  // A room without a terminal; another command type sends nothing but is answered.
  EXPECT_TRUE(Run(Signed("t/1", 1, "NOPE", 1, 1)).empty());
  EXPECT_TRUE(Run(Signed("t/1", 9, "R1", 1, 1)).empty());
  EXPECT_EQ(Replies(3), (std::vector<std::string>{"t/1 " + kOk,
                                                  R"(t/1 {"code":400,"msg":"未找到房间关联的中控","data":""})",
                                                  "t/1 " + kOk}));
  EXPECT_TRUE(logs.Contains("中控控制命令 房间[NOPE] 不存在命令自动忽略"));
}

TEST_F(ConsoleCommands, AnEmptyTopicIsCarriedOutButNotAnswered) {
  // The empty topic is left out of the signed text as well, so the command passes the check.
  auto got = Run(Signed("", 1, "R1", 2, 1));
  auto s = send::InitUsnSend(5);
  s.CenterConsoleSingle(2, 1);
  s.CenterConsoleRead();
  EXPECT_EQ(got, Sent());
  // An undecodable command is not answered either: the next reply is the first one.
  Run("{not json");
  EXPECT_TRUE(logs.Contains("解析中控命令信息[{not json] 发生错误:"));
  // Serves as a marker: its reply must be the only one in the list, which shows the two commands
  // before it added none.
  Run(Signed("t/2", 1, "R1", 2, 1));
  EXPECT_EQ(Replies(1), std::vector<std::string>{"t/2 " + kOk});
}

TEST_F(ConsoleCommands, FogGlassOfOneRoom) {
  // The first value, 3, is the switch that gets set, and the map key 5 matches the address of R1's
  // terminal. The index in the command, 0, plays no part.
  data::FogGlassConfigMap.Store(5, data::FogGlassConfig{3, 5, "R1", 0, 1});
  // Address 6 is R2's terminal, but its entry names R9, so the command for R2 below is refused.
  data::FogGlassConfigMap.Store(6, data::FogGlassConfig{2, 6, "R9", 0, 1});
  auto got = Run(Signed("t/1", 3, "R1", 0, 1));
  auto s = send::InitUsnSend(5);
  s.CenterConsoleSingle(3, 1);
  s.CenterConsoleRead();
  EXPECT_EQ(got, Sent());
  EXPECT_TRUE(Run(Signed("t/1", 3, "R2", 0, 1)).empty());    // configured for another room
  EXPECT_TRUE(Run(Signed("t/1", 3, "NOPE", 0, 1)).empty());  // no terminal
  data::FogGlassConfigMap.Clear();
  EXPECT_TRUE(Run(Signed("t/1", 3, "R1", 0, 1)).empty());  // no configuration
  EXPECT_EQ(Replies(4), (std::vector<std::string>{
                            "t/1 " + kOk,
                            R"(t/1 {"code":400,"msg":"房间设备地址和雾化玻璃配置的设备地址不一致","data":""})",
                            R"(t/1 {"code":400,"msg":"未找到K7房间地址","data":""})",
                            R"(t/1 {"code":400,"msg":"未找到房间关联的雾化玻璃开关","data":""})"}));
}

TEST_F(ConsoleCommands, FogGlassOfEveryRoomIsNeverAnswered) {
  EXPECT_TRUE(Run(Signed("t/1", 3, "", 0, 1)).empty());  // none configured
  // Of the four entries only this one has a terminal at the configured address and a switch number
  // other than 0.
  data::FogGlassConfigMap.Store(5, data::FogGlassConfig{3, 5, "R1", 0, 1});
  data::FogGlassConfigMap.Store(7, data::FogGlassConfig{2, 7, "R2", 0, 1});    // R2's terminal is 6
  data::FogGlassConfigMap.Store(8, data::FogGlassConfig{1, 8, "NOPE", 0, 1});  // no terminal
  data::FogGlassConfigMap.Store(6, data::FogGlassConfig{0, 6, "R2", 0, 1});    // no switch
  auto got = Run(Signed("t/1", 3, "", 0, 1));
  auto s = send::InitUsnSend(5);
  s.CenterConsoleSingle(3, 1);
  s.CenterConsoleRead();
  EXPECT_EQ(got, Sent());
  EXPECT_TRUE(logs.Contains("雾化玻璃配置 房间[R2]的设备地址[7]和实际设备列表中的地址[6]不一致"));
  EXPECT_TRUE(logs.Contains("K7设备配置 房间[NOPE] 不存在命令自动忽略"));
  // An answered command ends the test, so its reply standing alone shows that neither run for
  // every room was answered.
  Run(Signed("t/2", 1, "R1", 2, 1));
  EXPECT_EQ(Replies(1), std::vector<std::string>{"t/2 " + kOk});
}

TEST(ConsoleTime, WrittenBackAsTheCloudSignsIt) {
  // Covers a lower-case t, a fraction that loses its trailing zeros or vanishes, a zero offset
  // turned into Z, and ten fraction digits cut to nine. A time without an offset gives no value,
  // nor does one with a blank in place of the T.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2024-05-10T14:03:09+08:00", "2024-05-10T14:03:09+08:00"},
      {"2024-05-10t14:03:09.120+08:00", "2024-05-10T14:03:09.12+08:00"},
      {"2024-05-10T14:03:09.000Z", "2024-05-10T14:03:09Z"},
      {"2024-05-10T14:03:09-00:00", "2024-05-10T14:03:09Z"},
      {"2024-05-10T14:03:09.1234567891-05:30", "2024-05-10T14:03:09.123456789-05:30"},
      {"2024-05-10 14:03:09", std::nullopt},
      {"2024-05-10T14:03:09", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(WriteBackRFC3339(in), want) << in;
}

}  // namespace
}  // namespace vdr::work
