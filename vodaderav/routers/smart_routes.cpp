// Terminal lists and refreshes, voice, base-data and configuration pushes, basic
// parameters, the configuration snapshot, music list and speaker control.
#include <optional>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/data/local/snapshot.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/smart_state.h"
#include "vodaderav/routers/params.h"
#include "vodaderav/routers/reply_bound.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/routers/terminal.h"
#include "vodaderav/service/refresh_failure.h"
#include "vodaderav/voice/voice.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/send/voice.h"
#include "vodaderav/work/device/smart_base_data.h"
#include "vodaderav/work/device/smart_delay_task.h"
#include "vodaderav/work/rules/smart_gate.h"
#include "vodaderav/work/device/smart_presence.h"

namespace vdr::routers {
namespace {

struct VoicePlay {
  uint8_t Address = 0;
  std::vector<int64_t> ParamsType;
  std::vector<std::string> Params;
  int64_t TemplateId = 0;
};
VDR_JSON_NAMED(VoicePlay, (Address, "address"), (ParamsType, "paramsType"), (Params, "params"),
               (TemplateId, "templateId"))

struct SyncBaseData {
  uint8_t Address = 0;
  int64_t DataType = 0;
};
VDR_JSON_NAMED(SyncBaseData, (Address, "address"), (DataType, "dataType"))

struct SyncSmartConfig {
  uint8_t Address = 0;
  int64_t Type = 0;
};
VDR_JSON_NAMED(SyncSmartConfig, (Address, "address"), (Type, "type"))

struct SetSmartParameter {
  uint8_t Address = 0;
  int64_t Type = 0;
  // Text, because type 7 carries a password here; the other types send a number as text, which the
  // handler parses.
  std::string Value;
};
VDR_JSON_NAMED(SetSmartParameter, (Address, "address"), (Type, "type"), (Value, "value"))

struct SmartBaseParameter {
  uint8_t Address = 0;
  int64_t Type = 0;
  int64_t Value = 0;
};
VDR_JSON_NAMED(SmartBaseParameter, (Address, "address"), (Type, "type"), (Value, "value"))

struct ScreenSaverModeSet {
  uint8_t Address = 0;
  int64_t Mode = 0;
};
VDR_JSON_NAMED(ScreenSaverModeSet, (Address, "address"), (Mode, "mode"))

struct SyncSmartMusic {
  uint8_t Address = 0;
  std::vector<std::string> Value;
};
VDR_JSON_NAMED(SyncSmartMusic, (Address, "address"), (Value, "value"))

struct SmartMusicCrl {
  uint8_t Address = 0;
  int64_t Cmd = 0;
  uint8_t Value = 0;
};
VDR_JSON_NAMED(SmartMusicCrl, (Address, "address"), (Cmd, "cmd"), (Value, "value"))


// The sender of the pushes and refreshes: a terminal's is looked up (refused when it leads
// nowhere); address 0 reaches whichever channels are usable, none included.
std::optional<send::UsbCanSend> OneOrAll(app::Gin& g, uint8_t address) {
  if (address == 0) return send::InitUsnSend(0);
  return SenderFor(g, address);
}

// The hold of a push: the sync mode for all terminals, the terminal itself otherwise.
class PushHold {
 public:
  // Exactly one member is filled: address 0 takes the sync mode, address 12 takes terminal 12. It
  // lives as long as this object, so a handler must keep the hold in scope until its last send.
  explicit PushHold(uint8_t address) {
    if (address == 0) mode_.emplace(work::kRecModelSync);
    else terminal_.emplace(address);
  }
  // The gate's text when the sync mode was taken by someone else.
  std::optional<std::string> Refusal() const {
    // Only the mode hold can yield a refusal; for a single terminal the result is nullopt.
    if (mode_ && !mode_->Held()) return mode_->Reason();
    return std::nullopt;
  }

