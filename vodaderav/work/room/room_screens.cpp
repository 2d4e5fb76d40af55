// The room terminal's function screens (room states, service rows, waiting rooms, staff
// messages, room follow-up checks, clearing the room) and the room steps several card flows
// share (cleaning, ending a clock, the room-state jump, binding a member).
#include <chrono>

#include "pkg/common/common.h"
#include "pkg/setup/setup.h"
#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/business/rooms.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/helpers/clock_list.h"
#include "vodaderav/work/helpers/end_clock.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

constexpr uint8_t kKeyRoomStates = 145;
constexpr uint8_t kKeyClearRoom = 159;
constexpr size_t kRoomCheckTypesShown = 10;
constexpr size_t kMessagesShown = 4;
constexpr uint8_t kScreenRoomStates = 7;

// The state byte of a room by the cloud's text.
uint8_t RoomStateCode(const std::string& state) {
  // Two texts share code 3. A text not listed here falls through to 2, so a new state name from
  // the cloud shows up as that code and not as an error.
  if (state == "空闲") return 0;
  if (state == "使用中") return 1;
  if (state == "已完成" || state == "待结账") return 3;
  if (state == "已结账") return 4;
  return 2;
}

// Sends the state bytes of every room at once; nothing without rooms.
void SendRoomStates(uint8_t address, const std::string& roomTypeID, const std::string& workerID) {
  auto rooms = business::RoomsBusiness{workerID}.GetAllRoomStates(roomTypeID);
  if (rooms.empty()) return;
  std::vector<uint8_t> codes;
  // The bytes carry no room ids. A byte's place in the list is all that ties it to a room, so the
  // order of the rooms must be kept and none may be skipped.
  for (const auto& r : rooms) codes.push_back(RoomStateCode(r.State));
  send::InitUsnSend(address).SendRoomStateToDevice(codes);
}

send::SynBatchMessage ScreenErrorBox(uint8_t address, const std::string& text) { return Box(address, kPromptWarning, {text}); }

