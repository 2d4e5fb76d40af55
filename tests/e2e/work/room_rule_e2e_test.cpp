// The real binary in test mode on the rule test venue (over the demo venue), terminals
// behind a simulated gateway: staff cards, menu keys, number boxes and queries at room,
// area, washroom and desk terminals, byte for byte on the bus and as operations in the cloud.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/support/service_config.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "tools/fakecloud/operating.h"
#include "tools/gatewaysim/gatewaysim.h"
#include "vodaderav/send/gbk.h"

using namespace vdr;
using namespace std::chrono_literals;
using testkit::Process;

namespace {

// Runs the service as a child process between a fake cloud and a simulated gateway, and checks how
// staff cards, commands and keys are answered at different kinds of terminal. The fixture brings
// the parts up in a fixed order: cloud data, cloud, configuration, service, gateway; it then drops
// the requests made during startup, so that a test sees only what it caused. Tests mark the end of
// the message log, send something, and wait for messages to one address by their first byte.
// Messages are compared as hexadecimal text, with display text converted to GBK first. A derived
// fixture changes shop parameters through a hook that runs before the cloud starts.
constexpr const char* kFloorManagerCard = "0022220001";
constexpr const char* kTechnicianCard = "0011110001";
constexpr const char* kCleaner = "0033330001";
constexpr const char* kTeaServer = "0044440001";
// A registered card of a kind that a room does not accept, unlike the unregistered number in the
// same test, which gets a different message.
constexpr const char* kSystemCard = "0066660001";
constexpr const char* kWristband = "00a1b2c3d4";  // wristband 001

class RoomRule : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string venues = testkit::SourceDir() + "/tools/fakecloud/venues/";
    ASSERT_TRUE(cloud.LoadVenue(venues + "demo").ok());
    // Loaded second, so that the rule venue's answers lie over those of the demo venue.
    ASSERT_TRUE(cloud.LoadVenue(venues + "rules").ok());
    // Has to precede the start of cloud and service, since the service may read the shop
    // parameters while starting up.
    Script();
    ASSERT_TRUE(cloud.Start().ok());
    can1 = testkit::FreePort();
    can2 = testkit::FreePort();
    const std::string base = cloud.BaseURL();
    // The configuration needs the cloud's address and the chosen ports, so it can be written only
    // after the cloud runs and before the service is launched.
    dir.WriteFile("config.json",
                  testkit::DemoServiceConfig(base, testkit::FreePort(), can1, can2,
                                             ",\"Sync\":{\"AutoSyn\":\"no\"}" + testkit::FreeBrokerPorts()));
    // The directory must exist before launch, because the child process gets it as its TMPDIR.
    std::filesystem::create_directories(dir.Path() / "tmp");
    service = std::make_unique<Process>(std::vector<std::string>{testkit::BuiltProgram("vodaderav/vodaderav"), "-debug"},
                                        dir.Path().string(),
                                        std::vector<std::string>{"TMPDIR=" + (dir.Path() / "tmp").string()});
    // The gateway connects to ports that the service opens, so connecting waits until the service
    // reports that it is up.
    ASSERT_TRUE(service->WaitForOutput("管理服务启动成功", 20s)) << service->Stdout();
    auto gw = gatewaysim::Gateway::Connect("127.0.0.1", can1, can2);
    ASSERT_TRUE(gw.ok()) << gw.ErrorText();
    gateway = std::move(gw.value());
    // After the terminal preparation (probes, board information).
    ASSERT_TRUE(service->WaitForOutput("房间设备总数：", 30s)) << service->Stdout();
    // Lets the traffic at the end of the preparation settle, so that late messages do not fall
    // behind a test's first mark.
    std::this_thread::sleep_for(1500ms);
    // Tests compare exact counts and code lists, which requests left over from startup would
    // spoil.
    cloud.ClearRequests();
  }

  // Further fixtures of a test's own, before the cloud starts.
  virtual void Script() {}
  // The rule venue's shop parameters with these members changed.
  void ShopParameters(const nlohmann::json& changes) {
    // Starts from the venue's own file, so parameters not named in the changes keep their values.
    // Only direct members of "data" are merged; a nested object would be replaced whole.
    std::ifstream in(testkit::SourceDir() + "/tools/fakecloud/venues/rules/api/k7/shop/parameter/get.json");
    auto body = nlohmann::json::parse(in);
    body["data"].update(changes);
    cloud.SetJSON("GET", "/api/k7/shop/parameter/get", body.dump());
  }

  // Messages to `address` after `from` whose first byte is one of `commands`.
  std::vector<std::string> To(size_t from, uint8_t address, std::initializer_list<uint8_t> commands) const {
    std::vector<std::string> out;
    auto all = gateway->Messages();
    // The mark is an index into the growing log. Results keep the order of arrival, and tests rely
    // on that when they expect a box in got[0] and a voice in got[1]. With an empty command list
    // nothing matches here.
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].address == address && !all[i].data.empty() &&
          std::find(commands.begin(), commands.end(), all[i].data[0]) != commands.end())
        out.push_back(gatewaysim::Hex(all[i].data));
    return out;
  }
  // Waits until `n` such messages arrived (or 5 s), then a little longer for stragglers.
  std::vector<std::string> Await(size_t from, uint8_t address, std::initializer_list<uint8_t> commands, size_t n) {
    // 500 rounds of 10 ms make the 5 s. A test that expects no message therefore takes the whole
    // time, plus the 300 ms below.
    for (int k = 0; k < 500 && To(from, address, commands).size() < n; ++k) std::this_thread::sleep_for(10ms);
    // Without this pause a surplus message just behind the nth would go unnoticed, and checks for
    // an exact count would pass wrongly.
    std::this_thread::sleep_for(300ms);
    return To(from, address, commands);
  }
  size_t Mark() const { return gateway->Messages().size(); }
  // Swipes `card` at `address`, then waits for `n` messages of `commands` to it (Await).
  std::vector<std::string> SwipeAndAwait(uint8_t address, const std::string& card,
                                         std::initializer_list<uint8_t> commands, size_t n) {
    const size_t from = Mark();
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions work only in functions that
    // return void.
    EXPECT_TRUE(gateway->SendCard(0, address, card).ok());
    return Await(from, address, commands, n);
  }
  // Yields the same hexadecimal notation as the messages, so a text can be searched for as a
  // substring.
  static std::string Gbk(const std::string& text) { return gatewaysim::Hex(send::GbkWhole(text)); }
  // The hexadecimal text of a message without the frame separators.
  static std::string Plain(std::string hex) {
    // Works in two passes: removing a separator leaves two blanks side by side, which the second
    // pass reduces to one. "31 2C | 03" becomes "31 2C  03" and then "31 2C 03".
    std::string out;
    for (size_t i = 0; i < hex.size(); ++i)
      if (hex[i] != '|') out += hex[i];
    std::string squeezed;
    for (char c : out)
      if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
    return squeezed;
  }
  // Searches the text without separators; otherwise a string that runs across a frame boundary
  // would not be found.
  static bool Shows(const std::string& message, const std::string& text) {
    return Plain(message).find(Gbk(text)) != std::string::npos;
  }
  // The caller supplies the whole message, including the second byte, which in the calls here
  // equals the total length: {0x4E, 0x03, 0x00} is three bytes long.
  Status Command(uint8_t address, gatewaysim::Bytes message) { return gateway->Send(0, address, message); }

  // Members are destroyed in reverse order, so the gateway and the service process go before the
  // working directory and the cloud they use. Keep this order when adding members.
  fakecloud::FakeCloud cloud;
  testkit::TempWorkDir dir;
  int can1 = 0, can2 = 0;
  std::unique_ptr<Process> service;
  std::unique_ptr<gatewaysim::Gateway> gateway;
};

