/*
 * Keeps the adapter settings within their ranges and holds the published record that Config hands
 * out. One table of ranges, VisitRanges, serves two callers: UsbCanDefaults repairs a loaded
 * record with it, and UsbCanInRange only tests a record before a save. SaveCanConfig loads the
 * whole record, changes its adapter part and publishes the result last, so readers keep the old
 * copy until every earlier step has succeeded.
 */
#include "vodaderav/data/local/config.h"

#include "qellib/common/nodestroy/nodestroy.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utf8.h"
#include "vodaderav/data/local/panel_password.h"
#include "vodaderav/data/local/record_sync.h"

namespace vdr::local {
namespace {

Published<ConfigData> g_config;

// The ranged fields of the adapter settings: `visit`(name, value, lo, hi, default) gives
// the value each keeps.
template <class Visit>
void VisitRanges(UsbCanConfig& u, Visit visit) {
  const UsbCanConfig d;
  // The visitor gets the value widened to int64_t, and its answer is narrowed back, so it must
  // answer a value that fits the byte field.
  u.Filter = static_cast<uint8_t>(visit("filter", u.Filter, 0, 2, d.Filter));
  u.Mode = static_cast<uint8_t>(visit("mode", u.Mode, 0, 2, d.Mode));
  u.FrameType = static_cast<uint8_t>(visit("frameType", u.FrameType, 0, 1, d.FrameType));
  u.FrameFormat = static_cast<uint8_t>(visit("frameFormat", u.FrameFormat, 0, 1, d.FrameFormat));
  u.FrameDelay = visit("frameDelay", u.FrameDelay, 1, kMaxFrameDelay, d.FrameDelay);
}

bool InRange(int64_t value, int64_t lo, int64_t hi) { return value >= lo && value <= hi; }

// A stored record's field outside its range gets its default.
void UsbCanDefaults(ConfigData& c) {
  VisitRanges(c.UsbCan, [](const char* name, int64_t value, int64_t lo, int64_t hi, int64_t def) {
    // Both ends are allowed: a frameDelay of 1000 stays, while 0 or 1001 becomes 5 and is logged.
    if (InRange(value, lo, hi)) return value;
    qellog::Errorf("%s 的 %s=%d 超出范围(%d-%d) 已使用默认值%d", kConfigKey, name, value, lo, hi, def);
    return def;
  });
}

const SyncRule<ConfigData>& Rule() {
  static const SyncRule<ConfigData> s{
      "/api/k7/composite-config",
      "获取远端CAN配置 出现异常：%s 尝试修复访问机制",
      "获取远端CAN配置 出现异常：",
      "获取远端CAN配置 出现异常：",
      "获取远端CAN配置[%s] 转换发生错误： %s",
      "保存CAN配置发生错误： %s",
      CreateConfig,
      [](const ConfigData& c) { return jsonx::Encode(c); },
      [](const ConfigData& from, ConfigData& to) { to = from; },
      UsbCanDefaults};
  return s;
}

bool IsBlank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

ConfigData CreateConfig() {
  ConfigData c;
  c.Parameter.DefaultPassword = DefaultPanelPassword();
  return c;
}

Status CheckUsbCanFieldRules(const UsbCanConfig& c) {
  // The blank test is needed beside the count, since eight spaces would pass the count alone.
  // Whether the characters are hex digits is not tested.
  if (IsBlank(c.AccCode) || utils::utf8::Count(c.AccCode) != 8 || IsBlank(c.AccMask) ||
      utils::utf8::Count(c.AccMask) != 8 ||
      c.Baudrate < 10 || c.Baudrate > 1000)
    return Error("检测参数存在错误！");
  return {};
}

std::shared_ptr<const ConfigData> Config() {
  // Null until the first publish and again after ResetConfig; the defaults are then built once and
  // shared by later calls.
  if (auto p = g_config->load()) return p;
  static const NoDestroy<std::shared_ptr<const ConfigData>> defaults(std::make_shared<const ConfigData>(CreateConfig()));
  return *defaults;
}
void PublishConfig(ConfigData c) { g_config->store(std::make_shared<const ConfigData>(std::move(c))); }
void ResetConfig() { g_config->store(nullptr); }

Loaded<ConfigData> ConfigService::GetConfig(bool isSyncServer) const { return LoadRecord(*this, isSyncServer, Rule()); }

bool UsbCanInRange(const UsbCanConfig& c) {
  // Works on a copy because VisitRanges assigns to each field; the visitor answers the value it
  // was given and only notes whether it was in range.
  UsbCanConfig u = c;
  bool in = true;
  VisitRanges(u, [&](const char*, int64_t value, int64_t lo, int64_t hi, int64_t) {
    in = in && InRange(value, lo, hi);
    return value;
  });
  return in;
}

Status ConfigService::SaveCanConfig(const UsbCanConfig& c) const {
  if (!UsbCanInRange(c)) return Error("检测参数存在错误！");
  auto loaded = GetConfig(false);
  // A load error ends the save before anything is sent, although the loaded record itself would be
  // usable.
  if (!loaded.status.ok()) return loaded.status;
  if (auto st = GetHardwareCloud()->Save("/api/k7/can-config/save", jsonx::Encode(c)); !st.ok()) return st;
  // Starting from the loaded record keeps the voice options and panel parameters, which the caller
  // does not supply.
  ConfigData next = loaded.record;
  next.UsbCan = c;
  // If the row cannot be written, the published copy stays as it was.
  if (auto st = SaveData(next); !st.ok()) return st;
  PublishConfig(std::move(next));
  return {};
}

}  // namespace vdr::local
