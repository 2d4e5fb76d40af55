/*
 * Files reminders for workers and repeats each one to its terminal until it is acknowledged or
 * given up. processWorkerHasten turns a message into entries in a table of slots, HastenClockTask
 * sends the due ones on each tick, and RecHastenClock frees a slot when the terminal answers. A
 * slot counts as open when it has no entry or its IsFree is set. Changes to an entry are made
 * inside the table's Update, while sending and logging work on copies taken there.
 */
#include "vodaderav/work/device/smart_hasten_worker.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "qellib/common/clock/clock.h"
#include "qellib/common/clock/scope.h"
#include "qellib/common/clock/ticker.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/fault.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utils.h"
#include "qellib/tools/pool/pool.h"
#include "vodaderav/data/can_smart.h"
#include "qellib/common/concurrent/concurrent_map.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/events/events.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_address.h"
#include "vodaderav/work/rules/smart_work.h"

namespace vdr::work {
namespace {

// Keyed by slot number. Finished entries stay in the table marked free and are overwritten by a
// later filing.
NoDestroy<concurrent::ConcurrentMap<int, send::HastenClock>> workerHastenHolder;
concurrent::ConcurrentMap<int, send::HastenClock>& workerHasten() { return *workerHastenHolder; }
// Filing claims a slot under this lock, so two filings never take the same one.
NoDestroy<std::mutex> filingMu;

// If ErrorCount starts at 0 and the first send is at second 0, the next go out at about 20, 40 and
// 60, and the slot is given up at about 80.
constexpr int64_t kResendSeconds = 20;
constexpr int64_t kMaxSends = 4;

void OperatorLine(std::string text) {
  (void)pool::Submit([text = std::move(text)] { events::PublishAndPrintLog(0, text); });
}

bool IsRoomKind(int64_t kind) { return kind == kKindRoom || kind == 7 || kind == 12 || kind == 13; }

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // cannot loop forever. The searched text must not be empty.
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) s.replace(pos, from.size(), to);
}

}  // namespace

// With the buzzer on and the room type not listed, the answer is 1 or 3. A listed room type, or
// the buzzer switched off, gives 4 or 5 when overtime and 0 or 2 otherwise; IsPlayArtificer picks
// the first of each pair.
uint8_t HastenSoundType(bool overtime, const std::string& roomTypeID) {
  const auto& v = local::Config()->Voice;
  // An empty list or an empty room type never counts as listed, so an unknown room keeps the
  // buzzer.
  const bool listed = !v.BuzzerSoundFilterRoomTypeId.empty() && !roomTypeID.empty() &&
                      utils::CheckHaveSubString(v.BuzzerSoundFilterRoomTypeId, roomTypeID, ",");
  if (v.IsBuzzerSound && !listed) return v.IsPlayArtificer ? 1 : 3;  // the buzzer, overtime or not
  if (overtime) return v.IsPlayArtificer ? 4 : 5;
  return v.IsPlayArtificer ? 0 : 2;
}

// Takes the lowest open slot and returns its number, or nothing when all are in use; the reminder
// is then not filed.
std::optional<int> addToQuery(send::HastenClock reminder) {
  std::lock_guard lock(*filingMu);
  for (int slot = 0; slot < kHastenSlots; ++slot) {
    std::optional<int> taken;
    workerHasten().Update(slot, [&](std::optional<send::HastenClock>& cur) {
      if (cur && !cur->IsFree) return;
      // The slot number is written into the reminder before it is stored, so the copy that is
      // later sent carries it.
      reminder.Pos = slot;
      cur = reminder;
      taken = slot;
    });
    if (taken) return taken;
  }
  return std::nullopt;
}

void processWorkerHasten(const std::string& message) {
  qellog::Infof("接收到催钟信息 :%s", message);
  EmqHastenWorker msg;
  if (auto parsed = jsonx::Parse(message); !parsed.ok()) {
    qellog::Infof("解析催钟命令信息[%s] 发生错误:%s", message, parsed.ErrorText());
  } else if (auto st = jsonx::Decode(parsed.value(), msg); !st.ok()) {
    qellog::Infof("解析催钟命令信息[%s] 发生错误:%s", message, st.ErrorText());
  }
  const auto smart = data::GetSmartByRoomID(msg.RoomID);
  if (!smart) {
    qellog::Infof("催钟命令 房间[%s] 不存在命令自动忽略", msg.RoomID);
    return;
  }
  // An address that does not parse, or a terminal of another kind, ends the message without a log
  // line.
  const auto address = ParseBusAddress(smart->Address);
  if (!address || !IsRoomKind(smart->Type)) return;
  const auto room = data::GetRoomById(msg.RoomID);
  const std::string roomType = room ? room->RoomTypeID : "";
  const auto& voice = local::Config()->Voice;
  for (std::size_t i = 0; i < msg.HastenData.size(); ++i) {
    const auto& item = msg.HastenData[i];
    // Starts as the raw id, so the operator line still names somebody when the worker is not
    // found; in that case no reminder is filed.
    std::string shown = item.WorkerID;
    if (const auto worker = data::GetWorkerByArchivesID(item.WorkerID)) {
      shown = data::GetShowIDByWorker(worker->ID);
      send::HastenClock r;
      r.Address = *address;
      r.WorkerShowID = shown;
      // Zero seconds left is not yet overtime; only a negative value is.
      const bool overtime = item.RemainSecond < 0;
      if (!overtime) {
        r.RemainMinite = static_cast<uint8_t>(item.RemainSecond);  // the low 8 bits, as the terminal reads them
      } else if (smart->Dev.VersionNum >= 2047 && !voice.IsBuzzerSound) {
        // Overtime is sent as a positive amount, -5 as 5, and only to terminals of this version or
        // later with the buzzer off. Otherwise the field keeps its default.
        r.RemainMinite = static_cast<uint8_t>(-item.RemainSecond);
      }
      r.SoundType = HastenSoundType(overtime, roomType);
      (void)addToQuery(r);
    }
    // Texts pair with the items by position, and the list may be shorter; an item without a text
    // still files its reminder.
    if (i < msg.Content.size()) {
      std::string text = msg.Content[i];
      ReplaceAll(text, "[工号]", shown);
      OperatorLine(std::move(text));
    }
  }
}

