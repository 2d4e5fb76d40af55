// Call-bell registration on the send bench against the fake cloud: reports, the pending
// list, binding, the console's changes, and the bell tables pushed afterwards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "tests/vodaderav/work/device/device_bench.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/device/smart_rcc_call.h"

namespace vdr::work {
namespace {

using nlohmann::json;
using testing::Strings;

class RccRegisterTest : public testing::DeviceBench {
 protected:
  void SetUp() override {
    DeviceBench::SetUp();
    Standard();  // terminal 5 on channel 1
    for (uint8_t a : {1, 2, 9, 10}) AddTerminal(a, 1);
    Room("R1", "101", 1, "空闲");
    Room("R2", "102", 2, "空闲");
    Terminal(1, "R1");
    Terminal(2, "R2");
    data::RccCallMap.Clear();
    RccCallRegTempMap().Clear();
    SetRccCallRegModel(initRccCallRegModel());
    // The cloud registers at the next position, refuses the bells listed in refuse_.
    cloud.Handle("POST", "/api/k7/rcc-call/register", [this](const fakecloud::RecordedRequest& req) {
      auto body = json::parse(req.body);
      const std::string id = body["lingID"];
      if (refuse_.count(id)) return fakecloud::Reply{200, fakecloud::EnvelopeText(500, "null", "已满")};
      const std::string given = body["id"];
      json record = {{"id", given.empty() ? "RC-" + id : given}, {"address", body["address"]},
                     {"lingID", id}, {"loc", ++loc_}, {"locRemark", body["locRemark"]}, {"shopID", "1001"}};
      return fakecloud::Reply{200, fakecloud::EnvelopeText(200, record.dump())};
    });
    pool::InitGeneralPool();
  }
  void TearDown() override {
    SetRccCallRegModel(initRccCallRegModel());
    DeviceBench::TearDown();
  }
  // The messages to `address` since the trace was cleared, without pauses.
  Strings To(uint8_t address) {
    Strings out;
    for (const auto& e : Trace())
      if (e.rfind(std::to_string(address) + " ", 0) == 0) out.push_back(e);
    return out;
  }
  static std::vector<std::string> Pending() {
    std::vector<std::string> out;
    for (const auto& p : GetRccCallRegInfo()) out.push_back(p.LingID + "@" + p.Address + "/" + p.RoomID);
    return out;
  }
  std::set<std::string> refuse_;
  int loc_ = 0;
};

TEST_F(RccRegisterTest, ImportModeFilesReportsOfTheReceivingTerminalForTheBindTerminal) {
  ReceiveRccCall(2, "12AB3C", 0);
  EXPECT_TRUE(logs.WaitFor("【无线呼叫铃】非注册模式"));
  // As the console's save does: the record, then the import command to the receiving terminal.
  SetRccCallRegModel({0, true, 2, 1});
  send::InitUsnSend(2).EnableAddrImportMode();
  EXPECT_EQ(To(2), (Strings{"2 8E 06 FF FE AA 55 00 00"}));
  ReceiveRccCall(5, "12AB3C", 0);
  EXPECT_TRUE(logs.WaitFor("【无线呼叫铃】目前仅接收 设备[2]无线呼叫铃ID信息"));
  EXPECT_TRUE(Pending().empty());
  ReceiveRccCall(2, "12AB3C", 0);
  ReceiveRccCall(2, "000000", 0);
  EXPECT_TRUE(logs.Contains("接受到无效的呼叫铃ID信息  设备[2] 呼叫铃ID[000000]"));
  ReceiveRccCall(2, "7788AA", 0);
  refuse_.insert("7788AA");
  EXPECT_EQ(Pending(), (std::vector<std::string>{"12AB3C@1/101", "7788AA@1/101"}));
  EXPECT_TRUE(logs.WaitFor("呼叫铃ID[12AB3C] 进入待绑定列表 设备[1]"));

  // Binding: the refused bell stays pending and is reported; terminal 1 gets its table.
  events_->Clear();
  EXPECT_EQ(BindRccCallRegInfo("2").ErrorText(), "没有可绑定呼叫铃");
  const auto st = BindRccCallRegInfo("1");
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.ErrorText().rfind("呼叫铃绑定失败：7788AA ", 0), 0u) << st.ErrorText();
  EXPECT_EQ(Pending(), (std::vector<std::string>{"7788AA@1/101"}));
  EXPECT_TRUE(logs.WaitFor("呼叫铃ID[12AB3C] 绑定设备[1] 位置:1"));
  EXPECT_TRUE(logs.WaitFor("呼叫铃ID[7788AA]  绑定到设备[1] 发生异常："));
  EXPECT_TRUE(logs.WaitFor("设备[1]  呼叫铃绑定命令已发送"));
  WaitFor([&] { return To(1).size() == 2; });
  EXPECT_EQ(To(1), (Strings{"1 8F 06 FF FE AA 55 00 00", "1 8D 06 12 AB 3C 01 00 00"}));
  ASSERT_TRUE(data::RccCallMap.Load("12AB3C"));
  EXPECT_EQ(data::RccCallMap.Load("12AB3C")->Address, "1");

