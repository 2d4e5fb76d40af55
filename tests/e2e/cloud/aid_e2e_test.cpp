// Assistant jobs from the cloud through the real binary: with NewTCP stored and published
// on the service's own broker, without it sent over the assistant link; reminders never
// passed on.
#include <gtest/gtest.h>

#include <regex>

#include "pkg/db/qel_service.h"
#include "pkg/db/sqlite.h"
#include "qellib/common/jsonx/jsonx.h"
#include "tests/e2e/cloud/cloud_link.h"
#include "tools/assistantsim/assistantsim.h"

namespace vdr::cloude2e {
namespace {

// The guid is the fixed text "old", so a test can tell whether the service replaced it. `content`
// is stored as a string, even when it holds JSON itself.
std::string Job(int command, const std::string& content, const std::string& printID) {
  return jsonx::Dump(jsonx::OJson{{"printId", printID},  {"topicName", "cashier/S1/ack"}, {"command", command},
                                  {"content", content},  {"source", 0},                   {"guid", "old"},
                                  {"computer", "PC-1"},  {"printer", ""},                 {"soundDevice", ""},
                                  {"playSyc", 0},        {"playType", 0},                 {"isNewInterface", 0}});
}

const std::string kReminder = Job(17, R"({"remindType":"SRTWaring"})", "P0");

// Reads the service's database while the service is running. A failed open or read gives an empty
// list, just as an empty table does.
std::vector<db::QelServiceModel> StoredJobs(const std::filesystem::path& dir) {
  auto d = db::Database::Open((dir / "usbcan.db").string());
  if (!d.ok()) return {};
  auto rows = db::QelServiceTable(d.value()).GetAll();
  return rows.ok() ? rows.value() : std::vector<db::QelServiceModel>{};
}

TEST_F(CloudLink, WithNewTcpAJobIsStoredAndPublishedOnTheLocalTopicUnderANewGuid) {
  auto p = StartReady();
  // The watcher must subscribe before the job is published, since a message that is not retained
  // would be missed. It listens on the service's own broker, while Publish sends to the cloud
  // broker.
  Watcher assistants(local, "deskassistant", "local/service");
  Publish("cashier/S1/aid", Job(7, "你好", "P9"));
  auto got = assistants.WaitFor(1);
  ASSERT_EQ(got.size(), 1u) << p->Stdout();
  EXPECT_EQ(got[0].first, "local/service");
  auto msg = jsonx::Json::parse(got[0].second);
  const std::string guid = msg.value("guid", "");
  // A version 4 UUID in upper case: the third group starts with 4, the fourth with 8, 9, A or B.
  EXPECT_TRUE(std::regex_match(guid, std::regex("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$")))
      << guid;
  EXPECT_EQ(msg.value("msgType", ""), "未知");
  // The default "x" makes a missing member fail; the command has to be present and empty.
  EXPECT_EQ(msg.value("command", "x"), "");
  // `value` is a string holding the job as JSON, hence the second parse. The new guid must have
  // replaced "old" inside it too.
  auto value = jsonx::Json::parse(msg.value("value", "{}"));
  EXPECT_EQ(value.value("guid", ""), guid);
  EXPECT_EQ(value.value("printId", ""), "P9");
  EXPECT_EQ(value.value("content", ""), "你好");

  // Read once without waiting, so the row must already be stored when the message has arrived.
  auto rows = StoredJobs(dir.Path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ID, guid);
  EXPECT_EQ(rows[0].MsgType, "未知");
  EXPECT_EQ(rows[0].State, 0);
  EXPECT_EQ(rows[0].PrintID, "P9");
  EXPECT_EQ(rows[0].TopicName, "cashier/S1/ack");
  EXPECT_EQ(rows[0].Value, msg.value("value", ""));

  // A reminder is neither stored nor published: the next message is the next job's.
  Publish("cashier/S1/aid", kReminder);
  Publish("cashier/S1/aid", Job(2, "bill", "P10"));
  got = assistants.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  // Command 2 maps to 打印, whereas command 7 above gave 未知. A reminder let through would have added
  // a message and a row.
  EXPECT_EQ(jsonx::Json::parse(got[1].second).value("msgType", ""), "打印");
  EXPECT_EQ(StoredJobs(dir.Path()).size(), 2u);
  // Shows that the reminder did arrive and was held back, not lost on the way.
  EXPECT_TRUE(p->WaitForOutput("收到EMQTT SRT命令["));
}

TEST_F(CloudLink, WithoutNewTcpAJobReachesTheAssistantServerAsOneLine) {
  auto s = assistantsim::Server::Start();
  ASSERT_TRUE(s.ok());
  auto assistant = std::move(s).value();
  // Replaces the config that SetUp wrote with NewTCP on, so it has to come before StartReady.
  WriteConfig(false, assistant->Port());
  auto p = StartReady();
  // The link must be up before the jobs are published, so that the line has a connection to travel
  // over.
  ASSERT_TRUE(assistant->WaitConnections(1));
  // Sent ahead of the job, so a forwarded reminder would show up as an unexpected line.
  Publish("cashier/S1/aid", kReminder);
  Publish("cashier/S1/aid", Job(7, "你好", "P9"));
  ASSERT_TRUE(assistant->WaitLines(1, 20s)) << p->Stdout();
  auto lines = assistant->Lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  // A search from the end limited to position 0 is a prefix test.
  EXPECT_EQ(line.rfind(R"(<?xml version="1.0" encoding="UTF-8"?><QelServiceData>)", 0), 0u) << line;
  // Base64 of the six UTF-8 bytes of 你好.
  EXPECT_NE(line.find("<Content>5L2g5aW9</Content>"), std::string::npos) << line;
  EXPECT_NE(line.find("<PrintId>P9</PrintId>"), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  // Over the link the job is passed on without a row in the database.
  EXPECT_TRUE(StoredJobs(dir.Path()).empty());
  EXPECT_TRUE(p->WaitForOutput("收到EMQTT通道[cashier/S1/aid] 小岚辅助信息:"));
}

}  // namespace
}  // namespace vdr::cloude2e
