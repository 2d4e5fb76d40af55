/*
 * Records when a terminal's sub-modules were last seen, in the table and in the shared map. Online
 * merges the new times into the terminal's stored row, saves it and then replaces its map entry;
 * InitModuleOnline fills the map from the same rows at start-up. The JSON functions translate
 * between numeric module codes and the text keys of the stored form.
 */
#include "vodaderav/data/local/module_online.h"

#include <charconv>
#include <vector>

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/data/local/data_model.h"

namespace vdr::local {
namespace {
template <class J>
void Encode(J& j, const OnlineInfo& v) {
  // Keys in text order, as the stored files have them ("111" before "40").
  std::map<std::string, std::string> sorted;
  // The map in memory is ordered by number, so the codes are re-sorted as text here.
  for (const auto& [code, at] : v.Modules) sorted[std::to_string(code)] = FormatInstant(at);
  J modules = J::object();
  for (const auto& [code, at] : sorted) modules[code] = at;
  j = J::object();
  j["Modules"] = std::move(modules);
}
}  // namespace

void to_json(jsonx::OJson& j, const OnlineInfo& v) { Encode(j, v); }
void to_json(jsonx::Json& j, const OnlineInfo& v) { Encode(j, v); }

bool DecodeValue(const jsonx::Json& j, OnlineInfo& v, jsonx::Ctx& ctx) {
  // A null, like a missing "Modules" below, is accepted and adds nothing.
  if (j.is_null()) return true;
  if (!j.is_object()) return ctx.Fail(j, "OnlineInfo");
  const auto* modules = jsonx::Find(j, "Modules");
  if (!modules || modules->is_null()) return true;
  if (!modules->is_object()) return ctx.Fail(*modules, "map[int]time.Time");
  for (auto it = modules->begin(); it != modules->end(); ++it) {
    int64_t code = 0;
    const std::string& key = it.key();
    auto [p, ec] = std::from_chars(key.data(), key.data() + key.size(), code);
    // The whole key must be a number: "80" passes, while "80x" stops at the x and fails, as does
    // an empty key.
    if (ec != std::errc() || p != key.data() + key.size()) return ctx.Fail(*modules, "map[int]time.Time");
    Instant at;
    if (!jsonx::DecodeValue(it.value(), at, ctx)) return false;
    v.Modules[code] = at;
  }
  return true;
}

Status SmartModuleOnlineService::Online(const std::string& address, const SmartModuleState& s) const {
  const Instant now = Instant::Now();
  std::vector<int64_t> seen;
  for (auto [state, code] : {std::pair{s.CenterConsole, kModuleCenterConsole}, std::pair{s.RoomLamp, kModuleRoomLamp},
                             std::pair{s.RCCall, kModuleRCCall}, std::pair{s.IRC, kModuleIRC},
                             std::pair{s.SwitchPanel, kModuleSwitchPanel},
                             std::pair{s.BlueToothAudio, kModuleBlueToothAudio}})
    if (state > 0) seen.push_back(code);
  // With nothing connected, neither the row nor the map is touched, and earlier times stay.
  if (seen.empty()) return {};

  OnlineInfo info;
  auto row = table_.Get(address);
  if (row.ok()) {
    // A row that does not decode ends the call, so it is not overwritten; a missing row starts
    // from an empty record.
    if (auto st = jsonx::DecodeText(row.value().Value, info); !st.ok()) return st;
  } else if (!db::IsNotFound(row.error())) {
    return row.error();
  }
  // Only the codes seen now get the new time. If 80 is stored and 40 is reported, 80 keeps its old
  // time beside the new 40.
  for (int64_t code : seen) info.Modules[code] = now;
  auto text = EncodeRecord(info);
  if (!text.ok()) return text.error();
  if (auto st = table_.Save(address, {address, text.value()}); !st.ok()) return st;
  // Stored after the save, so a failed write leaves the map entry unchanged.
  SmartModuleOnlineMap.Store(address, info);
  return {};
}

void SmartModuleOnlineService::InitModuleOnline() const {
  auto rows = table_.GetAll();
  // If the table cannot be read, the map stays as it is and nothing is reported to the caller.
  if (!rows.ok()) return;
  for (const auto& row : rows.value()) {
    OnlineInfo info;
    if (!jsonx::DecodeText(row.Value, info).ok()) continue;
    SmartModuleOnlineMap.Store(row.Key, std::move(info));
  }
}

}  // namespace vdr::local