 private:
  std::optional<work::RecModelHold> mode_;
  std::optional<work::TerminationHold> terminal_;
};

void SmartInfoList(app::Gin& g) { g.Success(jsonx::Encode(data::GetAllSmartInfo(g.Query("gtype"), g.Query("key")))); }
// Without a size function each item is encoded once to measure it and again for the reply. The
// service name is the key under which a cut episode is tracked.
void GetAllSmartInfoList(app::Gin& g) { g.Success(jsonx::Encode(BoundedList(data::GetAllSmartInfoDTO(), g.ServiceName))); }
void SmartListForHaveRoom(app::Gin& g) { g.Success(jsonx::Encode(BoundedList(data::GetHaveRoomSmart(), g.ServiceName))); }

void SmartSatusRef(app::Gin& g) {
  auto address = Atoi(g.Query("address"));
  if (!address.ok()) return g.Refused(kBadAddress);
  // Text that is not a number is refused above, but a number outside 1 to 255, such as 0 or 300,
  // refreshes all terminals.
  if (address.value() >= 1 && address.value() <= 255) {
    // The sender itself is dropped. The call is made for its check, which writes the refusal when
    // the address leads nowhere.
    if (!SenderFor(g, static_cast<uint8_t>(address.value()))) return;
    work::WorkerFirstInit(static_cast<int>(address.value()));
  } else {
    work::RefAllSmartStats();
  }
  g.Success();
}

void SmartModuleRef(app::Gin& g) {
  auto n = Atoi(g.Query("address"));
  if (!n.ok()) return g.Refused(kBadAddress);
  // Out-of-range numbers become 0 before the cast, so 300 means all terminals; a bare cast would
  // turn it into terminal 44.
  const uint8_t address = n.value() >= 1 && n.value() <= 255 ? static_cast<uint8_t>(n.value()) : 0;
  auto sender = OneOrAll(g, address);
  if (!sender) return;
  // The states are cleared only once a sender exists, so a refused address keeps its stored
  // states, and before the request goes out, so the clearing cannot wipe what the refresh brings
  // in.
  data::CleanSmartStates(address == 0 ? std::string() : std::to_string(address));
  sender->SendrRefreshModuleStatus();
  g.Success();
}

void Voice(app::Gin& g) {
  GuardBind<VoicePlay>(g, [&](const VoicePlay& v) {
    // The sound is built inside the lambda, so the work is done only when a sender was found. The
    // success reply carries null data.
    SendAndAnswer(g, v.Address, nullptr,
                  [&](send::UsbCanSend& s) { s.SoundToDevice(send::GetSound(v.TemplateId, v.ParamsType, v.Params)); });
  });
}

void PlayWorkerVoice(app::Gin& g) {
  GuardBindSend<voice::QelServiceVoice>(g, [](const voice::QelServiceVoice& v) {
    voice::PlayQelServiceVoice(v);
    return jsonx::OJson("语音播报中..");
  });
}

// The whole-shop main data set: each block after a pause.
void PushMainDataToAll(send::UsbCanSend& s) {
  // Expects the caller to hold the sync mode for the whole run, as SynBaseData does, because the
  // pauses stretch the sequence out.
  work::FramePause();
  s.RoomToDevice();
  work::SendAllGoodsToDrive(s);
  work::FramePause();
  s.TransmitGoodsTimePriceToDevice();
  work::FramePause();
  s.TransmitCardToDevice();
  work::FramePause();
  s.CallToDevice();
}

void SynBaseData(app::Gin& g) {
  // The guard has to come before the hold: for address 0 the hold sets the sync mode itself, and
  // the guard answers busy while syncing, so the reverse order would refuse its own request.
  if (!Guard(g)) return;
  SyncBaseData b;
  if (!app::Bind(g, b)) return;
  auto sender = OneOrAll(g, b.Address);
  if (!sender) return;
  PushHold hold(b.Address);
  // Another request can take the sync mode between the guard and the hold. This check catches that
  // case before anything is sent.
  if (auto refusal = hold.Refusal()) return g.Refused(*refusal);
  send::UsbCanSend& s = *sender;
  switch (b.DataType) {
    case 0:
      // One terminal gets its main data by address; address 0 runs the paced sequence on the
      // sender already opened.
      if (b.Address != 0) work::HandleMainBase(b.Address);
      else PushMainDataToAll(s);
      break;
    case 1: s.RoomToDevice(); break;
    case 2: s.TransmitGoodsTimePriceToDevice(); break;
    case 3: s.TransmitCardToDevice(); break;
    case 4: s.CallToDevice(); break;
    case 5: s.TransmitTeaToDevice(); break;
    case 6: s.TransmitPotionToDevice(); break;
    case 7: s.TransmitServiceToDevice(); break;
    case 8: work::HandleSmartMusicList(s); break;
    // This case and 11 work from the address, not from the sender. The lookup above still matters
    // to them, since it has already refused a terminal that cannot be reached.
    case 9: work::HandleRoomQrCode(b.Address); break;
    case 10: s.TransmitTeaAppraiseToDevice(true); break;
    case 11:
      work::HandleSmartParameter(b.Address);
      work::HandleSmartParameter1(b.Address);
      break;
    default: break;
  }
  g.Success("同步数据完成：" + TargetText(b.Address));
}

void UploadBaseData(app::Gin& g) {
  if (!Guard(g)) return;
  SyncBaseData b;
  if (!app::Bind(g, b)) return;
  if (b.DataType == 0) {
    // Must be constructed before the two downloads and outlive them, because its text is read
    // after they have run.
    service::FirstRefreshFailure failure;  // a failed download is answered, not hidden
    data::InitParameters(false);
    data::InitBaseData(false);
    clock::Sleep(std::chrono::milliseconds(300));
    work::TimedExecGatherSmartData(std::chrono::seconds(5));
    // Looked at only after the whole sequence, so a failure in the first download stops neither
    // the second one nor the gathering that follows.
    if (failure.Text()) return g.Failed(*failure.Text());
  }
  g.Success("更新数据完成");
}

void SynSmartConfig(app::Gin& g) {
  if (!Guard(g)) return;
  SyncSmartConfig c;
  if (!app::Bind(g, c)) return;
  auto sender = OneOrAll(g, c.Address);
  if (!sender) return;
  // Taken after the guard for the same reason as in SynBaseData, and kept until the handler
  // returns, so it covers whichever case runs.
  PushHold hold(c.Address);
  if (auto refusal = hold.Refusal()) return g.Refused(*refusal);
  send::UsbCanSend& s = *sender;
  const auto cfg = local::SmartConfig();
  const std::string target = TargetText(c.Address);
  switch (c.Type) {
    case 0: work::HandleAll(c.Address); break;
    case 1:
      qellog::Infof("发送固件兼容数据到%s", target);
      s.SettingDevice(cfg->Compatible.IsNewRelay, cfg->Compatible.IsNewRoomLamp, cfg->Compatible.IsNewDevice);
      break;
    case 2: s.SettingTemprature(cfg->IsNTC); break;
    case 3: work::HandleSmartExternal(s); break;
    case 4: work::HandleHuman(s); break;
    case 5: work::HandleDoorCard(s); break;
    case 6: work::HandleRoomLamp(s); break;
    case 7: work::HandleSceneModel(s); break;
    case 8: work::HandleRccCall(c.Address); break;
    case 9: work::HandleTIRC(s); break;
    case 10:
      qellog::Infof("%s正在软启动..", target);
      s.SendSoftReset();
      break;
    case 11: work::HandleBluetoothModule(s); break;
    case 12: work::HandleSwitchPanel(s); break;
    case 13: s.CenterConsoleShowModelIndexSet(); break;
    // Returns instead of breaking, so the success reply below is skipped and the request gets one
    // answer. The hold ends with the scope.
    default: return g.Refused("命令错误 目前仅支持 0-13");
  }
  g.Success("参数配置完成[" + target + "]");
}

void SetUpSmartParameter(app::Gin& g) {
  if (!Guard(g)) return;
  SetSmartParameter p;
  if (!app::Bind(g, p)) return;
  // Keeps Type within 0 to 8, so the cast to uint8_t further down loses nothing.
  if (p.Type < 0 || p.Type > 8) return g.Refused("参数配型错误（0-7）");
  int64_t value = 0;
  // Type 7 is the one type whose value stays text. The others must parse as a number, and what is
  // sent is the parsed number, not the text as typed.
  if (p.Type != 7) {
    auto n = Atoi(p.Value);
    if (!n.ok()) return g.Refused("值错误（传入int值）");
    value = n.value();
    // This range also makes the later cast of value to uint8_t exact.
    if (p.Type == 8 && (value < 0 || value > 2)) return g.Refused("屏保模式值错误（0-2）");
  }
  // The password as a reply showed it (masked): the stored one. Any other value that is not
  // 8 hexadecimal digits, an empty one included, sends nothing.
  if (p.Type == 7 && p.Value == kPasswordMask) p.Value = local::Config()->Parameter.DefaultPassword;
  // Type 8 has a send call of its own; the others go through ModifyParameter under their type
  // number. The lambda refers to the locals p and value, which works because SendAndAnswer runs it
  // before returning.
  SendAndAnswer(g, p.Address, "[" + TargetText(p.Address) + "]基础参数已经设置", [&](send::UsbCanSend& s) {
    if (p.Type == 7)
      s.ModifyParameter(7, p.Value);
    else if (p.Type == 8)
      s.SendScreenSaverMode(static_cast<uint8_t>(value));
    else
      s.ModifyParameter(static_cast<uint8_t>(p.Type), std::to_string(value));
  });
}

void SetSmartBaseParameter(app::Gin& g) {
  GuardBind<SmartBaseParameter>(g, [&](const SmartBaseParameter& p) {
    SendAndAnswer(g, p.Address, "设置中...", [&](send::UsbCanSend& s) {
      // ModifyParameter takes its value as text, so the bound integer is written out in decimal.
      s.ModifyParameter(static_cast<uint8_t>(p.Type), std::to_string(p.Value));
    });
  });
}

void SetScreenSaverMode(app::Gin& g) {
  GuardBind<ScreenSaverModeSet>(g, [&](const ScreenSaverModeSet& m) {
    SendAndAnswer(g, m.Address, "设置中...",
                  [&](send::UsbCanSend& s) { s.SendScreenSaverMode(static_cast<uint8_t>(m.Mode)); });
  });
}

void ReadSmartConfigData(app::Gin& g) {
  const std::string text = g.Param("address");
  auto address = ParseAddress(text);
  if (!address.ok()) return g.Failed(address.ErrorText());
  auto sender = OneOrAll(g, address.value());
  if (!sender) return;
  sender->SendGetConfigData();
  // The read request returns nothing to this handler, so the snapshot is fetched from the store
  // after a fixed second. For address 12 the request goes to terminal 12 and the lookup uses the
  // key "12". If the store has not been updated by then, the reply shows what it held before.
  clock::Sleep(std::chrono::seconds(1));
  auto snapshot = local::TouchSmartConfigDataService().GetByAddress(std::to_string(address.value()));
  if (!snapshot.ok()) return g.Failed(snapshot.ErrorText());
  auto shown = snapshot.value();
  // Masked in a local copy, so the stored snapshot keeps its value. When the mask comes back
  // through SetUpSmartParameter as type 7, it is replaced there by the configured password.
  shown.Parameter.DefaultPassword = MaskedPassword(shown.Parameter.DefaultPassword);
  g.Success(jsonx::Encode(shown));
}

void SynSmartMusicList(app::Gin& g) {
  GuardBind<SyncSmartMusic>(g, [&](const SyncSmartMusic& m) {
    // Goes through SenderFor, not OneOrAll, so address 0 is also refused when no channel is
    // usable.
    SendAndAnswer(g, m.Address, "同步数据完成：" + TargetText(m.Address),
                  [&](send::UsbCanSend& s) { s.SendMusicListToDevice(m.Value); });
  });
}

void SynSmartMusicCtl(app::Gin& g) {
  if (!Guard(g)) return;
  SmartMusicCrl m;
  if (!app::Bind(g, m)) return;
  // For SenderFor, 0 means every usable channel, so it has to be turned away before the lookup.
  if (m.Address == 0) return g.Refused("地址必须制定具体设备");
  SendAndAnswer(g, m.Address, "音乐模块控制命令发送成功", [&](send::UsbCanSend& s) {
    // Filled by position: the command first, then its value.
    s.SendBluetoothModuleVoiceCtl(send::BluetoothModuleVoiceCtl{m.Cmd, m.Value});
  });
}

}  // namespace

void RegisterSmartRoutes(Engine& r) {
  r.GET("/smart/get", SmartInfoList);
  r.GET("/smart/status/refresh", SmartSatusRef);
  r.GET("/smart/modules/refresh", SmartModuleRef);
  r.GET("/smart-room/get", SmartListForHaveRoom);
  r.GET("/smart/get-all", GetAllSmartInfoList);
  r.POST("/voice", Voice);
  r.POST("/play/qel-service/voice", PlayWorkerVoice);
  r.POST("/data/sync", SynBaseData);
  r.POST("/smart/config/sync", SynSmartConfig);
  r.POST("/data/upload", UploadBaseData);
  r.POST("/smart/parameter/setup", SetUpSmartParameter);
  // The placeholder name must match the one the handler passes to g.Param.
  r.GET("/smart/config-data/:address/read", ReadSmartConfigData);
  r.POST("/smart/screen/mode", SetScreenSaverMode);
  // Differs from /smart/parameter/setup by a hyphen only. This one binds an integer value and
  // sends it for the given type; the other binds text, checks it by type and understands the
  // password mask.
  r.POST("/smart/parameter/set-up", SetSmartBaseParameter);
  r.POST("/smart/music-list/sync", SynSmartMusicList);
  r.POST("/smart/music/ctl", SynSmartMusicCtl);
}

}  // namespace vdr::routers
