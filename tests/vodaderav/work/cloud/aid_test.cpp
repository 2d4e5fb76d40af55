// The assistant-job topic: jobs stored and published with NewTCP, sent over the assistant
// link without it; reminders never passed on.
#include <gtest/gtest.h>

#include "pkg/db/qel_service.h"
#include "pkg/setup/setup.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/utils/utils.h"
#include "qellib/net/qeltcp/qeltcp.h"
#include "tests/vodaderav/work/cloud/local_broker.h"
#include "tests/vodaderav/work/device/device_bench.h"
#include "tools/assistantsim/assistantsim.h"
#include "vodaderav/work/cloud/cloud_topics.h"

namespace vdr::work {
namespace {

// Feeds assistant jobs straight into handlerSmartRemindData and follows each to where it should
// end. With NewTCP on, that is a table row plus a message on the local broker; with it off, a line
// on the assistant link and no row. The handler is called directly, so the table and log are read
// right after it returns, while broker and link deliveries are waited for. NewTCP, the random
// source and the link task outlive a single test, so they are put back.
const std::string kJob7 =
    R"({"printId":"P9","topicName":"cashier/S1/ack","command":7,"content":"你好","source":0,"guid":"old",)"
    R"("computer":"PC-1","printer":"","soundDevice":"","playSyc":0,"playType":0,"isNewInterface":0})";

class AidJobs : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    ASSERT_TRUE(db::QelServiceTable().InitDB().ok());
  }
  void TearDown() override {
    setup::Config.NewTCP = false;
    qeltcp::StopForTest();  // a link task started here does not dial on into later tests
    DeviceBench::TearDown();
  }
};

// The kind depends on the command number alone; numbers in neither list, 0 and 31 among them, fall
// to 未知.
TEST_F(AidJobs, KindsByCommand) {
  for (int c : {1, 3, 4, 5, 12, 18, 19, 20, 21, 22, 25, 26, 27}) EXPECT_EQ(QelServiceKind(c), "语音") << c;
  for (int c : {2, 8, 14, 15, 24, 29, 30}) EXPECT_EQ(QelServiceKind(c), "打印") << c;
  for (int c : {0, 6, 7, 17, 31}) EXPECT_EQ(QelServiceKind(c), "未知") << c;
}

TEST_F(AidJobs, WithNewTcpAJobIsStoredUnderANewGuidAndPublished) {
  vdr::testing::LocalBroker broker;
  vdr::testing::Subscriber sub(broker.port, "assistant", "local/service");
  setup::Config.NewTCP = true;
  handlerSmartRemindData({"cashier/S1/aid", kJob7});
  auto rows = db::QelServiceTable().GetAll();
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value().size(), 1u);
  const auto& row = rows.value()[0];
  // Command 7 belongs to neither the voice nor the print kind.
  EXPECT_EQ(row.MsgType, "未知");
  EXPECT_EQ(row.Computer, "PC-1");
  EXPECT_EQ(row.TopicName, "cashier/S1/ack");
  EXPECT_EQ(row.PrintID, "P9");
  EXPECT_EQ(row.State, 0);
  EXPECT_EQ(row.Command, "");
  // 36 characters are 32 upper-case hex digits and four dashes, which the sender's guid "old"
  // could not satisfy.
  ASSERT_EQ(row.ID.size(), 36u);
  for (char c : row.ID) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << row.ID;
  auto value = jsonx::Parse(row.Value);
  ASSERT_TRUE(value.ok());
  // The stored JSON is rewritten to carry the new GUID, so the row and the job text name the same
  // id.
  EXPECT_EQ(value.value()["guid"], row.ID);
  EXPECT_EQ(value.value()["content"], "你好");
  ASSERT_TRUE(sub.WaitFor(1));
  auto published = jsonx::Parse(sub.Got()[0].second);
  ASSERT_TRUE(published.ok());
  EXPECT_EQ(published.value()["guid"], row.ID);
  EXPECT_EQ(published.value()["msgType"], "未知");
  EXPECT_EQ(published.value()["command"], "");
  // The published value is the stored text unchanged, carried as a string inside the outer JSON.
  EXPECT_EQ(published.value()["value"], row.Value);
  EXPECT_TRUE(logs.Contains("收到EMQTT通道[cashier/S1/aid] 小岚辅助信息:你好"));
}

// A job that cannot be stored is neither published nor acknowledged in the log.
TEST_F(AidJobs, AJobThatCannotBeStoredEndsTheHandling) {
  setup::Config.NewTCP = true;
  // With no random bytes the new GUID cannot be made, which is how the store is made to fail. The
  // source is restored before the checks so that a failing one cannot leave it broken.
  utils::SetRandomSource([](unsigned char*, std::size_t) { return false; });
  handlerSmartRemindData({"cashier/S1/aid", kJob7});
  utils::SetRandomSource(nullptr);
  EXPECT_TRUE(logs.Contains("小岚辅助消息存入sqllite有错误产生："));
  EXPECT_FALSE(logs.Contains("小岚辅助信息:"));
  EXPECT_TRUE(db::QelServiceTable().GetAll().value().empty());
}

TEST_F(AidJobs, WithoutNewTcpAJobGoesOverTheAssistantLinkAsOneLine) {
  auto server = assistantsim::Server::Start();
  ASSERT_TRUE(server.ok());
  auto& sim = *server.value();
  qeltcp::NewClient({"127.0.0.1", std::to_string(sim.Port()), "ZadadedIvozirediz"}, [](const std::string&) {});
  ASSERT_TRUE(sim.WaitConnections(1));
  // The link answers the probe with its type once it serves the connection.
  ASSERT_TRUE(sim.Send(qeltcp::kProbe));
  ASSERT_TRUE(sim.WaitLines(1, std::chrono::seconds(30)));
  EXPECT_EQ(sim.Lines()[0], "ZadadedIvozirediz\r\n");
  handlerSmartRemindData({"cashier/S1/aid", kJob7});
  ASSERT_TRUE(sim.WaitLines(2, std::chrono::seconds(30)));
  const std::string line = sim.Lines()[1];
  // The content travels encoded inside its element, so the plain text would not be found here.
  EXPECT_NE(line.find("<Content>5L2g5aW9</Content>"), std::string::npos) << line;
  EXPECT_TRUE(db::QelServiceTable().GetAll().value().empty());
}

TEST_F(AidJobs, AReminderIsNeverStoredOrPassedOn) {
  vdr::testing::LocalBroker broker;
  vdr::testing::Subscriber sub(broker.port, "assistant", "local/service");
  setup::Config.NewTCP = true;
  handlerSmartRemindData({"cashier/S1/aid", R"({"command":17,"content":"{\"remindType\":\"SRTWaring\"}"})"});
  // Nothing signals that a message was not sent, so the test allows a possible one 200 ms to
  // arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(db::QelServiceTable().GetAll().value().empty());
  EXPECT_TRUE(sub.Got().empty());
  handlerSmartRemindData({"cashier/S1/aid", "{"});
  EXPECT_TRUE(logs.Contains("解析EMQTT通道[cashier/S1/aid] 信息错误:"));
}

}  // namespace
}  // namespace vdr::work
