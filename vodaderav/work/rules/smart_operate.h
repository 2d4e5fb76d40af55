// The operation context of a terminal: what the terminal waits for next and the room,
// bill, clock and card its conversation is about, one per bus address in OperateMap.
//
// Copy on read, write back:
//   1. an event handler takes a copy (getOperate to continue a pending step, GetOperate to
//      start one with this event's room and card);
//   2. it changes the copy (SetWorkerUseExpired, the references, the business values);
//   3. before it answers it writes the copy back (saveOperate, cleanOperate,
//      setOperateMain) or removes the stored context (removeOperate). The last write wins.
//
// What a copy shares with the stored context and with every other copy of it:
//   - the records behind Room, Receive, ClockInfo and Card (and the Worker / HandBrand
//     behind Card) are shared: a change *inside* them (e.g. `op.Card->Worker = w`) is seen
//     at once through the store and every copy;
//   - the business-value map is shared the same way: AppendBusiness / DelBusiness on any
//     copy change the stored context at once;
//   - the context's own fields (WorkKeyValue, expiredTime, and *which* record a reference
//     points to, e.g. `op.Receive = getReceiveInfoByReceive(bill)`) reach the store only
//     when the copy is written back.
// A workflow that wants a private record replaces the reference (std::make_shared) instead
// of changing the shared one in place.
//
// All reads and writes of one terminal's context happen under that terminal's key lock
// (the inbound handler holds it), so the records behind the references need no lock of
// their own. The business-value map has one anyway: a room task may outlive the event.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qellib/common/clock/clock.h"
#include "qellib/common/result/result.h"
#include "qellib/common/concurrent/concurrent_map.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::service {
struct RoomInfo;  // vodaderav/service/room.h
}
namespace vdr::business {
struct ReceiveDTO;            // vodaderav/business/receive_dto.h
struct WorkerClockDetailRes;  // vodaderav/business/worker_dto.h
}

namespace vdr::work {

// Key values of the context that the dispatch itself sets (the workflows use 1 to 54).
inline constexpr int kWorkKeyMain = 5;       // the main screen, resting state
inline constexpr int kWorkKeyCleared = 255;  // cleared by a cancel key, resting state

// A staff member as a card read gives it (copied from the base-data worker).
struct Worker {
  std::string ArchivesID;  // archive id: the acting worker (WorkerID) of every facade
  std::string ID;          // job number, full form
  std::string Name;
  std::string HeadshipID;
  std::string Sex;
  std::string CardID;
  int CardType = 0;  // 1 floor manager, 2 technician, 3 cleaner, 4 tea server, 5 small-item worker, 6 call cancel
  std::string PopedomvVlue;  // permission digits
};

// Whether the staff member holds the right of permission digit `digit` (0-based): that
// character of the permission digits is '6'. A shorter text grants nothing. Digit 0 ends
// others' clocks, clears rooms and orders for oneself; digit 2 deletes a started item;
// digit 9 handles reservations.
inline bool HasRight(const Worker& w, size_t digit) {
  return w.PopedomvVlue.size() > digit && w.PopedomvVlue[digit] == '6';
}

// A customer wristband.
struct HandBrand {
  std::string ID;
  std::string ShowID;  // the number printed on it
  std::string CabinetLockCardID;
  std::string Type;  // the wristband's sex text, "男" / "女"
};

// The service clock a conversation works on. (Not send::WorkerClockInfo, the clock list screen.)
struct WorkerClockInfo {
  std::string ConsumeID;
  std::string ConsumeWorkerID;  // the clock's own id
  std::string GoodsID;
  std::string GoodsName;
  int IsNamed = 0;  // 1 named clock "点钟", else queue clock "排钟"
};

// The bill a conversation is about.
struct ReceiveInfo {
  std::string ReceiveID;
  std::string RoomID;
  std::string RoomShowID;
  std::string HandBrandID;
  std::string HandBrandShowID;
  int SeatNumber = 0;
  std::string JoinID;  // the group of joined bills
};

// Card kinds of a context's card.
inline constexpr int kCardFloorManager = 1;
inline constexpr int kCardTechnician = 2;
inline constexpr int kCardCleaner = 3;
inline constexpr int kCardTeaServer = 4;
inline constexpr int kCardSmallItem = 5;
inline constexpr int kCardSystem = 6;  // the system card used when a service call is cancelled
inline constexpr int kCardHandBrand = 11;

// The card that started or continues a conversation.
struct CardInfo {
  std::shared_ptr<work::Worker> Worker;        // staff cards (types 1 to 5); none for 6 and 11
  std::shared_ptr<work::HandBrand> HandBrand;  // type 11
  int CardType = 0;

  // Types 1 to 6: the worker (empty for type 6), no error. Any other type: "非员工卡类！".
  Result<std::shared_ptr<work::Worker>> GetWorker() const;
};

// A card of the worker's CardType with that worker and no wristband.
std::shared_ptr<CardInfo> initWorkerCard(std::shared_ptr<Worker> worker);
// A card of type 11 with that wristband and no worker.
std::shared_ptr<CardInfo> initHandBrandCard(std::shared_ptr<HandBrand> handBrand);
// A card of type 6 with neither.
std::shared_ptr<CardInfo> initAnyCard();

// Named intermediate values of a flow ("handBrand", "worker-clock-state", "destine",
// "msg-title", ...). Shared by a stored context and all its copies (see the top).
class BusinessValues {
 public:
  void Set(const std::string& key, std::any v);
  void Delete(const std::string& key);
  std::optional<std::any> Get(const std::string& key) const;
  bool Contains(const std::string& key) const;
  size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::any> values_;
};

// The operation context of one terminal.
struct SmartOperate {
  uint8_t Address = 0;                              // key in OperateMap
  std::shared_ptr<service::RoomInfo> Room;          // may be empty
  std::shared_ptr<ReceiveInfo> Receive;             // may be empty
  std::shared_ptr<WorkerClockInfo> ClockInfo;       // may be empty
  std::shared_ptr<CardInfo> Card;                   // may be empty
  int WorkKeyValue = kWorkKeyMain;                  // what the terminal waits for next
  clock::TimePoint expiredTime{};                   // the pending step is valid up to and including it
  std::shared_ptr<BusinessValues> BusinessValue;    // never empty in a context of NewOperate/GetOperate