std::string MonthDayHourMinute() {
  // tm_mon counts from 0, hence the added 1: 5 March at 9:07 reads "03-05 09:07".
  const std::tm tm = clock::LocalTm(clock::Now());
  return gofmt::Sprintf("%02d-%02d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

}  // namespace

void LogeRule::surfaceRoomState(const std::string& roomTypeID, SmartOperate& operate) {
  SendRoomStates(Address, roomTypeID, OperatorOf(operate));
}

void LogeRule::surfaceWorkerClock(SmartOperate& operate) {
  if (!operate.Receive) {
    SynBatchMessage = operateExceptMsg(Address, {"操作异常，请检查。", "接待信息为空"});
    return;
  }
  const int cardType = operate.Card ? operate.Card->CardType : 0;
  // The key is taken from the operation first and then handed to the read, whose result decides
  // between the three answers below.
  auto rows = ReadClockList(operate, TakeClockListKey(operate));
  if (!rows.ok()) {
    SynBatchMessage = ScreenErrorBox(Address, rows.ErrorText());
  } else if (rows->empty()) {
    SynBatchMessage = ScreenErrorBox(Address, "没有员工上钟信息!");
  } else {
    SynBatchMessage = DisplayWorkerClockState(Address, cardType, *rows);
  }
  // Reached after a failed or empty read too; only the missing bill above leaves without saving.
  saveOperate(operate);
}

void LogeRule::surfacePedicureWaiting(SmartOperate& operate) {
  const std::string worker = OperatorOf(operate);
  auto rooms = business::WorkerBusiness{worker}.GetAllWorkerClockWaitInfo(worker);
  if (!rooms.ok()) {
    SynBatchMessage = ScreenErrorBox(Address, rooms.ErrorText());
  } else if (rooms->empty()) {
    SynBatchMessage = ScreenErrorBox(Address, "当前没有其它房间等待您去上钟");
  } else {
    // The list goes out through the display call and no reply is set. Only the two branches above
    // answer with a box.
    DisplayWaitWorkerClockInfo(Address, *rooms);
  }
}

void LogeRule::surfaceSmartMessage(SmartOperate& operate) {
  const std::string worker = OperatorOf(operate);
  auto messages = business::WorkerBusiness{worker}.GetSmartMessageByWorkerID(worker);
  if (!messages.ok()) {
    SynBatchMessage = ScreenErrorBox(Address, messages.ErrorText());
    return;
  }
  if (messages->empty()) {
    SynBatchMessage = Box(Address, kPromptInfo, {"您当前没有未读消息...", "", "", "任意键返回上级菜单..."});
    return;
  }
  std::vector<std::string> rows;
  // Shows the first four messages in the order they were returned; further ones are left out.
  for (size_t i = 0; i < messages->size() && i < kMessagesShown; ++i) rows.push_back((*messages)[i].Message);
  SynBatchMessage = Box(Address, kPromptInfo, rows);
}

void LogeRule::surfaceRoomCheckLog(SmartOperate& operate) {
  // Checked before anything is read, so a shop without this function gets its answer with no call
  // to the cloud.
  if (!data::ShopParameter()->Flag("IsUseRoomCheckTypeForSmart")) {
    SynBatchMessage = ScreenErrorBox(Address, "系统没有开启[房间回访功能]");
    return;
  }
  const std::string worker = OperatorOf(operate);
  auto types = business::WorkerBusiness{worker}.GetRoomCheckType(worker);
  if (!types.ok()) {
    SynBatchMessage = ScreenErrorBox(Address, types.ErrorText());
    return;
  }
  if (types->empty()) {
    SynBatchMessage = ScreenErrorBox(Address, "系统没有设置房间回访类型");
    return;
  }
  // The key and the list are set together and saved below, so that the next command finds both the
  // open selection and its types.
  operate.WorkKeyValue = kKeyRoomCheckTypes;
  operate.AppendBusiness(kValueRoomCheckTypes, *types);
  std::vector<std::string> names;
  // Up to ten names fit the selection, while the stored list keeps all types.
  for (size_t i = 0; i < types->size() && i < kRoomCheckTypesShown; ++i) names.push_back((*types)[i].Name);
  SynBatchMessage = DisplaySelectReminderBox(Address, kPromptInfo, "请选择房间回访类型", names, 10);
  saveOperate(operate);
}

void LogeRule::selectRoomCheckType(const std::string& typeName, SmartOperate& operate) {
  if (typeName.empty()) {
    SynBatchMessage = ScreenErrorBox(Address, "操作异常:回访类型为空");
    return;
  }
  // Without a bill in hand there is nothing to record the check against.
  if (!operate.Receive) {
    SynBatchMessage = operateExceptMsg(Address, {"操作异常，请检查。", "接待信息为空"});
    return;
  }
  const std::string worker = OperatorOf(operate);
  auto st = business::WorkerBusiness{worker}.AddRoomCheckLog(worker, operate.Receive->RoomID, operate.Receive->ReceiveID,
                                                              typeName, common::CurShopID());
  if (!st.ok()) {
    SynBatchMessage = ScreenErrorBox(Address, "保存房间回访记录出现异常");
    return;
  }
  // The check is already recorded here, so a card without a worker record only leaves the name
  // blank in the box.
  const std::string jobNumber = operate.Card && operate.Card->Worker ? operate.Card->Worker->ID : "";
  SynBatchMessage = Box(Address, kPromptInfo,
                        {gofmt::Sprintf("房间:%s  日期:%s", operate.Receive->RoomShowID, MonthDayHourMinute()),
                         gofmt::Sprintf("类型:%s  员工:%s", typeName, jobNumber), "房间回访记录成功！"},
                        {{"确定", 0}}, 5);
}

std::pair<send::SynBatchMessage, int> LogeRule::processRoomDepurate(const Worker& worker, const service::RoomInfo& room) {
  // The number returned with the box tells the caller the outcome: -1 when the call failed, 2 when
  // cleaning has started, 0 in the other cases.
  auto res = business::RoomsBusiness{worker.ArchivesID}.RoomDepurate(room.ID, 0, 0);
  if (!res.ok()) return {Box(Address, kPromptWarning, {"清扫发生错误！", res.ErrorText()}), -1};
  std::vector<std::string> rows;
  int64_t voice = 0;
  int state = 0;
  const std::string shown = gofmt::Sprintf("员工【%s】", data::GetShowIDByWorker(worker.ID));
  const auto shop = data::ShopParameter();
  // The order of the tests matters, as each branch relies on the ones before it having failed.
  // With code 200, IsDepurate set and DepurateType 1, mode 0 starts the cleaning and returns 2,
  // while another mode with a DepurateTime of 25 ends it, shows 25 minutes and returns 0.
  if (res->DepurateCode != 200) {
    rows = {"无打扫安排,房态已更新"};
  } else if (!shop->Flag("IsDepurate")) {
    rows = {"房态已更新"};
    voice = kVoiceCleaningEnds;
  } else if (shop->Int("DepurateType") != 1) {
    rows = {shown + "结束打扫", "房态已更新"};
    voice = kVoiceCleaningEnds;
  } else if (res->DepurateMode != 0) {
    rows = {shown + "结束打扫", gofmt::Sprintf("房态已更新 耗时%d分钟", res->DepurateTime)};
    voice = kVoiceCleaningEnds;
  } else {
    rows = {shown + "开始打扫"};
    voice = kVoiceCleaningStarts;
    state = 2;
  }
  auto reply = Box(Address, kPromptInfo, rows, {{"确定", 127}, {"房态", kKeyRoomStates}});
  // Voice stays 0 when there was no cleaning to do, and the box then comes without speech.
  if (voice) AddVoice(reply, voice);
  return {reply, state};
}

void LogeRule::artificerOffClock(SmartOperate& operate, int mode) {
  // The box is answered in both cases; the flag only decides whether the operation is saved and
  // the task sent.
  auto [reply, ok] = processClock(Smart, operate, mode);
  SynBatchMessage = reply;
  if (!ok) return;
  operate.WorkKeyValue = kKeyBoxOpen;
  // Saved before the clock-end task is sent, so the stored operation already has the new key by
  // then.
  saveOperate(operate);
  sendSmartTask(kTaskClockEnd, operate);
}

void LogeRule::jumpToRoomState(SmartOperate& operate) {
  // The states go out first and get one frame interval before the switch, so that the screen opens
  // with its data already there.
  SendRoomStates(Address, Smart.RoomTypeID, OperatorOf(operate));
  clock::Sleep(std::chrono::milliseconds(setup::Config.Sync.FrameInterval));
  // Leaving for the room-state screen ends the operation: a later command here finds none stored.
  removeOperate(Address);
  send::InitUsnSend(Address).SendSufaceToDevice(kScreenRoomStates);
}

void LogeRule::bandingClientToReceive(SmartOperate& operate) {
  // Reads the members stored by queryClientInfoForCaseHistory and uses the first one. A missing or
  // empty list and a missing bill all end in the same box.
  auto members = operate.TakeOutBusinessAs<std::vector<business::ClientAnaphylaxisDTO>>(kValueClientAnaphylaxis);
  if (!members || members->empty() || !operate.Receive) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  const auto& member = members->front();
  // The bill is updated before anything is shown, so a failed binding displays no therapy lines,
  // only the error.
  auto st = business::ReceiveBusiness{OperatorOf(operate)}.UpdateReceiveClientInfo(operate.Receive->ReceiveID,
                                                                                   member.ClientID);
  if (!st.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"绑定会员失败!", st.ErrorText()});
    return;
  }
  DisplayClientAnaphylaxis(Address, member);
  // The therapy lines reach the terminal before the reply box.
  clock::Sleep(std::chrono::milliseconds(300));
  SynBatchMessage = Box(Address, kPromptInfo, {gofmt::Sprintf("绑定成功！卡号:%s", member.ClientID)});
}

