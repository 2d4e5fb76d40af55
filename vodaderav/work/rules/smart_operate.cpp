/*
 * Keeps what a terminal's conversation needs between two events and starts the delayed room task.
 * GetOperate or NewOperate gives the caller a working copy, the setters change it, and saveOperate
 * puts it into OperateMap; cleanOperate and setOperateMain are that same save with a resting key
 * value set first. The business-value map is the exception, since copies point to one map and its
 * mutex guards each call. sendSmartTask reads the bill and clock from a context and leaves the
 * rest to a pool task.
 */
#include "vodaderav/work/rules/smart_operate.h"

#include <chrono>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/business/worker_dto.h"
#include "vodaderav/work/rules/smart_room_control.h"

namespace vdr::work {

// --- cards -----------------------------------------------------------------------------------
Result<std::shared_ptr<Worker>> CardInfo::GetWorker() const {
  // The range test lets type 6 through as well, so a result without an error can still hold a null
  // worker. Types 0 and 11 lie outside it and get the error.
  if (CardType >= kCardFloorManager && CardType <= kCardSystem) return Worker;
  return Error("非员工卡类！");
}

std::shared_ptr<CardInfo> initWorkerCard(std::shared_ptr<Worker> worker) {
  auto card = std::make_shared<CardInfo>();
  // The type is read before the next line moves the worker away. A null worker gives type 0, which
  // GetWorker refuses.
  card->CardType = worker ? worker->CardType : 0;
  card->Worker = std::move(worker);
  return card;
}

std::shared_ptr<CardInfo> initHandBrandCard(std::shared_ptr<HandBrand> handBrand) {
  auto card = std::make_shared<CardInfo>();
  card->CardType = kCardHandBrand;
  card->HandBrand = std::move(handBrand);
  return card;
}

std::shared_ptr<CardInfo> initAnyCard() {
  auto card = std::make_shared<CardInfo>();
  card->CardType = kCardSystem;
  return card;
}

// --- business values ---------------------------------------------------------------------------
void BusinessValues::Set(const std::string& key, std::any v) {
  std::lock_guard lock(mu_);
  // An existing key takes the new value and its type, so a later TakeOutBusinessAs with the former
  // type logs an error and gives nothing.
  values_.insert_or_assign(key, std::move(v));
}

void BusinessValues::Delete(const std::string& key) {
  std::lock_guard lock(mu_);
  values_.erase(key);
}

std::optional<std::any> BusinessValues::Get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // The value is copied while the lock is held, so the caller keeps it even if the key is deleted
  // right after. A stored shared_ptr still points to the shared object.
  return it->second;
}

bool BusinessValues::Contains(const std::string& key) const {
  std::lock_guard lock(mu_);
  // The answer holds only while the lock does. Code that needs the value should call Get once and
  // test the optional.
  return values_.count(key) != 0;
}

size_t BusinessValues::Size() const {
  std::lock_guard lock(mu_);
  return values_.size();
}

// Defined outside the TakeOutBusinessAs template, so the header need not include qellog.
void logBusinessTypeError(const std::string& key) { qellog::Errorf("业务数据 %s 类型错误", key); }

// --- the context ---------------------------------------------------------------------------------
void SmartOperate::SetWorkerUseExpired(int key, clock::Duration d) {
  WorkKeyValue = key;
  // With d = 16 s set at 10:00:00, CheckExpired stays true through 10:00:16 and is false after it.
  expiredTime = clock::Now() + d;
}

bool SmartOperate::CheckExpired() const { return clock::Now() <= expiredTime; }

void SmartOperate::AppendBusiness(const std::string& key, std::any v) {
  // A context built by hand (not through NewOperate) gets its map on first use.
  if (!BusinessValue) BusinessValue = std::make_shared<BusinessValues>();
  BusinessValue->Set(key, std::move(v));
}
void SmartOperate::DelBusiness(const std::string& key) {
  if (BusinessValue) BusinessValue->Delete(key);
}
std::optional<std::any> SmartOperate::TakeOutBusiness(const std::string& key) const {
  if (!BusinessValue) return std::nullopt;
  return BusinessValue->Get(key);
}

// --- store -----------------------------------------------------------------------------------------
SmartOperate NewOperate(uint8_t aAddress, std::shared_ptr<service::RoomInfo> room, std::shared_ptr<CardInfo> card) {
  SmartOperate op;
  op.Address = aAddress;
  op.Room = std::move(room);
  op.Card = std::move(card);
  op.WorkKeyValue = kWorkKeyMain;
  // The expiry is the present moment, so CheckExpired turns false as soon as the clock moves on; a
  // step that waits needs SetWorkerUseExpired first.
  op.expiredTime = clock::Now();
  op.BusinessValue = std::make_shared<BusinessValues>();
  return op;
}

