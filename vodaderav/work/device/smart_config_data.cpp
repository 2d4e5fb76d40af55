// Configuration reports: store, upload, compare, queue.
#include "vodaderav/work/device/smart_config_data.h"

#include <string>

#include "pkg/setup/setup.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/hardware_read.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/data/local/module_online.h"
#include "vodaderav/data/local/room_state_work.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/data/tsc_model.h"
#include "vodaderav/events/records_json.h"
#include "vodaderav/send/console.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/device/smart_base_data.h"
#include "vodaderav/work/device/smart_presence.h"

namespace vdr::work {

namespace {

// Takes in the terminals' reports, keeps what they say and works out which settings a terminal
// still has to be sent. The two configuration frames go into the snapshot store, and only the
// second leads on, through checkSmartIsUpdate and CompareSmartConfig, to a job on the sync queue.
// Console and module reports are uploaded instead, for terminals that have a room. The scene index
// and the module states share one SmartStateMap entry per address, so each handler that writes it
// has to keep the other's part.
constexpr int64_t kSwitchPanelVersion = 2044;
// Also gates the new console panel flag and three of the lamp colours. A terminal at 2050 passes
// the panel threshold above but not this one; one at 2052 passes both.
constexpr int64_t kVoiceAssistantVersion = 2052;

// Compared field by field, and this decides whether a report is uploaded and stored at all. A
// field added to the module state has to be added here too, or a change in that field alone goes
// unnoticed.
bool sameModules(const data::SmartModuleState& a, const data::SmartModuleState& b) {
  return a.Smart == b.Smart && a.CenterConsole == b.CenterConsole && a.RCCall == b.RCCall && a.IRC == b.IRC &&
         a.RoomLamp == b.RoomLamp && a.Relay == b.Relay && a.DoorCard == b.DoorCard && a.PMMonitor == b.PMMonitor &&
         a.Human1 == b.Human1 && a.Human2 == b.Human2 && a.AllColorRoomLamp == b.AllColorRoomLamp &&
         a.BlueToothAudio == b.BlueToothAudio && a.SwitchPanel == b.SwitchPanel &&
         a.VoiceAssistant == b.VoiceAssistant;
}

// Whether the reported lamp colours differ from the service's (server colours as RGB565).
bool lampDiffers(int64_t versionNum, const local::TouchSmartRoomStateLamp& reported,
                 const local::RoomStateLampConfig& server) {
  if (reported.IsCallAlways != server.IsCallAlways) return true;
  // The service keeps colours as text while the terminal reports numbers, so the text is converted
  // before comparing. Pure red, for example, is 31 << 11 = 63488 in RGB565. The format keeps only
  // 5 or 6 bits per channel, so shades that fall on the same value count as equal.
  auto differs = [](const std::string& colour, int64_t value) { return send::ColorToRGB565(colour) != value; };
  if (differs(server.CallColor1, reported.CallColor1) || differs(server.CallColor2, reported.CallColor2) ||
      differs(server.FreeColor1, reported.FreeColor1) || differs(server.CleanColor1, reported.CleanColor1) ||
      differs(server.UsingColor1, reported.UsingColor1))
    return true;
  // For an older terminal these three colours are left out of the result, so a mismatch in them
  // alone queues nothing.
  return versionNum >= kVoiceAssistantVersion &&
         (differs(server.ReservedColor1, reported.ReservedColor1) ||
          differs(server.NoConsumeColor1, reported.NoConsumeColor1) ||
          differs(server.FinishedColor1, reported.FinishedColor1));
}

// A reported checksum that is set and differs from the service's.
bool hashDiffers(int64_t reported, const std::atomic<int64_t>& server) {
  // Zero means the terminal gave no checksum and never counts as a difference. With 57 on the
  // service, a reported 0 gives false, 57 gives false and 12 gives true.
  return reported != 0 && reported != server.load();
}

}  // namespace

smartSynItem CompareSmartConfig(uint8_t address, int64_t versionNum, const local::TouchSmartConfigData& smartConfig) {
  smartSynItem item;
  item.address = address;
  const auto& hash = smartConfig.DataHash;  // tea, potions, services, cards, calls, rooms, time prices
  // The position in the report is all that ties a checksum to its data, so index and service value
  // must stay paired in the listed order.
  item.isSendTeaToSmart = hashDiffers(hash[0], data::TeaHashValue);
  item.isSendGoodsToSmart = hashDiffers(hash[1], data::GoodsHashValue);
  item.isSendServerToSmart = hashDiffers(hash[2], data::ServeHashValue);
  item.isSendCardsToSmart = hashDiffers(hash[3], data::CardHashValue);
  item.isSendCallToSmart = hashDiffers(hash[4], data::CallHashValue);
  item.isSendRoomToSmart = hashDiffers(hash[5], data::RoomHashValue);
  item.isSendPriceTimeToSmart = hashDiffers(hash[6], data::PriceTimeHashValue);

  const auto server = local::SmartConfig();
  const local::TouchSmartConfig& rep = smartConfig.Config;
  // Four settings share one flag, so a mismatch in a single one, in either direction, marks the
  // whole group.
  item.isExecSettingDevice = rep.Compatible.IsNewRelay != server->Compatible.IsNewRelay ||
                             rep.Compatible.IsNewDevice != server->Compatible.IsNewDevice ||
                             rep.Compatible.IsNewRoomLamp != server->Compatible.IsNewRoomLamp ||
                             rep.IsNTC != server->IsNTC;
  item.isExecSmartHuman = rep.Human.IsHuman1Enable != server->Human.IsHuman1Enable ||
                          rep.Human.IsHuman2Enable != server->Human.IsHuman2Enable;
  // Terminals below the threshold keep the panel, door card and Bluetooth flags unset, whatever
  // their report holds in those fields.
  const bool panelVersion = versionNum >= kSwitchPanelVersion;
  item.isExecSmartSwitchPanel = panelVersion && rep.SwitchPanel.Enable != server->SwitchPanel.Enable;
  item.isExecSmartDoorCard = panelVersion && rep.DoorCard.IsDoorCardEnable != server->DoorCard.IsDoorCardEnable;
  if (panelVersion) {
    if (const auto bt = data::GetBluetoothModuleConfigByAddress(address))
      item.isSendBluetoothModule = bt->Enable != rep.BluetoothModuleEnable;
  }
  // Needs no minimum version, unlike Bluetooth. An address without an infrared configuration
  // leaves the flag as it was.
  if (const auto irc = data::GetIRCCodeConfigByAddress(address)) item.isSendSmartIRC = irc->IRCEnable != rep.IRCEnable;

  const bool assistantVersion = versionNum >= kVoiceAssistantVersion;
  const auto& ext = rep.External;
  const auto& serverExt = server->External;
  // Only the voice assistant part depends on the version; the other four differences count for
  // every terminal.
  item.isExecSmartExternal = ext.IsRCCall != serverExt.IsRCCall || ext.IsCenterConsole != serverExt.IsCenterConsole ||
                             ext.IsModbus != serverExt.IsModbus || ext.CurtainOrWarm != serverExt.CurtainOrWarm ||
                             (assistantVersion && ext.IsVoiceAssistant != serverExt.IsVoiceAssistant);
  const auto work = local::RoomStateWork();
  item.isSendConsoleShowModelIndexSet =
      assistantVersion && rep.NewConsolePanelEnable != work->Center.IsEnableNewCenterConsole;
  // Colours are compared only while the service has the room lamp switched on; otherwise a
  // difference in them is ignored.
  item.isSendRoomLampConfig = serverExt.IsRoomLamp && lampDiffers(versionNum, smartConfig.RoomLamp, work->RoomLamp);

  // Copied by value, so the comparison below does not depend on the pointer that Config()
  // returned.
  const auto params = local::Config()->Parameter;
  const auto& p = smartConfig.Parameter;
  item.isExecSmartParameter = p.DefaultPassword != params.DefaultPassword || p.ScreenSaver != params.ScreenSaver ||
                              p.ScreenSaverMode != params.ScreenSaverMode ||
                              p.MsgBoxShowTime != params.MsgBoxShowTime;
  // Must come after isExecSmartExternal is set. With the console enabled on the service, any
  // external difference marks the scenes as well, even one in IsModbus alone.
  item.isSendSceneModelToSmart = serverExt.IsCenterConsole && item.isExecSmartExternal;
  return item;
}

void checkSmartIsUpdate(uint8_t address, int64_t versionNum, const local::TouchSmartConfigData& smartConfig) {
  const smartSynItem item = CompareSmartConfig(address, versionNum, smartConfig);
  // A terminal that already matches puts no job in the queue.
  if (!item.Any()) return;
  synQueue().Offer(item);  // refused while the terminal is queued or running
}

// Only stores the frame. Comparing waits for the second frame, whose upload returns both merged.
void HandleFirstConfigData(uint8_t address, const local::SmartFirstFrameConfig& firstFrame) {
  const local::TouchSmartConfigDataService snapshots;
  if (auto st = snapshots.UploadFirstFrame(std::to_string(address), firstFrame); !st.ok())
    qellog::Infof("设备:%d  收集第一帧数据失败：%s", address, st.ErrorText());
}

void HandleSencondConfigData(uint8_t address, const local::SmartSencondFrameConfig& sencondFrame) {
  const local::TouchSmartConfigDataService snapshots;
  auto [merged, st] = snapshots.UploadSencondFrame(std::to_string(address), sencondFrame);
  if (!st.ok()) {
    qellog::Infof("设备:%d  收集第二帧数据失败：%s", address, st.ErrorText());
    // Without a merged configuration there is nothing to compare, so the module-state request is
    // skipped as well.
    return;
  }
  const auto smart = data::GetSmartByAddress(address);
  // The frame of an unregistered terminal is already stored at this point, but there is no version
  // to compare with.
  if (!smart) return;
  if (AutoSyncOn()) checkSmartIsUpdate(address, smart->Dev.VersionNum, merged);
  // The module states matter mainly to rooms with a console; "all" asks for them even where the
  // console is off. The pause keeps the request apart from the frames before it.
  if (local::SmartConfig()->External.IsCenterConsole || setup::Config.Sync.AutoSyn == "all") {
    FramePause();
    send::InitUsnSend(address).SmartModuleStateRead();
  }
}

void HandleModeIndexFeedBack(uint8_t address, uint8_t moduleIndex) {
  const auto smart = data::GetSmartByAddress(address);
  // The upload is filed under a room, so a terminal without one has nothing to report to.
  if (!smart || smart->RoomID.empty()) return;
  events::CenterConsoleModeStatus status;
  // Stays 1 when the index matches no known scene; the status then carries the index alone and its
  // other fields keep their defaults.
  int64_t kind = 1;
  if (const auto scene = data::GetTscModelByIndex(moduleIndex)) {
    status.Status = scene->Status;
    status.StatusOne = scene->StatusOne;
    status.StatusTwo = scene->StatusTwo;
    status.StatusThree = scene->StatusThree;
    // The console counts its dimmers from one, the scene from two.
    status.Bright = scene->Bright;
    status.BrightOne = scene->BrightTwo;
    status.BrightTwo = scene->BrightThree;
    status.BrightThree = scene->BrightFour;
    status.Temperature = scene->Temperature;
    status.ModeIndex = static_cast<int>(scene->Index);
    kind = 0;
  } else {
    status.ModeIndex = moduleIndex;
  }
  if (auto st = data::HardwareNow().UploadSmartCenterConsole(jsonx::Encode(status), kind, address, smart->RoomID);
      !st.ok()) {
    qellog::Errorf("房间:%s 情景模式索引:[%d]上传失败 %s", smart->RoomID, moduleIndex, st.ErrorText());
    // Leaving here keeps the remembered index at the last one the upload accepted.
    return;
  }
  // Changes the index inside the entry, so module states stored earlier survive. The entry is
  // created first if this terminal has none yet.
  data::SmartStateMap.Update(std::to_string(address), [&](std::optional<data::SmartState>& s) {
    if (!s) s = data::SmartState{};
    s->CenterConsoleModeIndex = moduleIndex;
  });
}

// The console sends complete switch states here, so the type is always 0 and no scene lookup is
// needed. Nothing is remembered in SmartStateMap.
void HandleFeedBack(uint8_t address, const events::CenterConsoleModeStatus& status) {
  const auto smart = data::GetSmartByAddress(address);
  if (!smart || smart->RoomID.empty()) return;
  if (auto st = data::HardwareNow().UploadSmartCenterConsole(jsonx::Encode(status), 0, address, smart->RoomID);
      !st.ok())
    qellog::Infof("房间:%s 情景模式开关状态已上传 失败 %s", smart->RoomID, st.ErrorText());
}

void HandleSmartModeStateBack(uint8_t address, uint32_t pvDevInd, uint32_t pvCanIndex,
                              const data::SmartModuleState& status) {
  const std::string key = std::to_string(address);
  const auto smart = data::GetSmartByAddress(address);
  if (!smart) {
    qellog::Errorf("地址: %s  未在系统中注册", key);
    return;
  }
  // Only the upload and storing depend on a room; the online mark further down is set for a
  // terminal without one too.
  if (!smart->RoomID.empty()) {
    const auto previous = data::SmartStateMap.Load(key);
    // With no remembered entry the report counts as changed, so the first one is uploaded. Later
    // identical reports stop here, which keeps repeated polling from causing uploads.
    if (!previous || !sameModules(previous->ModuleState, status)) {
      if (auto st = data::HardwareNow().UploadSmartModuleState(jsonx::Encode(status), address, smart->RoomID);
          !st.ok())
        qellog::Errorf("房间:%s 模块连接状态上传失败 %s", smart->RoomID, st.ErrorText());
      // Store replaces the whole entry, so the scene index has to be carried over: a remembered 5
      // stays 5, and a terminal without an entry starts at 0.
      data::SmartStateMap.Store(key, data::SmartState{status, previous ? previous->CenterConsoleModeIndex : 0});
      if (auto st = local::SmartModuleOnlineService{}.Online(key, status); !st.ok())
        qellog::Errorf("设备:%s 记录模块连接状态保存失败 %s", key, st.ErrorText());
    }
  }
  // Runs for unchanged reports too, since any report shows the terminal is alive and on which
  // channel it arrived. A terminal removed in the meantime is not added back.
  data::CanSmartMap.UpdateIfPresent(key, [&](data::Smart& s) {
    s.State = 1;
    s.Dev.DevIndex = pvDevInd;
    s.Dev.CanIndex = pvCanIndex;
  });
}

}  // namespace vdr::work