// The same card gets different answers at two area terminals: 10 asks for a number, while 11
// reports that no linked type is set. A cleaner's card at 10 gets no answer.
TEST_F(RoomRule, AreaTerminalCards) {
  size_t from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, 10, kFloorManagerCard).ok());
  auto got = Await(from, 10, {0x6D, 0x31, 0x38}, 1);
  EXPECT_EQ(got, (std::vector<std::string>{"6D 02 03 00 00 00 00 00"}));
  // Opening the number box is a local step; nothing may reach the cloud before a number is
  // entered.
  EXPECT_TRUE(fakecloud::RecordedOperations(cloud).empty());

  from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, 11, kFloorManagerCard).ok());
  // Waiting for several kinds of answer makes a wrong kind appear in the result instead of ending
  // as a timeout.
  got = Await(from, 11, {0x6D, 0x31, 0x38}, 1);
  ASSERT_EQ(got.size(), 1u);
  // Eleven characters are four bytes, since a byte takes two digits and a blank except for the
  // last: 4 * 3 - 1.
  EXPECT_EQ(got[0].substr(0, 11), "31 2A 02 0A");
  EXPECT_TRUE(Shows(got[0], "区域设备未设置关联类型")) << got[0];

  from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, 10, kCleaner).ok());
  // The list includes 0x30, so a voice without a box would fail the test too.
  EXPECT_TRUE(Await(from, 10, {0x6D, 0x31, 0x38, 0x30}, 1).empty());
}

