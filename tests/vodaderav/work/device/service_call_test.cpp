// Service calls and bell presses on the send bench against the fake cloud: the cloud
// operation, the reply box and where the reply goes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/vodaderav/work/device/device_bench.h"
#include "tests/vodaderav/work/helpers/helpers_testkit.h"
#include "tools/fakecloud/operating.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/service/endpoints.h"
#include "vodaderav/send/dialog_records.h"
#include "vodaderav/work/device/smart_center_console.h"
#include "vodaderav/work/rules/smart_operate.h"
#include "vodaderav/work/device/smart_service_call.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

using fakecloud::AnswerOperation;
using fakecloud::RecordedOperations;
using nlohmann::json;
using testing::Strings;
using namespace std::chrono_literals;

// "prompt seconds | rows | keys" of a reply's box, then " voice N" and " control".
std::string Shown(const std::optional<send::SynBatchMessage>& reply) {
  if (!reply) return "none";
  const auto& b = std::any_cast<const send::TReminderBox&>(reply->SendValue);
  std::string s = std::to_string(b.PromptCode) + " " + std::to_string(b.ShowTime) + "s |" + b.FirstRow + "|" +
                  b.SecondRow + "| " + b.Firstkey + "=" + std::to_string(b.FirstKeyValue);
  if (!b.Secondkey.empty()) s += " " + b.Secondkey + "=" + std::to_string(b.SecondKeyValue);
  if (reply->IsSendVoice && reply->Voice) s += " voice " + std::to_string(reply->Voice->TemplateId);
  if (reply->IsSendSmartControl) s += " control";
  return s;
}

events::CallCommand Call(const std::string& type, int64_t cancel = 0, bool robot = false) {
  return events::CallCommand{"", type, robot, cancel};
}

class ServiceCallTest : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    Standard();  // terminal 5 on channel 1
    AddTerminal(6, 1);
    Terminal(5, "R1");
    Terminal(6, "R2");
    Room("R1", "101", 1, "消费中");
    Room("R2", "102", 2, "消费中");
    Room("R3", "103", 3, "消费中");  // no terminal
    smartControlMap().Clear();
    data::RccCallMap.Clear();
    std::vector<service::Call> calls{{1, "呼叫服务员", "1", "", "", "", "", 1},
                                     {2, "取消", "2", "", "", "", "", 2},
                                     {3, "买单", "3", "", "", "", "", 3}};
    data::ShareMap.StoreList(data::kShareCall, calls);
    auto e = service::GetEndpoints();
    e.RobotServer = cloud.BaseURL();
    service::SetEndpoints(e);
    cloud.SetJSON("POST", "/saas-robot-service/api/v1/call-robot", R"({"code":200,"msg":""})");
    testing::SetShop({{"IsRoomCallSaveWorker", false}});
    AnswerOperation(cloud, 150, 200, 200, "");
    AnswerOperation(cloud, 151, 200, 200, "");
    OpenCalls(1);
  }
  void TearDown() override {
    removeOperate(5);
    DeviceBench::TearDown();
  }
  void OpenCalls(int n) {
    json list = json::array();
    for (int i = 0; i < n; ++i) list.push_back(json::object());
    AnswerOperation(cloud, 152, 200, 200, list.dump());
  }
  std::optional<send::SynBatchMessage> Process(const events::CallCommand& call, uint8_t address = 5,
                                               const std::string& room = "R1") {
    auto info = std::make_shared<service::RoomInfo>(*data::GetRoomById(room));
    return SmartServiceCall{address, info}.ProcessRoomCall(call);
  }
  // The cloud's last request of an operation, decoded.
  json Last(int code) {
    auto ops = RecordedOperations(cloud, code);
    return ops.empty() ? json() : json::parse(ops.back().value);
  }
  static bool Mentions(const json& op, const std::string& text) { return op.dump().find(text) != std::string::npos; }
  // The messages sent to `address` since the trace was cleared, without pauses.
  Strings To(uint8_t address) {
    Strings out;
    for (const auto& e : Trace())
      if (e.rfind(std::to_string(address) + " ", 0) == 0) out.push_back(e);
    return out;
  }
};

TEST_F(ServiceCallTest, CallAndCancelReplies) {
  EXPECT_EQ(Shown(Process(Call("呼叫服务员"))), "1 5s ||      正在呼叫服务,请稍后!| 确定=0 voice 19");
  EXPECT_TRUE(Mentions(Last(150), "R1"));
  EXPECT_TRUE(Mentions(Last(150), "呼叫服务员"));
  AnswerOperation(cloud, 150, 500, 200, "满了");
  EXPECT_EQ(Shown(Process(Call("呼叫服务员"))), "2 10s |呼叫时发生错误|满了| 确认=0");

  // Cancels: parameter off cancels at once.
  EXPECT_EQ(Shown(Process(Call("取消", 1))), "1 5s ||房间呼叫已结束!| 确定=0 voice 20");
  EXPECT_TRUE(Mentions(Last(151), "R1"));
  AnswerOperation(cloud, 151, 500, 200, "不行");
  EXPECT_EQ(Shown(Process(Call("取消", 1))), "2 10s |取消呼叫时发生错误|不行| 确认=0");
  // A failed read of the open calls cancels nothing.
  const auto cancels = RecordedOperations(cloud, 151).size();
  AnswerOperation(cloud, 152, 500, 200, "读不到");
  EXPECT_EQ(Shown(Process(Call("取消", 1))), "2 10s |取消呼叫时发生错误|读不到| 确认=0");
  EXPECT_EQ(RecordedOperations(cloud, 151).size(), cancels);
  // No open call: the room's control comes along.
  OpenCalls(0);
  EXPECT_EQ(Shown(Process(Call("取消", 1))), "1 5s ||当前房间没有呼叫| 确定=0 control");
  testing::SetShop({{"IsRoomCallSaveWorker", true}});
  EXPECT_EQ(Shown(Process(Call("取消", 1))), "1 5s ||当前房间没有呼叫| 确定=0 control");  // marks nothing now
  EXPECT_FALSE(getOperate(5));
}

