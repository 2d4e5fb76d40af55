/*
 * Carries a wireless bell id from a terminal's report to a stored registration. A report either
 * registers the bell at once or files it in the pending map, from which BindRccCallRegInfo binds
 * it later. Registering, changing and deleting call RccCallBusiness first and touch
 * data::RccCallMap after it succeeds, so a failed call leaves that map as it was. Those paths
 * share registrationMu; filing, listing and cleaning pending entries do not take it, so the
 * pending map can change while a registration runs.
 */
#include "vodaderav/work/device/smart_rcc_call.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "pkg/http/call_share.h"
#include "qellib/common/concurrent/shared_slot.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/tools/pool/pool.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/events/events.h"
#include "vodaderav/work/rules/smart_address.h"
#include "vodaderav/work/device/smart_base_data.h"
#include "vodaderav/work/device/smart_delay_task.h"

namespace vdr::work {

namespace {
// Never destroyed: pool and wheel tasks may read it while the process exits.
concurrent::SharedSlot<const RccCallRegisterModel>& model() {
  static NoDestroy<concurrent::SharedSlot<const RccCallRegisterModel>> m(
      std::make_shared<const RccCallRegisterModel>(initRccCallRegModel()));
  return *m;
}

constexpr const char* kInvalidID = "000000";
constexpr int kBellLog = 2;
constexpr int64_t kRefusedVoiceDelaySeconds = 2;

// Binding, changing and deleting registrations, and a terminal's own registration, run
// one at a time, so one bell is never registered twice.
NoDestroy<std::mutex> registrationMu;

// The registration lock. A request that finds a registration running (its registry may be
// hanging) is refused at once instead of waiting behind it; the service's own callers wait.
std::optional<std::unique_lock<std::mutex>> HoldRegistration() {
  // Starts unlocked so that one object serves both the waiting and the trying path. It moves into
  // the returned optional and stays held until the caller's `hold` goes out of scope; an empty
  // optional means nothing is held and the caller must stop.
  std::unique_lock lock(*registrationMu, std::defer_lock);
  if (!http::RequestScope::Active()) {
    lock.lock();
  } else if (!lock.try_lock()) {
    http::RequestScope::MarkRefused();
    return std::nullopt;
  }
  return lock;
}

// Publishes from a pool task, so a caller holding the registration lock does not wait for the
// event to go out.
void OperatorLine(std::string text) {
  (void)pool::Submit([text = std::move(text)] { events::PublishAndPrintLog(kBellLog, text); });
}

void RefusedVoice(uint8_t address) {
  TimedExecSendSmartVoice(address, std::chrono::seconds(kRefusedVoiceDelaySeconds), true);
}

// The show number of the room of the terminal at `address`, "" when unknown.
std::string RoomShowOfTerminal(const std::string& address) {
  const auto smart = data::GetSmartByAddress(address);
  if (!smart || smart->RoomID.empty()) return "";
  const auto room = data::GetRoomById(smart->RoomID);
  return room ? room->ShowID : "";
}

// Collects bus addresses for a later push. Text that does not parse as a bus address is skipped
// and a repeat is dropped, so binding three bells to terminal 12 pushes its table once.
void Note(std::vector<uint8_t>& noted, const std::string& address) {
  const auto bus = ParseBusAddress(address);
  if (bus && std::find(noted.begin(), noted.end(), *bus) == noted.end()) noted.push_back(*bus);
}

void PushLater(std::vector<uint8_t> noted) {
  if (noted.empty()) return;
  (void)pool::Submit([noted = std::move(noted)] { bindRccCallToSmart(noted); });
}

// A terminal's own bell, reported with mode nonzero.
void RegisterOwnBell(uint8_t address, const std::string& lingID) {
  const std::string self = std::to_string(address);
  // Held through the checks and the registration, so no other registration can take the id between
  // the two.
  std::lock_guard hold(*registrationMu);
  if (const auto bound = data::RccCallMap.Load(lingID)) {
    // A repeated report from the terminal that already has the bell ends silently, without voice
    // or a second registration.
    if (bound->Address == self) return;
    OperatorLine(gofmt::Sprintf("呼叫铃ID[%s]  已经绑定设备[%s]", lingID, bound->Address));
    RefusedVoice(address);
    return;
  }
  if (const auto pending = RccCallRegTempMap().Load(lingID)) {
    if (pending->Address == self) return;
    OperatorLine(gofmt::Sprintf("呼叫铃ID[%s]  已经在临时列表中 待注册到设备[%s]", lingID, pending->Address));
    RefusedVoice(address);
    return;
  }
  auto saved = business::RccCallBusiness{}.Register(self, lingID, "");
  if (!saved.ok()) {
    OperatorLine(gofmt::Sprintf("呼叫铃ID[%s]  绑定到设备[%s] 发生异常：%s", lingID, self, saved.ErrorText()));
    RefusedVoice(address);
    return;
  }
  // RegisterRccCall files entries without the registration lock, so this id may have become
  // pending since the check above; a leftover entry would be registered again by the next bind.
  RccCallRegTempMap().Delete(lingID);
  data::RccCallMap.Store(saved->LingID, *saved);
  OperatorLine(gofmt::Sprintf("呼叫铃ID[%s] 绑定设备[%s] 手动上传绑定成功 记录位置:%d", lingID, self, saved->Loc));
}

}  // namespace

RccCallRegisterModel initRccCallRegModel() { return RccCallRegisterModel{0, false, 8, 8}; }

std::shared_ptr<const RccCallRegisterModel> RccCallRegModel() { return model().load(); }

// Swaps in a whole new record instead of changing fields, so a reader still holding the old one
// keeps a consistent set of values.
void SetRccCallRegModel(RccCallRegisterModel m) {
  model().store(std::make_shared<const RccCallRegisterModel>(std::move(m)));
}

concurrent::ConcurrentMap<std::string, RccCallRegInfo>& RccCallRegTempMap() {
  static NoDestroy<concurrent::ConcurrentMap<std::string, RccCallRegInfo>> m;
  return *m;
}

bool RccCallInfoSort::Less(const RccCallInfo& a, const RccCallInfo& b) {
  if (a.Address != b.Address) return a.Address < b.Address;
  return a.Loc < b.Loc;
}

void RccCallInfoSort::Sort() { std::stable_sort(List.begin(), List.end(), Less); }

void ReceiveRccCall(uint8_t address, const std::string& lingID, int64_t mod) {
  if (lingID == kInvalidID) {
    qellog::Infof("接受到无效的呼叫铃ID信息  设备[%d] 呼叫铃ID[%s]", address, lingID);
    return;
  }
  const auto smart = data::GetSmartByAddress(address);
  if (!smart) {
    OperatorLine(gofmt::Sprintf("地址: %s  未在系统中注册", std::to_string(address)));
    return;
  }
  // A nonzero mode is handled before the registration mode is read, so a terminal's own bell is
  // registered even while that mode is off.
  if (mod != 0) {
    RegisterOwnBell(address, lingID);
    return;
  }
  // One snapshot serves the whole decision; loading again further down could mix the addresses of
  // two different records.
  const auto m = RccCallRegModel();
  if (!m->IsRegisterModel) {
    OperatorLine("【无线呼叫铃】非注册模式");
    return;
  }
  if (m->RegisterType == 1) {
    RegisterRccCall(*smart, lingID);
    return;
  }
  // Reached for any RegisterType other than 1. With the start-up addresses, a report from terminal
  // 9 is refused and the operator line names terminal 8.
  if (address != m->ReceiveAddress) {
    OperatorLine(gofmt::Sprintf("【无线呼叫铃】目前仅接收 设备[%d]无线呼叫铃ID信息", m->ReceiveAddress));
    return;
  }
  // The receiving and the bind terminal may differ: with ReceiveAddress 8 and BindAddress 12, an
  // id reported by 8 is filed for 12.
  const auto bind = data::GetSmartByAddress(m->BindAddress);
  if (!bind) {
    OperatorLine(gofmt::Sprintf("呼叫铃ID[%s] 绑定设备[%s]未在系统中注册", lingID, std::to_string(m->BindAddress)));
    return;
  }
  RegisterRccCall(*bind, lingID);
}

// Files the id under itself, so a second report before the bind replaces the entry and the latest
// terminal wins. An id that is already bound is not filed; the operator hears of it when the owner
// is another terminal.
void RegisterRccCall(const data::Smart& smart, const std::string& lingID) {
  if (lingID == kInvalidID) {
    OperatorLine(gofmt::Sprintf("设备[%s] 反馈了无效的呼叫铃ID", smart.Address));
    return;
  }
  if (const auto bound = data::RccCallMap.Load(lingID)) {
    if (bound->Address != smart.Address)
      OperatorLine(gofmt::Sprintf("呼叫铃ID[%s]  已经绑定设备[%s]", lingID, bound->Address));
    return;
  }
  RccCallRegTempMap().Store(lingID, RccCallRegInfo{RoomShowOfTerminal(smart.Address), smart.Address, lingID});
  OperatorLine(gofmt::Sprintf("呼叫铃ID[%s] 进入待绑定列表 设备[%s]", lingID, smart.Address));
}

std::vector<RccCallInfo> GetRccCallByKey(const std::string& key) {
  std::string remembered;
  // The key may also be a room's show number, which is turned into the address of that room's
  // terminal. If room "301" has terminal "12", key "301" lists the bells at "12", besides a bell
  // whose own address or id is "301".
  if (!key.empty()) {
    if (const auto room = data::GetRoomByShowID(key))
      if (const auto smart = data::GetSmartByRoomID(room->ID)) remembered = smart->Address;
  }
  RccCallInfoSort sorted;
  for (const auto& bell : data::RccCallMap.Values()) {
    // An empty key lists every bell. The test for an empty `remembered` keeps a bell without an
    // address from matching a key that led to no terminal.
    if (!key.empty() && bell.Address != key && (remembered.empty() || bell.Address != remembered) &&
        bell.LingID != key)
      continue;
    sorted.List.push_back(
        RccCallInfo{bell.LingID, bell.Address, RoomShowOfTerminal(bell.Address), bell.Loc, bell.LocRemark, bell.ShopID});
  }
  sorted.Sort();
  return sorted.List;
}

// An empty roomID or locRemark leaves that field as it is. Both values are checked before the
// cloud is called, so a bad remark also stops the move to another room.
Status UpdateRccCall(const std::string& lingID, const std::string& roomID, const std::string& locRemark) {
  const auto hold = HoldRegistration();
  if (!hold) return Error(http::kCloudBusy);
  auto bell = data::RccCallMap.Load(lingID);
  if (!bell) return Error(gofmt::Sprintf("呼叫铃ID:%s 不存在！", lingID));
  std::vector<uint8_t> noted;
  bool changed = false;
  if (!roomID.empty()) {
    const auto room = data::GetRoomByShowID(roomID);
    if (!room) return Error(gofmt::Sprintf("房间号:%s 不存在！", roomID));
    const auto smart = data::GetSmartByRoomID(room->ID);
    if (!smart) return Error(gofmt::Sprintf("房间号:%s 未关联设备，请先在设备管理中关联", roomID));
    if (smart->Address != bell->Address) {
      // Both terminals need a new table: the old one has to lose the bell and the new one has to
      // gain it.
      Note(noted, bell->Address);
      Note(noted, smart->Address);
      bell->Address = smart->Address;
      changed = true;
    }
  }
  if (!locRemark.empty() && locRemark != bell->LocRemark) {
    // The remark must name an existing room because ReceiveRccCallMsg looks it up by show number
    // when the bell is pressed.
    if (!data::GetRoomByShowID(locRemark))
      return Error(gofmt::Sprintf("%s不是一个正确房间号，当前特殊处理仅支持【房间号】", locRemark));
    bell->LocRemark = locRemark;
    changed = true;
  }
  // Values equal to the stored ones cause neither a cloud write nor a push.
  if (!changed) return Status::Ok();
  auto saved = business::RccCallBusiness{}.Update(
      service::RegisterRccReq{bell->ID, bell->Address, bell->LingID, bell->LocRemark});
  if (!saved.ok()) return saved.error();
  data::RccCallMap.Store(lingID, *saved);
  // `noted` is still empty when the remark alone changed, and then no table is sent.
  PushLater(std::move(noted));
  return Status::Ok();
}

Status DelRccCallByKey(const std::string& lingID) {
  if (lingID.empty()) return Error("呼叫铃ID 不能为空");
  const auto hold = HoldRegistration();
  if (!hold) return Error(http::kCloudBusy);
  const auto bell = data::RccCallMap.Load(lingID);
  if (!bell) return Error(gofmt::Sprintf("呼叫铃ID:%s 不存在！", lingID));
  if (auto st = business::RccCallBusiness{}.DeleteByID(bell->ID); !st.ok()) return st;
  data::RccCallMap.Delete(lingID);
  std::vector<uint8_t> noted;
  // Taken from the record loaded before the deletion, since the map can no longer tell which
  // terminal had the bell.
  Note(noted, bell->Address);
  PushLater(std::move(noted));
  return Status::Ok();
}

RccCallRegInfos GetRccCallRegInfo() {
  auto list = RccCallRegTempMap().Values();
  std::stable_sort(list.begin(), list.end(),
                   [](const RccCallRegInfo& a, const RccCallRegInfo& b) { return a.RoomID < b.RoomID; });
  return list;
}

Status CleanRccCallRegInfo(const std::string& lingID) {
  // An empty id clears the whole pending list and succeeds even when there is nothing in it.
  if (lingID.empty()) {
    RccCallRegTempMap().Clear();
    return Status::Ok();
  }
  if (!RccCallRegTempMap().Delete(lingID)) return Error(gofmt::Sprintf("呼叫铃ID:%s 不存在", lingID));
  return Status::Ok();
}

Status BindRccCallRegInfo(const std::string& address) {
  const auto hold = HoldRegistration();
  if (!hold) return Error(http::kCloudBusy);
  std::vector<RccCallRegInfo> entries;
  // An empty address selects every pending entry. The set is fixed here, so ids filed during the
  // loop wait for the next bind.
  for (const auto& [id, entry] : RccCallRegTempMap().Snapshot())
    if (address.empty() || entry.Address == address) entries.push_back(entry);
  if (entries.empty()) return Error("没有可绑定呼叫铃");

  std::vector<uint8_t> noted;
  std::string failedIDs, firstError;
  for (const auto& entry : entries) {
    auto saved = business::RccCallBusiness{}.Register(entry.Address, entry.LingID, "");
    // One failure does not stop the rest. The failed entry stays pending and can be bound again;
    // if A and B fail, the ids are joined as "A,B" and followed by the error of A.
    if (!saved.ok()) {
      OperatorLine(gofmt::Sprintf("呼叫铃ID[%s]  绑定到设备[%s] 发生异常：%s", entry.LingID, entry.Address,
                                  saved.ErrorText()));
      failedIDs += (failedIDs.empty() ? "" : ",") + entry.LingID;
      if (firstError.empty()) firstError = saved.ErrorText();
      continue;
    }
    Note(noted, entry.Address);
    RccCallRegTempMap().Delete(entry.LingID);
    data::RccCallMap.Store(saved->LingID, *saved);
    if (saved->Address == entry.Address) {
      OperatorLine(gofmt::Sprintf("呼叫铃ID[%s] 绑定设备[%s] 位置:%d", saved->LingID, entry.Address, saved->Loc));
    } else {
      // The registration came back with another terminal's address, so the bell belongs there. The
      // pending entry is gone all the same, and both terminals are sent their tables.
      Note(noted, saved->Address);
      OperatorLine(gofmt::Sprintf("呼叫铃ID[%s]  已经绑定设备[%s]", entry.LingID, saved->Address));
    }
  }
  PushLater(std::move(noted));
  // An error here can mean partial success: the entries that went through are already stored and
  // their push is queued.
  if (!failedIDs.empty()) return Error("呼叫铃绑定失败：" + failedIDs + " " + firstError);
  return Status::Ok();
}

std::vector<RccCallRooms> GetRccCallRooms() {
  std::vector<RccCallRooms> out;
  // Walks terminals, not rooms, so a room with two terminals appears twice and a room without one
  // is absent.
  for (const auto& [key, smart] : data::CanSmartMap.Snapshot()) {
    if (smart.RoomID.empty()) continue;
    if (const auto room = data::GetRoomById(smart.RoomID)) out.push_back(RccCallRooms{room->ID, room->ShowID, smart.Address});
  }
  return out;
}

// Works through the list on the calling thread with a pause after each terminal, which is why
// PushLater hands it to the pool.
void bindRccCallToSmart(const std::vector<uint8_t>& addresses) {
  for (const uint8_t address : addresses) {
    OperatorLine(gofmt::Sprintf("设备[%d]  呼叫铃绑定命令已发送", address));
    HandleRccCall(address);
    FramePause();
  }
}

}  // namespace vdr::work
