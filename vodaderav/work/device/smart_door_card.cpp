/*
 * Turns one card swipe at a room door into one reply with a door mode, a beep count and sometimes
 * a box. ReceiveDoorCard finds the terminal and its room, fills a fresh service and calls
 * ReadCard, which stores the room first because the handlers and their log lines read it from
 * there. A card that belongs to a worker branches on its CardType; any other card is tried as a
 * customer's hand tag. The handlers log each decision and answer through Door, Failure or a box of
 * their own.
 */
#include "vodaderav/work/device/smart_door_card.h"

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/helpers/clock_pickers.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"

namespace vdr::work {
namespace {

constexpr int64_t kVoiceCardRefused = 12;  // a card not accepted

}  // namespace

// Both send flags are derived from the values, so a zero switches its field off. Door(0, 3) asks
// for no door action and beeps three times; Door(2, 1) sends mode 2 with one beep.
Reply SmartDoorCardService::Door(uint8_t mode, uint8_t beeps) const {
  send::SynBatchMessage m;
  m.Address = Address;
  m.IsSendControlDoor = mode != 0;
  m.ControlDoorType = mode;
  m.IsSendSoundDoor = beeps != 0;
  m.SoundDoorTimes = beeps;
  return m;
}

// No door mode, two beeps, the error in a box.
Reply SmartDoorCardService::Failure(const std::string& error) const {
  auto m = DisplayFailureBox(Address, {error});
  m.IsSendSoundDoor = true;
  m.SoundDoorTimes = 2;
  return m;
}

// room_ is read without a check, so ReadCard must have stored a room before this is called.
void SmartDoorCardService::Log(const char* format, const std::string& who) const {
  qellog::Infof(format, room_->ShowID, who);
}

Reply SmartDoorCardService::ReadCard(const std::string& cardId, const std::shared_ptr<service::RoomInfo>& room) {
  room_ = room;
  const auto worker = getWorkerInfo(cardId);
  // The worker lookup has priority: only a card id that matches no worker reaches the hand tag
  // path.
  if (!worker) return otherReadCard(cardId);
  // Lets only types 1 to 5 through, so the default case in workerReadCard stands for type 4 alone.
  // A type 0 or 6 ends here with the warning box and three beeps.
  if (worker->CardType < 1 || worker->CardType > 5) {
    auto m = DisplayReminderBox(Address, kPromptWarning, {"房间里只能刷以下几种卡", "部长卡、技师卡、茶水卡、清扫卡、小项卡"},
                                {}, 0, 0, 10);
    m.IsSendSoundDoor = true;
    m.SoundDoorTimes = 3;
    return m;
  }
  return workerReadCard(*worker);
}

Reply SmartDoorCardService::workerReadCard(const Worker& worker) {
  switch (worker.CardType) {
    case 1:
    case 5: return ministerReadCard(worker);
    case 2: return artificerReadCard(worker);
    case 3: return dustManReadCard(worker);
    default: return teaReadCard(worker);
  }
}

Reply SmartDoorCardService::ministerReadCard(const Worker& worker) {
  Log("门锁刷卡: 房间[%s]  领班卡/小项卡：%s [短开后关]", worker.ID);
  return Door(kDoorShortOpenThenClose, 1);
}

Reply SmartDoorCardService::teaReadCard(const Worker& worker) {
  Log("门锁刷卡: 房间[%s]  茶水卡：%s [短开]", worker.ID);
  return Door(kDoorShortOpen, 1);
}

// The state is fetched on each swipe and compared as exact text. The two states that call for
// cleaning hold the door open; in any other state the door still opens briefly, and three beeps
// instead of one mark the difference.
Reply SmartDoorCardService::dustManReadCard(const Worker& worker) {
  const service::RoomService svc{data::ShopClientNow()};
  const auto info = svc.GetRoomStateInfo(room_->ID);
  if (!info.ok()) {
    Log("门锁刷卡: 房间[%s] 清扫卡：%s 查询房态信息发生异常", worker.ID);
    return Failure(info.ErrorText());
  }
  if (info->State == "已结账" || info->State == "待清扫") {
    Log("门锁刷卡: 房间[%s] 清扫卡：%s [常开]", worker.ID);
    return Door(kDoorStayOpen, 1);
  }
  Log("门锁刷卡: 房间[%s] 清扫卡：%s 非打扫状态", worker.ID);
  return Door(kDoorShortOpen, 3);
}

// The order of the tests decides the answer: a failed read, no clocks at all, a pending clock in
// this room, an ended clock in this room, then nothing here. The last case and the empty list both
// give three beeps without a door mode.
Reply SmartDoorCardService::artificerReadCard(const Worker& worker) {
  const auto clocks = business::WorkerBusiness{}.QueryClockDetail(worker.ArchivesID);
  if (!clocks.ok()) {
    Log("门锁刷卡: 房间[%s] 技师卡：%s 查询上钟信息发生异常", worker.ID);
    return Failure(clocks.ErrorText());
  }
  if (clocks->empty()) {
    Log("门锁刷卡: 房间[%s] 技师卡：%s 钟房没有安排", worker.ID);
    return Door(0, 3);
  }
  const auto [first, here] = getWorkerFirstPendingClock(*clocks, room_->ID);
  if (here) {
    // A start time means the clock is running, so the door is held open without looking at clocks
    // in other rooms.
    if (!here->StartDatetime.empty()) {
      Log("门锁刷卡: 房间[%s] 技师卡：%s 已经起钟 [常开]", worker.ID);
      return Door(kDoorStayOpen, 1);
    }
    // An unstarted clock with IsNamed 0 here and a named one elsewhere gives five beeps and no
    // door mode. With IsNamed 1 here the second test is skipped and the door is held open.
    if (here->IsNamed != 1 && getWorkerNamedClockLimitCurRoom(*clocks, room_->ID)) {
      Log("门锁刷卡: 房间[%s] 技师卡：%s 其他房间有点钟 [5声警告]", worker.ID);
      return Door(0, 5);
    }
    Log("门锁刷卡: 房间[%s] 技师卡：%s 未起钟 [常开]", worker.ID);
    return Door(kDoorStayOpen, 1);
  }
  // Reached only when this room has no pending clock, so a worker whose clock here has ended can
  // still get in.
  if (getWorkerEndClock(*clocks, room_->ID).first) {
    Log("门锁刷卡: 房间[%s] 技师卡：%s 已下钟 [常开]", worker.ID);
    return Door(kDoorStayOpen, 1);
  }
  Log("门锁刷卡: 房间[%s] 技师卡：%s 当前房间没有任务", worker.ID);
  return Door(0, 3);
}

Reply SmartDoorCardService::otherReadCard(const std::string& cardId) {
  const auto band = getHandBrandInfo(cardId);
  if (!band) {
    Log("门锁刷卡: 房间[%s]   未知卡 %s", cardId);
    auto m = DisplayFailureBox(Address, {gofmt::Sprintf("卡号【%s】没有注册，请检查", cardId)});
    AddVoice(m, kVoiceCardRefused);
    m.IsSendSoundDoor = true;
    m.SoundDoorTimes = 3;
    return m;
  }
  const auto bills = business::ReceiveBusiness{}.GetReceive(band->ID, "HandBrandId");
  if (!bills.ok()) {
    Log("门锁刷卡: 房间[%s] 客户手牌：%s 查询消费信息发生异常", band->ShowID);
    return Failure(bills.ErrorText());
  }
  // The empty test must come first, since front() on an empty list is undefined. Only the first
  // bill's room is compared.
  if (bills->empty() || bills->front().RoomID != room_->ID) {
    Log("门锁刷卡: 房间[%s] 客户手牌：%s  未在当前房间消费", band->ShowID);
    return Door(0, 3);
  }
  const auto allEnded = CheckRoomAllEndClock(room_->ID);
  if (!allEnded.ok()) {
    Log("门锁刷卡: 房间[%s] 客户手牌：%s 查询消费信息发生异常", band->ShowID);
    return Failure(allEnded.ErrorText());
  }
  // While items are unfinished the door is held open, and the room state is not fetched because it
  // would not change the answer.
  if (!allEnded.value()) {
    Log("门锁刷卡: 房间[%s] 客户手牌：%s  项目未全部完成 [常开]", band->ShowID);
    return Door(kDoorStayOpen, 1);
  }
  const service::RoomService svc{data::ShopClientNow()};
  const auto info = svc.GetRoomStateInfo(room_->ID);
  if (!info.ok()) {
    // The room's state decides between toggling and a short opening: unknown, the door stays.
    Log("门锁刷卡: 房间[%s] 客户手牌：%s 查询房态信息发生异常", band->ShowID);
    return Failure(info.ErrorText());
  }
  // Matched as a substring, so other text around the marker in StatePlus does no harm. Such a room
  // gets a short opening instead of the toggle.
  if (info->StatePlus.find("过夜") != std::string::npos) {
    Log("门锁刷卡: 房间[%s] 客户手牌：%s  过夜房[短开]", band->ShowID);
    return Door(kDoorShortOpen, 1);
  }
  Log("门锁刷卡: 房间[%s] 客户手牌：%s  项目全部完成 [取反]]", band->ShowID);
  return Door(kDoorToggle, 1);
}

void ReceiveDoorCard(uint8_t address, const std::string& cardId) {
  const auto smart = data::GetSmartByAddress(address);
  if (!smart) {
    qellog::Errorf("地址: %s  未在系统中注册", std::to_string(address));
    return;
  }
  const auto room = checkRoom(smart->RoomID, address);
  if (!room) return;
  // A new service for each swipe, so no room or terminal carries over from an earlier card.
  SmartDoorCardService service;
  service.Smart = *smart;
  service.Address = address;
  auto reply = service.ReadCard(cardId, room);
  // The reply may be empty, so it is tested before its address is set to the reader that was used.
  if (reply) reply->Address = address;
  sendReply(reply);
}

}  // namespace vdr::work
