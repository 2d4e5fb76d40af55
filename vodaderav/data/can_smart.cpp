/*
 * Fills the terminal and channel tables from the shop's cloud lists, answers look-ups from them
 * and builds the console's views. InitCan merges downloaded records into the two shared maps,
 * keeping live fields on a refresh. The look-ups hand out copies, so changing a result does not
 * change the registry. The views walk the terminals and join each with its room, its channel and,
 * when online, its sub-modules. Those joins are separate reads, so a view is not one snapshot
 * across all tables.
 */
#include "vodaderav/data/can_smart.h"

#include <algorithm>
#include <charconv>

#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/local/module_online.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/smart_state.h"
#include "vodaderav/service/smartlist.h"

namespace vdr::data {
namespace {

constexpr auto kModuleKeepFor = std::chrono::hours(72);

// Copies the configured fields only. State and Dev stay at their defaults, which is why InitCan
// has to carry them over for a terminal it already knows.
Smart FromList(const service::SmartList& s) {
  Smart m;
  m.Address = s.Address;
  m.ComID = s.ComID;
  m.RoomID = s.RoomID;
  m.Type = s.Type;
  m.IP = s.IP;
  m.SmartType = s.SmartType;
  m.CanListID = s.CanListID;
  m.RoomTypeID = s.RoomTypeID;
  return m;
}

// Accepts the text only if all of it is one number that fits an int: "12" gives 12, while "",
// "12a" and an overflowing value give nothing.
std::optional<int> ParseAddress(const std::string& text) {
  int v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// Empty both for a terminal without a room and for a room id that is not found.
std::string RoomShowID(const std::string& roomID) {
  if (roomID.empty()) return {};
  auto room = GetRoomById(roomID);
  return room ? room->ShowID : std::string();
}

}  // namespace

// The two lists are handled independently: if one download gives nothing, its map is left alone
// and the other is still processed. Entries are added or replaced but not removed, so a terminal
// missing from a new list stays registered.
void InitCan(bool isFirst) {
  const auto client = ShopClientNow();
  const std::string shopID = CurShopIDNow();

  service::SmartListService smarts{client};
  auto list = Download<std::vector<service::SmartList>>({"SmartList", qellog::Level::Info, ""}, isFirst,
                                                          [&] { return smarts.GetAllByShop(shopID); });
  if (list) {
    for (const auto& entry : *list) {
      Smart fresh = FromList(entry);
      // Configured fields from the cloud; the live fields of a known terminal stay.
      CanSmartMap.Update(fresh.Address, [&](std::optional<Smart>& cur) {
        // The live fields are taken from `cur` inside the Update callback, so a presence change
        // made while the list was downloading is kept. On the first load they start from the
        // defaults.
        if (!isFirst && cur) {
          fresh.State = cur->State;
          fresh.Dev = cur->Dev;
        }
        cur = fresh;
      });
    }
  }

  service::CanListService cans{client};
  auto channels = Download<std::vector<CanInfo>>({"CanList", qellog::Level::Info, ""}, isFirst,
                                                 [&] { return cans.GetAllByShop(shopID); });
  if (channels) {
    for (const auto& entry : *channels) {
      CanInfo fresh = entry;
      CanMap.Update(fresh.AutoID, [&](std::optional<CanInfo>& cur) {
        // Same merge for channels, with the connection fields. On the first load the downloaded
        // record is stored as it came.
        if (!isFirst && cur) {
          fresh.IsConn = cur->IsConn;
          fresh.IsExistsSmart = cur->IsExistsSmart;
          fresh.DevIndex = cur->DevIndex;
        }
        cur = fresh;
      });
    }
  }
}

std::optional<Smart> GetSmartByAddress(const std::string& address) { return CanSmartMap.Load(address); }
// The key is plain decimal text, so byte 7 looks up "7"; a key written "07" would not match.
std::optional<Smart> GetSmartByAddress(uint8_t address) { return CanSmartMap.Load(std::to_string(address)); }

std::optional<Smart> GetSmartByRoomID(const std::string& roomID) {
  std::optional<Smart> found;
  CanSmartMap.Range([&](const std::string&, const Smart& s) {
    // Returning true goes on to the next entry and false stops, so the first match in map order is
    // the one returned.
    if (s.RoomID != roomID) return true;
    found = s;
    return false;
  });
  return found;
}

std::vector<Smart> GetSmartAndRoomIDNotNull() {
  std::vector<Smart> out;
  for (auto& s : CanSmartMap.Values())
    if (!s.RoomID.empty()) out.push_back(std::move(s));
  return out;
}

bool CanExitsSmart(int64_t canListID) {
  bool found = false;
  CanSmartMap.Range([&](const std::string&, const Smart& s) {
    // `found` is overwritten on each step; stopping at the first match keeps a later terminal from
    // resetting it to false.
    found = s.CanListID == canListID;
    return !found;
  });
  return found;
}

bool IsExistsNetCan() {
  bool found = false;
  CanMap.Range([&](const int64_t&, const CanInfo& c) {
    found = c.DevType == kNetCanDevType;
    return !found;
  });
  return found;
}

std::optional<CanInfo> GetCanByAutoId(int64_t autoID) { return CanMap.Load(autoID); }

std::vector<CanInfo> GetCanByDevIndex(uint32_t devIndex) {
  std::vector<CanInfo> out;
  for (auto& c : CanMap.Values())
    if (c.DevIndex == devIndex) out.push_back(std::move(c));
  return out;
}

std::vector<CanInfo> GetCanByAddress(const std::string& canAddress) {
  std::vector<CanInfo> out;
  for (auto& c : CanMap.Values())
    if (c.CanAddress == canAddress) out.push_back(std::move(c));
  return out;
}

// Gives nothing when the terminal's CanListID has no channel record, a case callers must handle.
std::optional<CanInfo> GetCanOfSmart(const Smart& smart) { return CanMap.Load(smart.CanListID); }

// Collects candidate modules by code, fills in their reported status and drops those neither
// active nor recently seen. The map removes duplicate codes, the last one winning, and gives the
// order of the result.
SmartModules getSmartModules(const SmartModules& templ, int address) {
  std::map<int64_t, SmartModule> byCode;
  for (const auto& m : templ) byCode[m.Address] = m;
  // Infrared and Bluetooth are set per terminal, so they are added here from the address's own
  // settings and not through the shared template.
  if (auto irc = GetIRCCodeConfigByAddress(address); irc && irc->IRCEnable) byCode[111] = {111, "红外遥控", 0, 0};
  if (auto bt = GetBluetoothModuleConfigByAddress(address); bt && bt->Enable) byCode[120] = {120, "蓝牙音箱", 0, 0};

  const std::string key = std::to_string(address);
  const auto state = SmartStateMap.Load(key);
  const auto seen = local::SmartModuleOnlineMap.Load(key);
  const auto now = clock::Now();

  SmartModules out;
  for (auto& [code, m] : byCode) {
    // Without a state record each module keeps its template status, normally 0, and then depends
    // on when it was last seen. Codes without a case below do the same.
    if (state) {
      const auto& s = state->ModuleState;
      switch (code) {
        case 40: m.Status = s.RoomLamp; break;
        case 45: m.Status = s.SwitchPanel; break;
        case 70: m.Status = s.RCCall; break;
        case 80:
          m.Status = s.CenterConsole;
          m.Expand = state->CenterConsoleModeIndex;
          break;
        case 111: m.Status = s.IRC; break;
        case 120: m.Status = s.BlueToothAudio; break;
        default: break;
      }
    }
    // A non-zero status is enough to keep a module. One with status 0 stays if it was seen
    // recently: 5 hours ago keeps it, still showing 0, and 73 hours ago drops it.
    bool keep = m.Status != 0;
    if (!keep) {
      // Seen within the last 72 hours (exactly 72 h still counts).
      if (seen) {
        auto it = seen->Modules.find(code);
        keep = it != seen->Modules.end() && it->second.At && now - *it->second.At <= kModuleKeepFor;
      }
    }
    if (keep) out.push_back(m);
  }
  return out;  // ordered by code through the map
}

SmartRes GetAllSmartInfo(const std::string& gtype, const std::string& key) {
  // The panel settings are read once and give one template for all terminals; its order does not
  // matter, since getSmartModules sorts by code.
  const auto panel = local::SmartConfig();
  SmartModules templ;
  if (panel->External.IsCenterConsole) templ.push_back({80, "中控", 0, 0});
  if (panel->External.IsRoomLamp) templ.push_back({40, "房态灯", 0, 0});
  if (panel->External.IsRCCall) templ.push_back({70, "呼叫铃", 0, 0});
  if (panel->SwitchPanel.Enable) templ.push_back({45, "开关面板", 0, 0});

  SmartRes res;
  for (const auto& s : CanSmartMap.Values()) {
    // Counted before the key filter, so the total covers all online terminals even when the list
    // shows one.
    if (s.State == 1) ++res.ConnectedAmount;
    const std::string showID = RoomShowID(s.RoomID);
    // An empty key keeps everything. Otherwise the key must equal the whole show id or the whole
    // address; parts do not match.
    if (!key.empty() && !((!showID.empty() && showID == key) || s.Address == key)) continue;

    SmartDTO line;
    line.Address = s.Address;
    line.RoomID = showID;
    line.Type = s.Type;
    line.State = s.State;
    line.Dev = s.Dev;
    if (auto can = GetCanOfSmart(s)) {
      line.CanNum = std::to_string(can->CanIndex);
      if (s.State == 1) {
        // True when the configured channel index differs from the one the terminal last answered
        // on, for example configured 1 but heard on 0. It is worked out only for online terminals
        // that have a channel record.
        line.IsNeedSync = can->CanIndex != s.Dev.CanIndex;
        if (auto n = ParseAddress(s.Address)) line.Modules = getSmartModules(templ, *n);
      }
    }

    std::string group;
    if (gtype == "0")
      group = (s.State == 1 && !line.IsNeedSync) ? "已同步" : "未同步";
    else if (gtype == "1")
      group = s.Dev.Version.empty() ? "未知版本" : s.Dev.Version;
    else if (gtype == "3")
      group = line.CanNum.empty() ? "未知通道" : "CAN:" + line.CanNum;
    else
      group = s.State == 1 ? "在线设备" : "离线设备";

    // A linear search keeps the groups in the order in which they first appear.
    auto it = std::find_if(res.Content.begin(), res.Content.end(), [&](const SmartGroup& g) { return g.Group == group; });
    if (it == res.Content.end()) {
      res.Content.push_back({group, {}});
      // push_back may move the vector's storage, so the iterator has to be taken again before it
      // is used below.
      it = res.Content.end() - 1;
    }
    it->Data.push_back(std::move(line));
  }
  // Sorts by show id as text, so "10" comes before "2" and terminals without a room come first.
  // Equal ids keep their earlier order.
  for (auto& g : res.Content)
    std::stable_sort(g.Data.begin(), g.Data.end(), [](const SmartDTO& a, const SmartDTO& b) { return a.RoomID < b.RoomID; });
  return res;
}

namespace {
std::vector<SmartListDTO> ShortLines(bool onlyWithRoom) {
  std::vector<SmartListDTO> out;
  for (const auto& s : CanSmartMap.Values()) {
    std::optional<service::RoomInfo> room;
    if (!s.RoomID.empty()) room = GetRoomById(s.RoomID);
    // Drops terminals without a room id as well as those whose id finds no room. Without the flag
    // both stay, with an empty show id.
    if (onlyWithRoom && !room) continue;
    out.push_back({s.Address, s.RoomID, room ? room->ShowID : std::string(), s.Type, s.State});
  }
  return out;
}
}  // namespace

std::vector<SmartListDTO> GetAllSmartInfoDTO() { return ShortLines(false); }
std::vector<SmartListDTO> GetHaveRoomSmart() { return ShortLines(true); }

}  // namespace vdr::data