  // WorkKeyValue = key and expiredTime = now + d. Does not store.
  void SetWorkerUseExpired(int key, clock::Duration d);
  // True while now <= expiredTime (the step is still valid), false once it has passed.
  bool CheckExpired() const;

  // Business values (shared; effective at once, see the top).
  void AppendBusiness(const std::string& key, std::any v);
  void DelBusiness(const std::string& key);
  // The value and whether it exists; nothing for a missing key.
  std::optional<std::any> TakeOutBusiness(const std::string& key) const;
  // The value as T; nothing when it is missing or of another type (a programming error,
  // logged at Error "业务数据 %s 类型错误").
  template <class T>
  std::optional<T> TakeOutBusinessAs(const std::string& key) const;
};

// Address → context, stored by value. Never destroyed (pool tasks may outlive exit handlers).
inline NoDestroy<concurrent::ConcurrentMap<uint8_t, SmartOperate>> OperateMapHolder;
inline concurrent::ConcurrentMap<uint8_t, SmartOperate>& OperateMap = *OperateMapHolder;

// --- store operations ----------------------------------------------------------------------
// A context with that address, room and card, key value 5, expiry now, no bill, no clock and
// an empty business-value map. Nothing is stored.
SmartOperate NewOperate(uint8_t aAddress, std::shared_ptr<service::RoomInfo> room, std::shared_ptr<CardInfo> card);
// A copy of the stored context with Room and Card replaced by the arguments, even when they
// are empty; without a stored context NewOperate. Nothing is stored.
SmartOperate GetOperate(uint8_t aAddress, std::shared_ptr<service::RoomInfo> room, std::shared_ptr<CardInfo> card);
// A copy of the stored context, or nothing.
std::optional<SmartOperate> getOperate(uint8_t aAddress);
// Stores the context under its Address, replacing what was there.
void saveOperate(const SmartOperate& operate);
// Deletes the stored context; Info "设备地址 %d 操作流程【已结束】".
void removeOperate(uint8_t aAddress);
// Key value 255 on the copy, stored; Info "设备地址 %d 操作流程【业务数据-已清空】". Business
// values, bill and every other field stay.
void cleanOperate(SmartOperate& operate);
// Key value 5 on the copy, stored; Info "设备地址 %d 操作键设置为主界面".
void setOperateMain(SmartOperate& operate);

// --- bill references -----------------------------------------------------------------------
// From a bill: ReceiveID = ID, RoomID, RoomShowID, HandBrandID = HandbrandID, HandBrandShowID =
// HandbrandShowID, JoinID = GroupID, SeatNumber 0.
std::shared_ptr<ReceiveInfo> getReceiveInfoByReceive(const business::ReceiveDTO& receive);
// From a staff clock: ReceiveID, RoomID, RoomShowID, HandBrandID, HandBrandShowID; no group, seat 0.
std::shared_ptr<ReceiveInfo> getReceiveInfo(const business::WorkerClockDetailRes& clock);

// --- the delayed room task -------------------------------------------------------------------
// Task types the workflows pass.
inline constexpr const char* kTaskOpenBill = "开单";       // after a bill was opened
inline constexpr const char* kTaskClockStart = "起钟";     // after a clock started
inline constexpr const char* kTaskClockEnd = "下钟";       // after a clock ended
inline constexpr const char* kTaskAllClocksEnd = "全部下钟";

// What a room task hands to the room's smart-task flow.
struct ReceiveTaskMessage {
  uint8_t Address = 0;
  std::string RoomID;        // from the bill reference
  std::string ExternalType;  // the task type
  std::string ConsumeId;     // from the clock
  std::string GoodsId;       // from the clock
  std::string ReceiveId;     // from the bill reference
};

// Call it directly from the workflow (no need to submit it yourself): it takes the ids of
// the context *now* (address, bill reference, clock) and submits the room task to the
// default task pool (pool::SubmitDefault), which, outside the terminal's lock:
//   1. waits 3 s and hands the record to the smart-task flow (GetSmartTaskMessage);
//   2. only for "下钟": reads the room's consumption lines (empty acting worker); when every
//      line has an end time it waits 1 s more and hands the record again as "全部下钟".
//      When the cloud cannot be read it logs at Error "房间:%s 下钟后检查全部下钟失败：%s" and
//      sends no "全部下钟".
void sendSmartTask(const std::string& taskType, const SmartOperate& operate);

// --- template ----------------------------------------------------------------------------------
void logBusinessTypeError(const std::string& key);

template <class T>
std::optional<T> SmartOperate::TakeOutBusinessAs(const std::string& key) const {
  auto v = TakeOutBusiness(key);
  if (!v) return std::nullopt;
  if (auto* p = std::any_cast<T>(&*v)) return *p;
  logBusinessTypeError(key);
  return std::nullopt;
}

}  // namespace vdr::work
