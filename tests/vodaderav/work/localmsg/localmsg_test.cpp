// The local topics on the service's own broker: operator lines, progress, assistant
// messages and the acknowledged clients.
#include <gtest/gtest.h>

#include "tests/support/testsupport.h"
#include "tests/vodaderav/work/cloud/local_broker.h"
#include "vodaderav/events/events.h"
#include "vodaderav/work/localmsg/localmsg.h"
#include "vodaderav/work/device/smart_firmware.h"

namespace vdr::localmsg {
namespace {

using Got = std::vector<std::pair<std::string, std::string>>;

// The fields holding "not sent" and State have no key in the JSON that the assistant test compares
// as a whole, so sending any of them would fail it. The address is left unset and comes out as an
// empty "ip".
db::QelServiceModel Job() {
  db::QelServiceModel row;
  row.ID = "G1";
  row.MsgType = "打印";
  row.Command = "7";
  row.Computer = "PC-1";
  row.Value = "{\"a\":1}";
  row.ReceiveDateTime = "2024-05-10 14:03:09";
  row.State = 0;
  row.ClientName = "not sent";
  row.TopicName = "not sent";
  row.PrintID = "not sent";
  row.IsMoneySaveCard = 1;
  row.CardPassword = "pw-778899";
  return row;
}

TEST(LocalTopics, ProgressIsAnEscapedTextOfTypeOne) {
  testing::LocalBroker broker;
  testing::Subscriber sub(broker.port, "console");
  work::PublishFirmwareProgress(0, 0, 40960);
  ASSERT_TRUE(sub.WaitFor(1));
  // The content is itself JSON carried as a string, hence the escaped quotes: a subscriber parses
  // the outer object first and then its content.
  EXPECT_EQ(sub.Got()[0], (std::pair<std::string, std::string>{
                              "usbcan/service/msg", R"({"type":1,"content":"{\"index\":0,\"curPos\":0,\"totalSize\":40960}"})"}));
}

TEST(LocalTopics, OperatorLinesAreLoggedAndPublishedAnEmptyOneNeither) {
  testing::LocalBroker broker;
  testing::Subscriber sub(broker.port, "console");
  testkit::LogCapture logs;
  events::PublishAndPrintLog(0, "");
  events::PublishAndPrintLog(0, "[设备5]异常重启");
  events::PublishAndPrintLog(2, "呼叫");
  ASSERT_TRUE(sub.WaitFor(2));
  // The wait asks for two messages only; the pause leaves time for a third to arrive, so the full
  // comparison below also catches a surplus one.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sub.Got(), (Got{{"usbcan/service/msg", R"({"type":0,"content":"[设备5]异常重启"})"},
                            {"usbcan/service/msg", R"({"type":2,"content":"呼叫"})"}}));
  EXPECT_EQ(logs.Messages(), (std::vector<std::string>{"[设备5]异常重启", "呼叫"}));
}

TEST(LocalTopics, AssistantMessageHasItsNineKeysAndNoPasswordInTheLog) {
  testing::LocalBroker broker;
  testing::Subscriber sub(broker.port, "assistant");
  testkit::LogCapture logs;
  PublishQelServiceMsg(Job());
  ASSERT_TRUE(sub.WaitFor(1));
  EXPECT_EQ(sub.Got()[0].first, "local/service");
  EXPECT_EQ(sub.Got()[0].second,
            R"({"guid":"G1","msgType":"打印","command":"7","computer":"PC-1","value":"{\"a\":1}","ip":"",)"
            R"("receiveDateTime":"2024-05-10 14:03:09","isMoneySaveCard":1,"cardPassword":"pw-778899"})");
  EXPECT_TRUE(logs.Contains("外接小岚辅助消息：type[打印] Command[7] IsMoneySaveCard[1]"));
  // The assistant gets the password in the payload, so it has to stay out of the log; every
  // captured message is searched, not just the summary line.
  for (const auto& m : logs.Messages()) EXPECT_EQ(m.find("pw-778899"), std::string::npos);
}

TEST(LocalTopics, NothingIsPublishedWithoutABroker) {
  testkit::LogCapture logs;
  // No LocalBroker lives in this test: an operator line must reach the log even when it cannot be
  // published, while firmware progress leaves no log entry.
  events::PublishAndPrintLog(0, "x");
  work::PublishFirmwareProgress(1, 2, 3);
  EXPECT_EQ(logs.Messages(), std::vector<std::string>{"x"});
  EXPECT_EQ(QelServiceClientAck("a", "b").ErrorText(), "broker is close");
  EXPECT_EQ(GetQelServiceOnlineClients().error().text, "broker is close");
}

TEST(OnlineClients, AcknowledgedExactlyAndKeptAcrossReconnections) {
  testing::LocalBroker broker;
  // Keyed by client ID, so the comparisons do not depend on the order in which the clients are
  // listed.
  auto listed = [] {
    std::map<std::string, std::string> out;
    auto r = GetQelServiceOnlineClients();
    EXPECT_TRUE(r.ok());
    for (const auto& c : r.value()) out[c.ClientID] = c.ClientName;
    return out;
  };
  // The broker registers a client beside its first answers: wait until it is listed.
  auto wait_listed = [&](size_t n) {
    // At most 300 polls of 10 ms, about three seconds. A timeout is not reported here; the
    // comparison that follows fails instead.
    for (int k = 0; k < 300 && listed().size() < n; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  {
    auto none = GetQelServiceOnlineClients();
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value().empty());
    EXPECT_EQ(OnlineClientsJSON(none.value(), none.value().empty()), "null");
  }
  {
    testing::RawClient a(broker.port, "DeskPC1");
    wait_listed(1);
    // IDs are matched with their case: deskpc1 is refused although DeskPC1 is connected.
    EXPECT_EQ(QelServiceClientAck("deskpc1", "前台").ErrorText(), "客户端未连接成功！");
    EXPECT_TRUE(QelServiceClientAck("DeskPC1", "前台").ok());
    EXPECT_EQ(listed(), (std::map<std::string, std::string>{{"DeskPC1", "前台"}}));
  }
  // Client a was destroyed at the end of its block; the broker gets up to two seconds to drop it
  // from the list.
  for (int k = 0; k < 200 && !listed().empty(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(listed().empty());
  testing::RawClient again(broker.port, "DeskPC1");
  testing::RawClient other(broker.port, "BarPC");
  wait_listed(2);
  // DeskPC1 has its name again without a second acknowledgement, so names outlive the connection.
  // BarPC was never acknowledged and keeps an empty one.
  EXPECT_EQ(listed(), (std::map<std::string, std::string>{{"BarPC", ""}, {"DeskPC1", "前台"}}));
  auto list = GetQelServiceOnlineClients().value();
  auto json = OnlineClientsJSON(list, false);
  // Only fragments are compared, because the port and the connection time differ from run to run.
  EXPECT_NE(json.find(R"("ClientID":"DeskPC1","IP":"127.0.0.1","Port":")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"(","ConTime":")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("ClientName":"前台"})"), std::string::npos) << json;
}

}  // namespace
}  // namespace vdr::localmsg