SmartOperate GetOperate(uint8_t aAddress, std::shared_ptr<service::RoomInfo> room, std::shared_ptr<CardInfo> card) {
  auto stored = OperateMap.Load(aAddress);
  if (!stored) return NewOperate(aAddress, std::move(room), std::move(card));
  // Only room and card are replaced. Key value, expiry, bill and clock carry over, so a new card
  // can still continue the pending step.
  stored->Room = std::move(room);
  stored->Card = std::move(card);
  if (!stored->BusinessValue) stored->BusinessValue = std::make_shared<BusinessValues>();
  return *stored;
}

std::optional<SmartOperate> getOperate(uint8_t aAddress) { return OperateMap.Load(aAddress); }

void saveOperate(const SmartOperate& operate) {
  if (!operate.BusinessValue) {
    SmartOperate copy = operate;
    // The parameter is const, so the new map goes into the stored copy and the caller's context
    // keeps its null pointer.
    copy.BusinessValue = std::make_shared<BusinessValues>();
    OperateMap.Store(operate.Address, std::move(copy));
    return;
  }
  OperateMap.Store(operate.Address, operate);
}

void removeOperate(uint8_t aAddress) {
  // Copies already taken stay usable, and saving one of them afterwards puts the context back into
  // the map.
  OperateMap.Delete(aAddress);
  qellog::Infof("设备地址 %d 操作流程【已结束】", aAddress);
}

void cleanOperate(SmartOperate& operate) {
  operate.WorkKeyValue = kWorkKeyCleared;
  saveOperate(operate);
  qellog::Infof("设备地址 %d 操作流程【业务数据-已清空】", operate.Address);
}

void setOperateMain(SmartOperate& operate) {
  // Bill, clock, card and expiry keep their values; the key value alone marks the resting state.
  operate.WorkKeyValue = kWorkKeyMain;
  saveOperate(operate);
  qellog::Infof("设备地址 %d 操作键设置为主界面", operate.Address);
}

// --- bill references -----------------------------------------------------------------------------
std::shared_ptr<ReceiveInfo> getReceiveInfoByReceive(const business::ReceiveDTO& receive) {
  // A fresh record, so assigning it to one copy's Receive leaves the bill that other copies point
  // to unchanged.
  auto r = std::make_shared<ReceiveInfo>();
  r->ReceiveID = receive.ID;
  r->RoomID = receive.RoomID;
  r->RoomShowID = receive.RoomShowID;
  r->HandBrandID = receive.HandbrandID;
  r->HandBrandShowID = receive.HandbrandShowID;
  r->JoinID = receive.GroupID;
  return r;
}

std::shared_ptr<ReceiveInfo> getReceiveInfo(const business::WorkerClockDetailRes& clock) {
  auto r = std::make_shared<ReceiveInfo>();
  r->ReceiveID = clock.ReceiveID;
  r->RoomID = clock.RoomID;
  r->RoomShowID = clock.RoomShowID;
  r->HandBrandID = clock.HandbrandID;
  r->HandBrandShowID = clock.HandbrandShowID;
  return r;
}

// --- room task ---------------------------------------------------------------------------------------
namespace {

// The room task of one event: 3 s after it the event's smart-task flow; after a clock end,
// when every clock of the room has ended, 1 s later the all-clocks-ended flow. A cloud that
// cannot be read sends no all-clocks-ended flow.
void RunRoomTask(ReceiveTaskMessage msg) {
  clock::Sleep(std::chrono::seconds(3));
  GetSmartTaskMessage(msg);
  if (msg.ExternalType != kTaskClockEnd) return;
  // The clocks are read after the wait and the first flow, not at the event: one that ended 2 s
  // after it can already count as ended.
  auto ended = business::ReceiveBusiness{}.IsAllClockDown(msg.RoomID);  // empty acting worker
  if (!ended.ok()) {
    qellog::Errorf("房间:%s 下钟后检查全部下钟失败：%s", msg.RoomID, ended.ErrorText());
    return;
  }
  if (!ended.value()) return;
  clock::Sleep(std::chrono::seconds(1));
  // The same record is sent again, so its clock, item and bill ids are still those of the clock
  // that ended.
  msg.ExternalType = kTaskAllClocksEnd;
  GetSmartTaskMessage(msg);
}

}  // namespace

void sendSmartTask(const std::string& taskType, const SmartOperate& operate) {
  ReceiveTaskMessage msg;
  msg.Address = operate.Address;
  msg.ExternalType = taskType;
  // The ids are copied as strings, so later changes to the shared bill do not reach the task.
  // Without a bill or clock they stay empty and the task is submitted all the same.
  if (operate.Receive) {
    msg.RoomID = operate.Receive->RoomID;
    msg.ReceiveId = operate.Receive->ReceiveID;
  }
  if (operate.ClockInfo) {
    msg.ConsumeId = operate.ClockInfo->ConsumeID;
    msg.GoodsId = operate.ClockInfo->GoodsID;
  }
  // Only msg is captured, so the context may be gone when the task runs. A refused submit is
  // logged and the caller is not told.
  auto st = pool::SubmitDefault([msg = std::move(msg)] { RunRoomTask(msg); });
  if (!st.ok()) qellog::Errorf("设备地址 %d 房间任务【%s】提交失败：%s", operate.Address, taskType, st.ErrorText());
}

}  // namespace vdr::work
