/*
 * Works out what a room's terminal should be told about lamp state, console scene and fog-glass
 * switch, leaving out whatever has not changed since the last decision. RoomSmartControl gathers
 * the inputs under a lock per room, DecideRoomControl turns them into a command and a new memory
 * without touching shared state, and the memory is stored in smartControlMap before the lock is
 * released. Nothing is sent to the terminal here; the caller receives the command. Log lines are
 * collected along the way and published afterwards from the pool.
 */
#include "vodaderav/work/device/smart_center_console.h"

#include <charconv>
#include <map>
#include <memory>
#include <mutex>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utils.h"
#include "qellib/tools/pool/pool.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/business/operating.h"
#include "vodaderav/events/events.h"

namespace vdr::work {
namespace {

// RoomLampState yields all of these except kLampCall, which DecideRoomControl lays over the others
// when a room has open calls.
constexpr int64_t kLampFree = 1, kLampInUse = 2, kLampCleaning = 3, kLampCall = 4, kLampReserved = 5,
                  kLampOpened = 6, kLampFinished = 7;
constexpr int64_t kLastScene = 15;

bool IsUsedLamp(int64_t lamp) { return lamp == kLampInUse || lamp == kLampOpened || lamp == kLampFinished; }

// "H:MM:SS" or "HH:MM:SS" as the whole text; nothing for any other text.
std::optional<local::TimeOfDay> WholeTimeOfDay(std::string_view text) {
  int part[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    // The third part takes all the remaining text, so trailing characters fail the length check:
    // "08:00:00.000" leaves "00.000" and is refused here, which sends WindowTime to its second
    // attempt.
    const auto colon = i < 2 ? text.find(':') : text.size();
    if (colon == std::string_view::npos) return std::nullopt;
    const auto digits = text.substr(0, colon);
    // Only the hour may have a single digit: "8:05:00" is read, "8:5:00" is not.
    if (digits.empty() || digits.size() > 2 || (i > 0 && digits.size() != 2)) return std::nullopt;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), part[i]);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    text.remove_prefix(i < 2 ? colon + 1 : colon);
  }
  if (part[0] > 23 || part[1] > 59 || part[2] > 59) return std::nullopt;
  return local::TimeOfDay{part[0], part[1], part[2]};
}

// A window time on the day of `now`: the whole text as a time of day, else the time of day
// the console settings' check accepts within it ("T08:00:00", "08:00:00.000").
std::optional<clock::TimePoint> WindowTime(std::string_view text, clock::TimePoint now) {
  auto t = WholeTimeOfDay(text);
  if (!t) t = local::FindTimeOfDay(text);
  if (!t) return std::nullopt;
  // The date comes from `now`, so both ends of a window lie on the current local day.
  const auto tm = clock::LocalTm(now);
  return clock::FromLocal(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, t->Hour, t->Minute, t->Second);
}

// Whether a special window holds `now`; an unreadable one gives its line and does not.
bool InWindow(int n, const std::string& start, const std::string& end, clock::TimePoint now,
              std::vector<std::string>& lines) {
  const auto from = WindowTime(start, now), to = WindowTime(end, now);
  if (!from || !to) {
    lines.push_back(gofmt::Sprintf("特殊情景模式 时段%d设置错误 %s-%s", n, start, end));
    return false;
  }
  return utils::IsMatchTime(now, from, to);
}

int64_t ChoosePlan(int64_t lamp, RoomOperatingStatus status, const local::RoomStateCenterConsoleConfig& c,
                   clock::TimePoint now, std::vector<std::string>& lines) {
  // -1 stands for no scene at all and is what a console that does not follow the room gets.
  // Otherwise the special windows count only for a free or reserved room, and window 1 wins where
  // the two overlap.
  if (!c.IsRoomLampWithCenterConsole) return -1;
  switch (lamp) {
    case kLampFree:
    case kLampReserved:
      if (c.SpecialMode) {
        if (InWindow(1, c.Special1StartTime, c.Special1EndTime, now, lines)) return c.SpecialPlanIndex1;
        if (InWindow(2, c.Special2StartTime, c.Special2EndTime, now, lines)) return c.SpecialPlanIndex2;
      }
      return c.CenterConsoleFreePlanIndex;
    case kLampCleaning:
      return status == kRoomOperatingCleaning ? c.CenterConsoleCleanPlan2Index : c.CenterConsoleCleanPlanIndex;
    default:
      return c.CenterConsoleUsingPlanIndex;
  }
}

// One mutex per room id, made on first use and never removed (a venue has few rooms).
std::mutex& RoomLock(const std::string& roomID) {
  static std::mutex mu;
  static NoDestroy<std::map<std::string, std::unique_ptr<std::mutex>>> locks;
  // `mu` guards only the map. The returned reference stays valid after it is released, because the
  // room's mutex has its own allocation and is never erased.
  std::lock_guard lk(mu);
  auto& m = (*locks)[roomID];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

void PublishLater(std::vector<std::string> lines) {
  if (lines.empty()) return;
  (void)pool::Submit([lines = std::move(lines)] {
    for (const auto& l : lines) events::PublishAndPrintLog(0, l);
  });
}

}  // namespace