// Three steps that build on each other at one terminal: the request asks for a card, the card
// opens the number box, and the number yields the technician.
TEST_F(RoomRule, FindTechnicianThenJobNumber) {
  size_t from = Mark();
  ASSERT_TRUE(Command(1, {0x4E, 0x03, 0x00}).ok());
  auto got = Await(from, 1, {0x31}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, 11), "31 2C 03 0F");
  EXPECT_TRUE(Shows(got[0], "查找技师请刷员工卡授权..")) << got[0];
  // Checks the bytes directly behind the caption, and uses Plain because a frame separator may
  // stand between them.
  EXPECT_NE(Plain(got[0]).find(Gbk("确认") + " FF 7E"), std::string::npos) << got[0];

  from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, 1, kTechnicianCard).ok());
  got = Await(from, 1, {0x6D, 0x31, 0x38}, 1);
  EXPECT_EQ(got, (std::vector<std::string>{"6D 02 02 00 00 00 00 00"}));

  from = Mark();
  // The digits are packed two to a byte and the rest is filled with FF: 80 01 FF FF is read as
  // 8001.
  ASSERT_TRUE(Command(1, {0x6C, 0x06, 0x80, 0x01, 0xFF, 0xFF}).ok());
  got = Await(from, 1, {0x31}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(Shows(got[0], "工号：8001 职务：技师")) << got[0];
  auto ops = fakecloud::RecordedOperations(cloud, 13);
  ASSERT_EQ(ops.size(), 1u);
  // The operator is the holder of the card and workerID is the person searched for; they agree
  // here because the technician looks up his own number.
  EXPECT_EQ(ops[0].operatorId, "W8001");
  EXPECT_EQ(nlohmann::json::parse(ops[0].value)["workerID"], "W8001");
}

// Three different refusals: a registered card of the wrong kind in a room, an unregistered card at
// the washroom, and a wristband at a desk whose activation is switched off.
TEST_F(RoomRule, CardsNoRuleTakes) {
  size_t from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, 1, kSystemCard).ok());
  auto got = Await(from, 1, {0x31}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(Shows(got[0], "房间里只能刷以下几种卡")) << got[0];

  from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, 4, "0099887766").ok());
  got = Await(from, 4, {0x31, 0x30}, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(Shows(got[0], "卡号【0099887766】没有注册，请检查")) << got[0];
  // Eight characters cover three bytes; whatever the voice message carries behind them is left
  // open.
  EXPECT_EQ(got[1].substr(0, 8), "30 03 4D");

  from = Mark();
  // The same digits as kWristband, but in upper case and without the leading zeros.
  ASSERT_TRUE(gateway->SendCard(0, 16, "A1B2C3D4").ok());
  got = Await(from, 16, {0x31}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(Shows(got[0], "系统未开启手牌发牌回收机制!")) << got[0];
}

// The card must be swiped before the query, because the query message carries no operator, yet the
// operation is recorded under W6001.
TEST_F(RoomRule, TeaServerQueriesTheFreeTechnicians) {
  size_t from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, 1, kTeaServer).ok());
  auto got = Await(from, 1, {0x31}, 1);
  ASSERT_EQ(got.size(), 1u);

  from = Mark();
  ASSERT_TRUE(Command(1, {0x48, 0x04, 0x01, 0x00}).ok());
  got = Await(from, 1, {0x07}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(Shows(got[0], "技师")) << got[0];
  auto ops = fakecloud::RecordedOperations(cloud, 110);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].operatorId, "W6001");

  from = Mark();
  // No card was swiped at terminal 2 in this test. The one at terminal 1 must not count here, so
  // the terminal is sent back to screen 0 and told that its operation has expired.
  ASSERT_TRUE(Command(2, {0x5E, 0x03, 0x00}).ok());
  got = Await(from, 2, {0x31, 0x38}, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "38 03 00 00 00 00 00 00");
  EXPECT_TRUE(Shows(got[1], "操作信息已过期!")) << got[1];
}