void LogeRule::roomStatusReset(SmartOperate& operate, bool showBox) {
  // Without a room there is nothing to clear, and the call ends without a reply.
  if (!operate.Room) return;
  // Works in two calls. With showBox it only asks, saves the operation and changes no room; the
  // call without showBox does the clearing. The confirm key carries kKeyClearRoom.
  if (showBox) {
    operate.WorkKeyValue = kKeyBoxOpen;
    SynBatchMessage = Box(Address, kPromptWarning, {"您确定要清房操作？", "房间将变为清扫状态", "如有消费，将被转移。"},
                          {{"取消", 0}, {"确认", kKeyClearRoom}});
    saveOperate(operate);
    return;
  }
  // A failure returns before the operation is removed, so it stays stored after the error box.
  auto st = business::RoomsBusiness{OperatorOf(operate)}.ReceivesOutRoom(operate.Room->ID);
  if (!st.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {"清房发生异常！", st.ErrorText()});
    return;
  }
  // Only the stored operation goes, by address; the room number in the box below still comes from
  // the caller's object.
  removeOperate(Address);
  send::InitUsnSend(Address).SendSufaceToDevice(0);
  // Gives the terminal time to change its screen before the success box follows.
  clock::Sleep(std::chrono::milliseconds(300));
  SynBatchMessage = Box(Address, kPromptInfo, {gofmt::Sprintf("【房间%s】清房成功！", operate.Room->ShowID)});
}

}  // namespace vdr::work