void HastenClockTask() {
  // This runs ten times a second for the life of the process: with no reminder under way
  // (the usual case) one look at the table ends it, without a clock read per slot.
  bool underWay = false;
  // The callback returns false at the first entry in use, which ends the scan. If it went on, a
  // later free entry would set underWay back to false.
  workerHasten().Range([&](const int&, const send::HastenClock& h) { return !(underWay = !h.IsFree); });
  if (!underWay) return;
  for (int slot = 0; slot < kHastenSlots; ++slot) {
    // Read again for each slot because a send pauses for a second, which would make a single
    // reading stale for later slots.
    const int64_t now = clock::Unix(clock::Now());
    std::optional<send::HastenClock> due;
    bool gaveUp = false;
    workerHasten().Update(slot, [&](std::optional<send::HastenClock>& cur) {
      if (!cur || cur->IsFree || now - cur->LastSendTime < kResendSeconds) return;
      if (cur->ErrorCount < kMaxSends) {
        // Time and count are set before the copy is taken, so the operator line shows the number
        // of this send, and the next one is 20 seconds away even if sending throws.
        cur->LastSendTime = now;
        ++cur->ErrorCount;
        due = *cur;
      } else {
        // The slot is open again from here. The copy keeps the old reminder for the failure line
        // even if a new filing takes the slot meanwhile.
        cur->IsFree = true;
        due = *cur;
        gaveUp = true;
      }
    });
    if (!due) continue;
    const std::string shown = data::GetShowIDByWorker(due->WorkerShowID);
    if (gaveUp) {
      OperatorLine(gofmt::Sprintf("设备:%d 催钟失败 [%d] 工号:%s 催钟时间:%d", due->Address, slot, shown, due->RemainMinite));
      continue;
    }
    OperatorLine(gofmt::Sprintf("设备:%d 催钟发送%d 工号:%s 催钟时间:%d", due->Address, due->ErrorCount, shown,
                                due->RemainMinite));
    send::InitUsnSend(due->Address).SendHastenClockToDevice(*due);  // pauses 1 s itself, no lock held
  }
}

namespace {
// The running resender's scope; only StopHastenResenderForTest cancels it.
std::mutex g_resender_mu;
std::shared_ptr<clock::Scope> g_resender;
}  // namespace

// A second call while a scope is held does nothing, so two loops never send the same reminders.
void StartHastenResender() {
  std::lock_guard lock(g_resender_mu);
  if (g_resender) return;
  g_resender = clock::Scope::Root();
  (void)pool::Submit([scope = g_resender] {
    // Never cancelled in the service: the resender runs for the life of the process. Its
    // ticks wait through the clock, so a test's fake clock paces them.
    clock::Ticker tick(kHastenPeriod);
    while (tick.Next(*scope)) {
      // Faults are caught for each tick, so one failing send does not end the loop for all later
      // reminders.
      try {
        HastenClockTask();
      } catch (const std::exception& e) {
        qellog::Faultf("otherTask panics: %v", e.what());
      } catch (...) {
        qellog::Faultf("otherTask panics: %v", "unknown fault");
      }
    }
  });
}

void StopHastenResenderForTest() {
  std::lock_guard lock(g_resender_mu);
  // The loop holds its own reference to the scope, so dropping this one is harmless. The call does
  // not wait for a tick that is still running.
  if (g_resender) g_resender->Cancel();
  g_resender.reset();
}

std::string RecHastenClock(uint8_t address, uint8_t slot) {
  std::optional<send::HastenClock> freed;
  workerHasten().Update(slot, [&](std::optional<send::HastenClock>& cur) {
    // The address must match the one the reminder was sent to, so another terminal cannot free the
    // slot. A repeated answer finds the entry already free and yields an empty text.
    if (!cur || cur->IsFree || cur->Address != address) return;
    cur->IsFree = true;
    freed = *cur;
  });
  if (!freed) return {};
  return gofmt::Sprintf("催钟反馈成功[%d] 工号:%s 催钟时间:%d", static_cast<int>(slot),
                        data::GetShowIDByWorker(freed->WorkerShowID), freed->RemainMinite);
}

// Gives a copy of the entry, which may be a finished one still marked free.
std::optional<send::HastenClock> HastenSlot(int slot) { return workerHasten().Load(slot); }

void ResetHastenForTest() { workerHasten().Clear(); }

}  // namespace vdr::work
