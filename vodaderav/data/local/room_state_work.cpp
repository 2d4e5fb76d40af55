/*
 * Keeps the lamp colours and console plans in step across the cloud, the stored row and a
 * process-wide copy. Readers in the service go through Current, which serves the published copy
 * and loads with a cloud sync when there is none. A save loads the row without syncing, replaces
 * one half, sends that half to the cloud, then stores the whole record and publishes it. The order
 * matters: a failed cloud save ends the call before the new values reach the row or the readers.
 * Published records are const, so a publish swaps the pointer and leaves a record still in use
 * unchanged.
 */
#include "vodaderav/data/local/room_state_work.h"

#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/utils/utf8.h"
#include "vodaderav/data/local/record_sync.h"

namespace vdr::local {
namespace {

// Null until the first publish and again after a reset; Current takes null as the signal to load.
Published<RoomStateWorkConfig> g_room;

// Empty first colours of three states follow the colour of a neighbouring state.
void FillIns(RoomStateWorkConfig& c) {
  auto& l = c.RoomLamp;
  // With the default colours an empty ReservedColor1 becomes "FF0000", the value of FreeColor1.
  if (l.ReservedColor1.empty()) l.ReservedColor1 = l.FreeColor1;
  if (l.FinishedColor1.empty()) l.FinishedColor1 = l.UsingColor1;
  if (l.NoConsumeColor1.empty()) l.NoConsumeColor1 = l.UsingColor1;
}

// Built on the first call and shared afterwards. The whole record is compared and copied, so one
// differing field in either half brings over the cloud's full record.
const SyncRule<RoomStateWorkConfig>& Rule() {
  static const SyncRule<RoomStateWorkConfig> s{
      "/api/k7/room-composite-config",
      "获取远端房态业务配置 出现异常：%s 尝试修复访问机制",
      "获取远端房态业务配置 出现异常：",
      "获取远端房态业务配置出现异常：",
      "获取远端房态业务配置[%s] 转换发生错误： %s",
      "保存房态业务配置发生错误： %s",
      CreateRoomStateWorkConfig,
      [](const RoomStateWorkConfig& c) { return jsonx::Encode(c); },
      [](const RoomStateWorkConfig& from, RoomStateWorkConfig& to) { to = from; },
      FillIns};
  return s;
}

// An empty string counts as blank too, because the search finds nothing in it.
bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsPlanIndex(int64_t i) { return i >= -1 && i <= 10; }

}  // namespace

std::optional<TimeOfDay> FindTimeOfDay(std::string_view s) {
  auto two = [](const char* t) { return (t[0] - '0') * 10 + (t[1] - '0'); };
  // Slides an eight-character window over the text. In "T08:00:00" the window at 0 fails because
  // t[2] is '8', and the one at 1 gives 8, 0, 0. Adding 8 to the position, rather than subtracting
  // it from the size, keeps short texts from wrapping the unsigned arithmetic.
  for (std::size_t at = 0; at + 8 <= s.size(); ++at) {
    const char* t = s.data() + at;
    if (t[2] != ':' || t[5] != ':') continue;
    if (!IsDigit(t[0]) || !IsDigit(t[1]) || !IsDigit(t[3]) || !IsDigit(t[4]) || !IsDigit(t[6]) || !IsDigit(t[7]))
      continue;
    // The digits are already checked, so capping the tens digit at '5' limits minutes and seconds
    // to 59.
    if (two(t) <= 23 && t[3] <= '5' && t[6] <= '5') return TimeOfDay{two(t), two(t + 3), two(t + 6)};
  }
  return std::nullopt;
}

RoomStateWorkConfig CreateRoomStateWorkConfig() { return RoomStateWorkConfig{}; }

Status CheckRoomStateLampFieldRules(const RoomStateLampConfig& c) {
  // The reserved, no-consume and finished colours are not checked here; FillIns supplies their
  // first colours when empty.
  for (const auto* colour : {&c.FreeColor1, &c.FreeColor2, &c.UsingColor1, &c.UsingColor2, &c.CleanColor1,
                             &c.CleanColor2, &c.CallColor1, &c.CallColor2})
    if (IsBlank(*colour) || utils::utf8::Count(*colour) != 6) return Error("检测参数存在错误！");
  return {};
}

Status CheckCenterConsoleFieldRules(const RoomStateCenterConsoleConfig& c) {
  // The order of start and end is not checked, since 17:31:00 to 04:30:00 is a valid window over
  // midnight.
  for (const auto* t : {&c.Special1StartTime, &c.Special1EndTime, &c.Special2StartTime, &c.Special2EndTime})
    if (!FindTimeOfDay(*t)) return Error("检测参数存在错误！");
  return {};
}

std::shared_ptr<const RoomStateWorkConfig> RoomStateWork() {
  if (auto p = g_room->load()) return p;
  // The fallback is not put into g_room, so Current still sees null and loads the real record.
  static const NoDestroy<std::shared_ptr<const RoomStateWorkConfig>> defaults(std::make_shared<const RoomStateWorkConfig>());
  return *defaults;
}
void PublishRoomStateWork(RoomStateWorkConfig c) { g_room->store(std::make_shared<const RoomStateWorkConfig>(std::move(c))); }
void ResetRoomStateWork() { g_room->store(nullptr); }

Loaded<RoomStateWorkConfig> RoomStateWorkConfigService::Get(bool isSyncServer) const {
  return LoadRecord(*this, isSyncServer, Rule());
}

Result<std::shared_ptr<const RoomStateWorkConfig>> RoomStateWorkConfigService::Current() const {
  if (auto p = g_room->load()) return p;
  auto loaded = Get(true);
  if (!loaded.status.ok()) return loaded.status.error();
  PublishRoomStateWork(std::move(loaded.record));
  return g_room->load();
}

Result<RoomStateLampConfig> RoomStateWorkConfigService::GetRoomStateLampConfig() const {
  auto cur = Current();
  if (!cur.ok()) return cur.error();
  return cur.value()->RoomLamp;
}

Result<RoomStateCenterConsoleConfig> RoomStateWorkConfigService::GetRoomStateCenterConsoleConfig() const {
  auto cur = Current();
  if (!cur.ok()) return cur.error();
  return cur.value()->Center;
}

// The load is needed for the other half of the record: next starts as the loaded record, so Center
// survives the save.
Status RoomStateWorkConfigService::SaveRoomStateLampConfig(const RoomStateLampConfig& c) const {
  auto loaded = Get(false);
  if (!loaded.status.ok()) return loaded.status;
  RoomStateLampConfig lamp = loaded.record.RoomLamp;
  lamp.IsCallAlways = c.IsCallAlways;
  lamp.FreeColor1 = c.FreeColor1;
  lamp.UsingColor1 = c.UsingColor1;
  lamp.CleanColor1 = c.CleanColor1;
  lamp.CallColor1 = c.CallColor1;
  lamp.CallColor2 = c.CallColor2;
  lamp.ReservedColor1 = c.ReservedColor1;
  lamp.NoConsumeColor1 = c.NoConsumeColor1;
  lamp.FinishedColor1 = c.FinishedColor1;
  // The rest is fixed: what a caller sends for it is ignored.
  lamp.IsFreeAlways = lamp.IsUsingAlways = lamp.IsCleanAlways = true;
  lamp.IsReservedAlways = lamp.IsNoConsumeAlways = lamp.IsFinishedAlways = true;
  lamp.CleanColor2 = "008000";
  lamp.FreeColor2 = lamp.UsingColor2 = lamp.ReservedColor2 = lamp.NoConsumeColor2 = lamp.FinishedColor2 = "0000FF";
  // The log gets the detailed error, the caller a general one.
  if (auto st = GetHardwareCloud()->Save("/api/k7/room-state-lamp-config/save", jsonx::Encode(lamp)); !st.ok()) {
    qellog::Error(st.ErrorText());
    return Error("服务器访问异常！");
  }
  RoomStateWorkConfig next = loaded.record;
  next.RoomLamp = lamp;
  if (auto st = SaveData(next); !st.ok()) return st;
  PublishRoomStateWork(std::move(next));
  return {};
}

Status RoomStateWorkConfigService::SaveRoomStateCenterConsoleConfig(const RoomStateCenterConsoleConfig& c) const {
  // Checked before the load, so a bad index touches neither the row nor the cloud.
  for (int64_t i : {c.CenterConsoleFreePlanIndex, c.CenterConsoleUsingPlanIndex, c.CenterConsoleCleanPlanIndex,
                    c.CenterConsoleCleanPlan2Index, c.SpecialPlanIndex1, c.SpecialPlanIndex2})
    if (!IsPlanIndex(i)) return Error("检测参数存在错误！");
  auto loaded = Get(false);
  if (!loaded.status.ok()) return loaded.status;
  RoomStateCenterConsoleConfig center = c;
  auto& show = center.NewCenterConsoleShowModelIndex;
  // Four zeros would show model 0 in every position, so they become 0, 1, 2, 3. Any other
  // combination, such as 0, 0, 0, 1, is kept.
  if (show == std::array<int64_t, 4>{0, 0, 0, 0}) show = {0, 1, 2, 3};
  if (auto st = GetHardwareCloud()->Save("/api/k7/room-state-center-console-config/save", jsonx::Encode(center));
      !st.ok()) {
    qellog::Error(st.ErrorText());
    return Error("服务器访问异常！");
  }
  RoomStateWorkConfig next = loaded.record;
  next.Center = center;
  if (auto st = SaveData(next); !st.ok()) return st;
  PublishRoomStateWork(std::move(next));
  return {};
}

}  // namespace vdr::local