concurrent::ConcurrentMap<std::string, RoomPlanIndex>& smartControlMap() {
  static NoDestroy<concurrent::ConcurrentMap<std::string, RoomPlanIndex>> m;
  return *m;
}

// Compares the whole text exactly; anything not listed, an empty text included, counts as in use.
int64_t RoomLampState(std::string_view state) {
  if (state == "已结账" || state == "待清扫") return kLampCleaning;
  if (state == "空闲") return kLampFree;
  if (state == "占用") return kLampReserved;
  if (state == "已开房") return kLampOpened;
  if (state == "待结账" || state == "已完成") return kLampFinished;
  return kLampInUse;
}

RoomControlDecision DecideRoomControl(const std::string& roomID, const service::K7RoomSateInfo& info,
                                      RoomOperatingStatus status, const local::RoomStateCenterConsoleConfig& center,
                                      const std::optional<data::FogGlassConfig>& fogGlass, clock::TimePoint now,
                                      const std::optional<RoomPlanIndex>& memory) {
  RoomControlDecision d;
  auto& c = d.Control;
  int64_t lamp = RoomLampState(info.State);
  // The scene is chosen before a call can replace the lamp state, and the switch state below
  // likewise. A room in state "空闲" with CallAmount 2 keeps its free scene and FreeState, while its
  // lamp goes out as 4.
  const int64_t plan = ChoosePlan(lamp, status, center, now, d.Lines);
  c.IsRoomLamp = true;
  if (fogGlass) {
    c.IsSendSmartSwitch = true;
    c.SmartSwitchIndex = fogGlass->SwitchIndex;
    c.SmartSwitchState = IsUsedLamp(lamp) ? fogGlass->UseState : fogGlass->FreeState;
  }
  if (info.CallAmount > 0) lamp = kLampCall;
  c.RoomLampState = lamp;

  RoomPlanIndex mem = memory.value_or(RoomPlanIndex{-1, lamp, -1, 0});
  // Without a memory this starts as true, so the first decision is remembered even if it holds no
  // valid scene.
  bool changed = !memory;
  // The same lamp state as last time is not sent again; the flag set above is withdrawn.
  if (memory && memory->LastRoomState == lamp) {
    c.IsRoomLamp = false;
  } else if (memory) {
    mem.LastRoomState = lamp;
    changed = true;
  }
  if (c.IsSendSmartSwitch) {
    if (memory && memory->LastSmartSwitchIndex == c.SmartSwitchIndex &&
        memory->LastSmartSwitchState == c.SmartSwitchState) {
      c.IsSendSmartSwitch = false;
    } else {
      mem.LastSmartSwitchIndex = c.SmartSwitchIndex;
      mem.LastSmartSwitchState = c.SmartSwitchState;
      changed = true;
    }
  }
  // A scene outside 0-15 is neither sent nor remembered. With 3, then 20, then 3 again, only the
  // first 3 causes a switch. -1 gives no line, as it means that no scene is wanted.
  if (plan < 0 || plan > kLastScene) {
    if (center.IsRoomLampWithCenterConsole && plan != -1)
      d.Lines.push_back(gofmt::Sprintf("情景模式%d 超出索引限制,不会发送此控制", plan));
  } else if (!memory || memory->LastPlanIndex != plan) {
    c.IsConsoleModeSwitch = true;
    c.ConsoleModeIndex = static_cast<uint8_t>(plan);
    d.Lines.push_back(memory ? gofmt::Sprintf("房间：%s 情景模式发生变化 %d-》%d  即将进行切换", roomID,
                                              memory->LastPlanIndex, plan)
                             : gofmt::Sprintf("房间：%s 情景模式切换至 -》%d", roomID, plan));
    mem.LastPlanIndex = plan;
    changed = true;
  }
  if (changed) d.Remember = mem;
  return d;
}

std::optional<send::SmartControlCmd> RoomSmartControl(const std::string& roomID, RoomOperatingStatus status) {
  RoomControlDecision d;
  {
    // The lock spans loading the memory, deciding and storing. Without it two checks of one room
    // could both see the old memory and both order the same switch.
    std::lock_guard hold(RoomLock(roomID));
    const auto info = service::RoomService{business::ShopClient()}.GetRoomStateInfo(roomID);
    if (!info.ok()) {
      qellog::Errorf("检查房间[%s]设备中控状态异常: %s ", roomID, info.ErrorText());
      return std::nullopt;
    }
    std::optional<data::FogGlassConfig> fogGlass;
    if (auto smart = data::GetSmartByRoomID(roomID)) {
      int64_t address = 0;
      const auto& a = smart->Address;
      // from_chars may already have written a leading number, 12 for "12a", so a text that is not
      // wholly a number is set back to 0.
      if (auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), address);
          ec != std::errc() || end != a.data() + a.size())
        address = 0;
      fogGlass = data::GetFogGlassConfigByAddress(address);
    }
    d = DecideRoomControl(roomID, *info, status, local::RoomStateWork()->Center, fogGlass, clock::Now(),
                          smartControlMap().Load(roomID));
    if (d.Remember) smartControlMap().Store(roomID, *d.Remember);
  }
  PublishLater(std::move(d.Lines));
  return d.Control;
}

}  // namespace vdr::work
