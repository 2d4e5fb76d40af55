// The entry points and WorkContext over the send bench: what each event sends and what it
// does to the terminal's context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/vodaderav/work/work_testkit.h"
#include "vodaderav/work/smart_receive.h"

namespace vdr::work {
namespace {

using ::testing::ElementsAre;
using testing::DispatchBench;

class Dispatch : public DispatchBench {};

TEST_F(Dispatch, CancelKeyKeepsContextAndBusinessValues) {
  Terminal(1, kKindRoom);
  Seed(1, 33);
  testkit::LogCapture logs;
  ReceiveReminderBoxValue(1, 127);
  EXPECT_THAT(Sent(), ElementsAre("31 03 00 00 00 00 00 00"));
  auto op = getOperate(1);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->WorkKeyValue, 255);
  ASSERT_TRUE(op->Receive);
  EXPECT_EQ(op->Receive->ReceiveID, "B1");
  EXPECT_EQ(op->TakeOutBusinessAs<std::string>("destine"), "D1");
  EXPECT_TRUE(logs.Contains("设备地址 1 操作流程【业务数据-已清空】"));
}

TEST_F(Dispatch, EndKeyRemovesContextThenKeyGetsExpiredBox) {
  Terminal(1, kKindRoom);
  Seed(1, 33);
  testkit::LogCapture logs;
  ReceiveReminderBoxValue(1, 126);
  EXPECT_FALSE(getOperate(1));
  EXPECT_TRUE(logs.Contains("设备地址 1 操作流程【已结束】"));
  EXPECT_THAT(Sent(), ElementsAre("38 03 00 00 00 00 00 00", "31 03 00 00 00 00 00 00"));

  ReceiveReminderBoxValue(1, 5);
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2], "38 03 00 00 00 00 00 00");
  EXPECT_EQ(sent[3].substr(0, 23), "31 2C 02 0A B2 D9 D7 F7");
  EXPECT_TRUE(logs.Contains("设备地址 1  流程异常：操作信息已过期!"));
}

TEST_F(Dispatch, UnregisteredAddressLogsAndSendsNothing) {
  testkit::LogCapture logs;
  ReceiveCardID(200, "0000000001");
  EXPECT_TRUE(logs.Contains("地址: 200  未在系统中注册"));
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace vdr::work