// --- washroom, clock room, issuing desk, room screens --------------------------------------

nlohmann::json Clock(const std::string& start, const std::string& end, const std::string& out) {
  // The three times decide the stage: all empty is a clock still waiting, a start without an end
  // is running, and a start with an end is finished. isNamed 1 is what makes the box say "点钟".
  return {{"id", "CW1"},          {"receiveId", "B1001"},   {"roomId", "R001"},     {"roomShowId", "V01"},
          {"goodsID", "G01"},     {"goodsName", "足浴"},     {"isNamed", 1},          {"amount", 1},
          {"goodsStartTimes", 60}, {"startDatetime", start}, {"endDatetime", end}, {"outDatetime", out}};
}
// Replaces the answer to operation 31. It can be called again in the middle of a test, and the
// next swipe then meets the new list.
void AnswerClocks(fakecloud::FakeCloud& cloud, const nlohmann::json& list) {
  fakecloud::AnswerOperation(cloud, 31, 200, 200, list.dump());
}
// Keeps the recorded order, so one comparison covers the sequence, the repeats and the absence of
// other operations.
std::vector<int> Codes(const fakecloud::FakeCloud& cloud) {
  std::vector<int> out;
  for (const auto& op : fakecloud::RecordedOperations(cloud)) out.push_back(op.code);
  return out;
}

// With the venue's unchanged parameters no question is asked: a single swipe leads to 130 and then
// 131. The switched-on fixture below shows the path with a question.
TEST_F(RoomRule, WashroomCleanerRecordsTheCheck) {
  size_t from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, 4, kCleaner).ok());
  auto got = Await(from, 4, {0x31, 0x30}, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(Shows(got[0], "房间打扫成功! 谢谢")) << got[0];
  EXPECT_EQ(got[1].substr(0, 8), "30 03 2D");
  EXPECT_EQ(Codes(cloud), (std::vector<int>{130, 131}));
  for (const auto& op : fakecloud::RecordedOperations(cloud)) {
    EXPECT_EQ(op.operatorId, "W7001");
    // A missing member gives null here and not an exception, so the comparison fails as an
    // ordinary mismatch.
    EXPECT_EQ(nlohmann::json::parse(op.value)["RoomID"], "W01");
  }
}