TEST_F(ServiceCallTest, CancelByStaffCardWaitsSixSeconds) {
  testing::SetShop({{"IsRoomCallSaveWorker", true}});
  const auto cancels = RecordedOperations(cloud, 151).size();
  EXPECT_EQ(Shown(Process(Call("取消", 1))), "3 5s ||取消或结束服务请刷卡..| 取消=127");
  EXPECT_EQ(RecordedOperations(cloud, 151).size(), cancels);
  const auto op = getOperate(5);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->WorkKeyValue, kKeyCancelCall);
  ASSERT_TRUE(op->Room);
  EXPECT_EQ(op->Room->ID, "R1");
  ASSERT_TRUE(op->Card);
  EXPECT_EQ(op->Card->CardType, 6);
  EXPECT_EQ(op->expiredTime, clock::Now() + 6s);
}

TEST_F(ServiceCallTest, RobotIsAskedWhateverTheCloudAnswered) {
  AnswerOperation(cloud, 150, 500, 200, "满了");
  EXPECT_EQ(Shown(Process(Call("买单", 0, true))), "2 10s |呼叫时发生错误|满了| 确认=0");
  EXPECT_TRUE(logs.WaitFor("房间：101 机器人调度任务成功"));
  EXPECT_EQ(cloud.Requests("POST", "/saas-robot-service/api/v1/call-robot").back().Query("roomId"), "R1");
}

TEST_F(ServiceCallTest, MenuReplyGoesOutFromAPoolTask) {
  pool::InitGeneralPool();
  ReceiveCallValue(5, Call("呼叫服务员"));
  WaitFor([&] { return !To(5).empty(); });
  EXPECT_EQ(To(5).front().substr(0, 5), "5 31 ");  // the box
  ReceiveCallValue(9, Call("呼叫服务员"));
  EXPECT_TRUE(logs.Contains("地址: 9  未在系统中注册"));
  AddTerminal(7, 1);
  ReceiveCallValue(7, Call("呼叫服务员"));
  EXPECT_TRUE(logs.Contains("设备: [7] 未设置房间关联，无法响应呼叫信息"));
  Terminal(7, "R9");
  ReceiveCallValue(7, Call("呼叫服务员"));
  EXPECT_TRUE(logs.Contains("设备: [7] 房间号[R9]关联错误,找不到此房间信息"));
}

TEST_F(ServiceCallTest, BellPressesCallForTheBellsRoom) {
  pool::InitGeneralPool();
  // A digit without call type only logs.
  ReceiveRccCallMsg({5, 1, 0x0C});
  EXPECT_TRUE(logs.Contains("接收到呼叫铃命令信息: [5] 位置:[1] 命令:[C]"));
  EXPECT_TRUE(logs.Contains("呼叫列表中不存在 命令为[C] 呼叫信息"));
  EXPECT_TRUE(RecordedOperations(cloud, 150).empty());

  // A bell for the terminal's own room: the reply goes out within the handler.
  events_->Clear();
  ReceiveRccCallMsg({5, 1, 0x01});
  EXPECT_FALSE(To(5).empty());
  EXPECT_TRUE(Mentions(Last(150), "R1"));

  // A special room with a terminal: the call is that room's, the reply goes there.
  data::RccCallMap.Store("AA0001", {"RC1", "5", "AA0001", 1, "102", ""});
  events_->Clear();
  ReceiveRccCallMsg({5, 1, 0x01});
  EXPECT_TRUE(To(5).empty());
  EXPECT_FALSE(To(6).empty());
  EXPECT_TRUE(Mentions(Last(150), "R2"));

  // A special room without a terminal: the cloud hears of it, nobody gets a reply.
  data::RccCallMap.Store("AA0001", {"RC1", "5", "AA0001", 1, "103", ""});
  events_->Clear();
  ReceiveRccCallMsg({5, 1, 0x01});
  EXPECT_TRUE(Mentions(Last(150), "R3"));
  EXPECT_TRUE(Trace().empty());
  // ... and its cancel stores no card context.
  testing::SetShop({{"IsRoomCallSaveWorker", true}});
  ReceiveRccCallMsg({5, 1, 0x02});
  EXPECT_FALSE(getOperate(5));

  // An unknown special room falls back to the terminal's own room.
  testing::SetShop({{"IsRoomCallSaveWorker", false}});
  data::RccCallMap.Store("AA0001", {"RC1", "5", "AA0001", 1, "999", ""});
  events_->Clear();
  ReceiveRccCallMsg({5, 1, 0x01});
  EXPECT_TRUE(logs.Contains("呼叫特殊处理房号[999]错误，找不到此房间信息"));
  EXPECT_TRUE(Mentions(Last(150), "R1"));
  EXPECT_FALSE(To(5).empty());
}

}  // namespace
}  // namespace vdr::work