  // A bound bell reported again for terminal 1: silent; for another terminal, its line.
  ReceiveRccCall(2, "12AB3C", 0);
  SetRccCallRegModel({1, true, 0, 0});
  ReceiveRccCall(5, "12AB3C", 0);
  EXPECT_TRUE(logs.WaitFor("呼叫铃ID[12AB3C]  已经绑定设备[1]"));
  ReceiveRccCall(5, "5566EE", 0);  // type 1: each terminal for itself
  EXPECT_TRUE(logs.WaitFor("呼叫铃ID[5566EE] 进入待绑定列表 设备[5]"));
  EXPECT_EQ(CleanRccCallRegInfo("999999").ErrorText(), "呼叫铃ID:999999 不存在");
  EXPECT_TRUE(CleanRccCallRegInfo("5566EE").ok());
  EXPECT_TRUE(CleanRccCallRegInfo("").ok());
  EXPECT_TRUE(Pending().empty());
}

TEST_F(RccRegisterTest, TerminalsOwnBellsRegisterAtOnce) {
  Wheel();
  ReceiveRccCall(5, "ABCDEF", 1);
  EXPECT_TRUE(logs.WaitFor("呼叫铃ID[ABCDEF] 绑定设备[5] 手动上传绑定成功 记录位置:1"));
  ASSERT_TRUE(data::RccCallMap.Load("ABCDEF"));
  ReceiveRccCall(5, "ABCDEF", 1);  // bound to itself: silent
  EXPECT_EQ(cloud.Requests("POST", "/api/k7/rcc-call/register").size(), 1u);
  ReceiveRccCall(2, "ABCDEF", 1);  // bound elsewhere: its line, then voice 26 in 2 s
  EXPECT_TRUE(logs.WaitFor("呼叫铃ID[ABCDEF]  已经绑定设备[5]"));
  EXPECT_TRUE(yaxslot::GetArchetypeSlots()->IsPending("SendSmartVoice_2"));
  refuse_.insert("010203");
  ReceiveRccCall(2, "010203", 1);
  EXPECT_TRUE(logs.WaitFor("呼叫铃ID[010203]  绑定到设备[2] 发生异常："));
  ReceiveRccCall(77, "010204", 1);
  EXPECT_TRUE(logs.WaitFor("地址: 77  未在系统中注册"));
}

TEST_F(RccRegisterTest, ConsoleListsChangesAndDeletes) {
  data::RccCallMap.Store("000009", {"a", "9", "000009", 1, "", "1001"});
  data::RccCallMap.Store("00010B", {"b", "10", "00010B", 2, "", "1001"});
  data::RccCallMap.Store("00010A", {"c", "10", "00010A", 1, "", "1001"});
  data::RccCallMap.Store("000001", {"d", "1", "000001", 1, "", "1001"});
  std::vector<std::string> listed;
  for (const auto& i : GetRccCallByKey("")) listed.push_back(i.Address + ":" + std::to_string(i.Loc));
  EXPECT_EQ(listed, (std::vector<std::string>{"1:1", "10:1", "10:2", "9:1"}));
  const auto byRoom = GetRccCallByKey("101");  // room show number → terminal 1
  ASSERT_EQ(byRoom.size(), 1u);
  EXPECT_EQ(byRoom[0].RoomID, "101");
  EXPECT_EQ(GetRccCallByKey("00010B").size(), 1u);
  EXPECT_EQ(GetRccCallByKey("10").size(), 2u);

  EXPECT_EQ(UpdateRccCall("FFFFFF", "", "").ErrorText(), "呼叫铃ID:FFFFFF 不存在！");
  EXPECT_EQ(UpdateRccCall("000001", "999", "").ErrorText(), "房间号:999 不存在！");
  Room("R3", "103", 3, "空闲");
  EXPECT_EQ(UpdateRccCall("000001", "103", "").ErrorText(), "房间号:103 未关联设备，请先在设备管理中关联");
  EXPECT_EQ(UpdateRccCall("000001", "", "998").ErrorText(), "998不是一个正确房间号，当前特殊处理仅支持【房间号】");
  // Only the note: the cloud record changes, nothing is pushed.
  events_->Clear();
  ASSERT_TRUE(UpdateRccCall("000001", "", "102").ok());
  EXPECT_EQ(data::RccCallMap.Load("000001")->LocRemark, "102");
  ASSERT_TRUE(UpdateRccCall("000001", "", "").ok());  // an empty note keeps the stored one
  EXPECT_EQ(data::RccCallMap.Load("000001")->LocRemark, "102");
  EXPECT_EQ(cloud.Requests("POST", "/api/k7/rcc-call/register").size(), 1u);
  // A move to room 102: both terminals get their tables.
  ASSERT_TRUE(UpdateRccCall("000001", "102", "").ok());
  EXPECT_EQ(data::RccCallMap.Load("000001")->Address, "2");
  WaitFor([&] { return !To(1).empty() && To(2).size() == 2; });
  EXPECT_EQ(To(1), (Strings{"1 8F 06 FF FE AA 55 00 00"}));

  EXPECT_EQ(DelRccCallByKey("").ErrorText(), "呼叫铃ID 不能为空");
  EXPECT_EQ(DelRccCallByKey("FFFFFF").ErrorText(), "呼叫铃ID:FFFFFF 不存在！");
  cloud.SetJSON("DELETE", "/api/k7/rcc-call/1001/a", fakecloud::EnvelopeText(200, "null"));
  events_->Clear();
  ASSERT_TRUE(DelRccCallByKey("000009").ok());
  EXPECT_FALSE(data::RccCallMap.Load("000009"));
  WaitFor([&] { return To(9) == Strings{"9 8F 06 FF FE AA 55 00 00"}; });

  const auto rooms = GetRccCallRooms();
  ASSERT_EQ(rooms.size(), 2u);
  EXPECT_EQ(rooms[0].ShowID, "101");
  EXPECT_EQ(rooms[0].Address, "1");
}

}  // namespace
}  // namespace vdr::work