// Takes one technician through three stages by changing the clock list between swipes. The
// recorded mode tells the directions apart: 7 for going out, 8 for coming back.
TEST_F(RoomRule, ClockRoomSendsOutEndsAtTheRoomAndTakesBack) {
  // A named clock in V01 waiting, the technician not yet out.
  AnswerClocks(cloud, nlohmann::json::array({Clock("", "", "")}));
  auto got = SwipeAndAwait(3, kTechnicianCard, {0x31, 0x30}, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(Shows(got[0], "出钟成功!")) << got[0];
  EXPECT_TRUE(Shows(got[0], "请您到V01房间, 点钟做足浴")) << got[0];
  EXPECT_EQ(got[1].substr(0, 20), "30 07 48 1F 00 01 2A");  // "go to room V01 (named)"
  // The clocks are read before anything is written; the list decides whether operation 9 follows.
  EXPECT_EQ(Codes(cloud), (std::vector<int>{31, 9}));
  auto out = fakecloud::RecordedOperations(cloud, 9);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(out[0].value)["mode"], 7);
  EXPECT_EQ(out[0].operatorId, "W8001");

  // Running, and clocks end in the rooms: sent to the room, nothing ends.
  cloud.ClearRequests();
  AnswerClocks(cloud, nlohmann::json::array({Clock("2024-03-03 13:50:00", "", "2024-03-03 13:40:00")}));
  got = SwipeAndAwait(3, kTechnicianCard, {0x31}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(Shows(got[0], "请您先到【房间V01】下钟")) << got[0];
  // Only the read may appear. An operation 9 here would mean that the clock room had changed a
  // clock that has to be ended in the room.
  EXPECT_EQ(Codes(cloud), (std::vector<int>{31}));

  // Back from the job with nothing next.
  cloud.ClearRequests();
  AnswerClocks(cloud, nlohmann::json::array({Clock("2024-03-03 12:00:00", "2024-03-03 13:00:00", "2024-03-03 11:55:00")}));
  got = SwipeAndAwait(3, kTechnicianCard, {0x31, 0x30}, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(Shows(got[0], "回钟成功!")) << got[0];
  EXPECT_EQ(got[1].substr(0, 8), "30 03 42");
  auto back = fakecloud::RecordedOperations(cloud, 9);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(back[0].value)["mode"], 8);
}

// The last byte of the 0x44 message selects the request: 0x07 returns the room states, 0xEC asks
// whether to clear the room.
TEST_F(RoomRule, TeaServerThenRoomStatesAndClearing) {
  size_t from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, 1, kTeaServer).ok());
  ASSERT_EQ(Await(from, 1, {0x31}, 1).size(), 1u);

  from = Mark();
  ASSERT_TRUE(gateway->Send(0, 1, {0x44, 0x03, 0x07}).ok());
  auto got = Await(from, 1, {0x33}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, 5), "33 06");  // one state byte per room of the venue

  from = Mark();
  ASSERT_TRUE(gateway->Send(0, 1, {0x44, 0x03, 0xEC}).ok());
  got = Await(from, 1, {0x31}, 1);
  ASSERT_EQ(got.size(), 1u);
  // The test stops at the question. Clearing needs a further key press, which is not sent here.
  EXPECT_TRUE(Shows(got[0], "您确定要清房操作？")) << got[0];
}

// The rule venue with the washroom's question and the wristband desks switched on.
class RoomRuleSwitchedOn : public RoomRule {
 protected:
  // Called by SetUp before the cloud starts. depurateType 2 brings the washroom's question, and
  // enableHandBrandActivate lets the desk activate wristbands.
  void Script() override { ShopParameters({{"depurateType", 2}, {"enableHandBrandActivate", true}}); }
};

TEST_F(RoomRuleSwitchedOn, WashroomAsksThenRecordsTheCleaning) {
  // A reply of 300 does not end the step as an error: its message is shown together with a
  // question, and the cleaner decides.
  fakecloud::AnswerOperation(cloud, 131, 300, 200, "", "本时段已检查");
  size_t from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, 4, kCleaner).ok());
  auto got = Await(from, 4, {0x31}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(Shows(got[0], "本时段已检查")) << got[0];
  EXPECT_TRUE(Shows(got[0], "您确认要继续记录清扫吗?")) << got[0];

  from = Mark();
  ASSERT_TRUE(gateway->SendKey(0, 4, 46).ok());
  got = Await(from, 4, {0x31}, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(Shows(got[0], "房间打扫成功! 谢谢")) << got[0];
  // The confirmed cleaning goes out as operation 132 and not as a repeat of 131.
  auto added = fakecloud::RecordedOperations(cloud, 132);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].operatorId, "W7001");
}

TEST_F(RoomRuleSwitchedOn, IssuingDeskActivatesAWristband) {
  size_t from = Mark();
  ASSERT_TRUE(gateway->SendCard(0, 16, kWristband).ok());
  auto got = Await(from, 16, {0x31, 0x30}, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(Shows(got[0], "【手牌001】激活成功")) << got[0];
  EXPECT_EQ(got[1].substr(0, 8), "30 03 25");
  // Activation is a plain GET request and not a recorded operation, so it is looked up by path.
  auto req = cloud.Requests("GET", "/api/k7/receive/change-handbrand/activated");
  ASSERT_EQ(req.size(), 1u);
  // The card number has been resolved to the wristband's record; the request carries that id and
  // not the number on the card.
  EXPECT_EQ(req[0].Query("id"), "HB01");
  EXPECT_EQ(req[0].Query("activate"), "1");
  EXPECT_EQ(req[0].Query("shopId"), "1001");
}

}  // namespace
