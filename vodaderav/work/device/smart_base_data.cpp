// The configuration pushes, each over the command protocol's builders only.
#include "vodaderav/work/device/smart_base_data.h"

#include <charconv>
#include <chrono>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/can_smart.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/data/local/room_state_work.h"
#include "vodaderav/data/local/switch_template.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/data/peripherals.h"
#include "vodaderav/data/rcc_call.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/data/smart_task.h"
#include "vodaderav/data/tsc_model.h"
#include "vodaderav/send/settings.h"
#include "vodaderav/work/rules/smart_address.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_gate.h"

namespace vdr::work {

void FramePause() { clock::Sleep(std::chrono::milliseconds(send::CurrentSettings().frameIntervalMs)); }
void IntervalPause() { clock::Sleep(std::chrono::milliseconds(send::CurrentSettings().intervalMs)); }

namespace {

// A settings address as a bus address; nothing (with a line) outside 1-255.
std::optional<uint8_t> BusAddress(int64_t address) {
  // The check is made on the 64-bit value, before the cast: 257 would otherwise narrow to 1 and
  // reach another terminal, and 256 to 0, the address that stands for every terminal.
  if (address < 1 || address > 255) {
    qellog::Infof("设备地址[%d]无效，跳过", address);
    return std::nullopt;
  }
  return static_cast<uint8_t>(address);
}

// Walks the per-terminal settings of an address-0 push: for each entry whose address is
// a bus address of a reachable terminal, a pause, then `push` over a sender for that
// terminal. A stale entry (a terminal no longer registered, or its channel unusable) is
// skipped with one line and costs no pause.
template <class List, class Address, class Push>
void walkTerminals(const List& list, Address address, Push push) {
  // `address` picks the address out of an entry and `push` gets the resolved sender with that
  // entry, so the same walk serves plain address lists and whole setting records.
  for (const auto& entry : list) {
    // BusAddress writes its own line for a refused address, so the entry is dropped here without a
    // second one.
    const auto bus = BusAddress(address(entry));
    if (!bus) continue;
    auto s = send::InitUsnSendChecked(*bus);
    if (!s.ok()) {
      qellog::Info(s.ErrorText() + "，跳过");
      continue;
    }
    // Pausing before the push, not after it, also separates the first terminal from whatever the
    // caller sent just before the walk.
    FramePause();
    push(s.value(), entry);
  }
}

// Fits a list of any length to the eight slots of a switch group: missing places stay 0 and
// entries past the eighth are dropped. {3, 5} becomes {3, 5, 0, 0, 0, 0, 0, 0}.
std::array<int64_t, 8> EightSwitches(const std::vector<int64_t>& numbers) {
  std::array<int64_t, 8> out{};
  for (std::size_t i = 0; i < out.size() && i < numbers.size(); ++i) out[i] = numbers[i];
  return out;
}

// Goes with the `true` form of SetGroupSwitch, which clears a group and has no switches to name.
constexpr std::array<int64_t, 8> kNoSwitches{};

// A sender that did not resolve (an unregistered terminal, a channel that is not usable) has
// no target; its Address() reads 0, which must not take a push's all-terminals branch.
bool NoTarget(const send::UsbCanSend& s) { return !s.Mode; }

// Binds one sensor group after a pause: delay, then the switches.
void bindGroup(send::UsbCanSend& s, int64_t group, const data::HumanSwitchModule& m, bool clearFirst) {
  // One pause covers the delay and the switch commands, which follow each other directly.
  // `clearFirst` is for callers that have not cleared the group yet; the address-0 form of
  // HandleHuman clears both groups beforehand and passes false.
  FramePause();
  s.SetSwitchDelayTime(group, m.DelayOffSeconds);
  if (clearFirst) s.SetGroupSwitch(group, true, kNoSwitches);
  s.SetGroupSwitch(group, false, EightSwitches(m.SwitchNumbers));
}

// The QR link a terminal shows: the second link when set, else the first.
void sendQrCode(send::UsbCanSend& s, const service::RoomQrCode& qr) {
  s.QrCodeToDevice(0, qr.URL2.empty() ? qr.URL : qr.URL2, qr.RoomID);
}

}  // namespace

// --- composite pushes ------------------------------------------------------------------------

void HandleAll(uint8_t address) {
  // Each step builds its own sender from the address, so the steps share no state and a terminal
  // that cannot be reached in one step does not stop the next.
  HandleMainBase(address);
  FramePause();
  HandleRccCall(address);
  FramePause();
  HandleCurrent(address);
  FramePause();
  HandleSmartParameter(address);
  FramePause();
  HandleSmartParameter1(address);
  FramePause();
  HandleExternal(address);
  FramePause();
  // This has to stay last, because its text says that everything is updated. It shows that the
  // commands were issued, not that a terminal confirmed them.
  const send::SynBatchMessage box = DisplayReminderBox(address, 2, {"数据全部更新完成！"}, {}, 0, 0, 10);
  send::TransmitBatchMessage(&box);
}

// One sender carries everything up to the music list. The QR link goes by address instead, since
// HandleRoomQrCode has to find the room behind a terminal, or walk all the room links for address
// 0.
void HandleMainBase(uint8_t address) {
  qellog::Infof("发送主体数据到地址:[%d]", address);
  auto s = send::InitUsnSend(address);
  s.RoomToDevice();
  // No pause is needed before this call: SendAllGoodsToDrive begins with one of its own.
  SendAllGoodsToDrive(s);
  FramePause();
  s.TransmitGoodsTimePriceToDevice();
  s.CallToDevice();
  FramePause();
  s.TransmitCardToDevice();
  FramePause();
  HandleSmartMusicList(s);
  FramePause();
  HandleRoomQrCode(address);
}

void HandleExternal(uint8_t address) {
  auto s = send::InitUsnSend(address);
  qellog::Infof("发送固件兼容数据到设备:%d", address);
  // The return covers the whole series below. HandleSmartExternal, HandleSwitchPanel,
  // HandleRoomLamp, HandleCenterSwitchName and HandleSceneModel have no such check themselves.
  if (NoTarget(s)) return;
  {
    // The braces let go of `cfg` before the longer pushes start. Those call SmartConfig() again,
    // so nothing obtained here is kept across their pauses.
    const auto cfg = local::SmartConfig();
    s.SettingDevice(cfg->Compatible.IsNewRelay, cfg->Compatible.IsNewRoomLamp, cfg->Compatible.IsNewDevice);
    s.SettingTemprature(cfg->IsNTC);
  }
  HandleSmartExternal(s);
  HandleHuman(s);
  HandleSwitchPanel(s);
  HandleDoorCard(s);
  HandleRoomLamp(s);
  HandleTIRC(s);
  HandleBluetoothModule(s);
  HandleCenterSwitchName(s);
  FramePause();
  s.CenterConsoleShowModelIndexSet();
  HandleSceneModel(s);
}

void HandleCurrent(uint8_t address, bool logged) {
  auto s = send::InitUsnSend(address);
  // Must be set before the title is sent, so that it applies to both commands of this push.
  s.Logged = logged;
  FramePause();
  s.ShowMainTitleMsg(local::Config()->Parameter.WelcomeTitle, 1);
  FramePause();
  s.NowDateTime();
}

void HandleSmartParameter(uint8_t address) {
  {
    // This copy feeds the log line only. Each command below reads the configuration again when its
    // turn comes, so a change made during a pause is already in the values sent after it.
    const auto p = local::Config()->Parameter;
    qellog::Infof("发送[设备:%d]基础配置{屏保模式：%d,背光延时：%d秒,提示框时间：%d秒}", address,
                  p.ScreenSaverMode, p.ScreenSaver, p.MsgBoxShowTime);
  }
  auto s = send::InitUsnSend(address);
  s.SendScreenSaverMode(static_cast<uint8_t>(local::Config()->Parameter.ScreenSaverMode));
  FramePause();
  // ModifyParameter takes a parameter number and its value as text. Used here are 4 for the
  // backlight delay, 6 for the box time and 7 for the panel password, which is deliberately absent
  // from the log line above.
  s.ModifyParameter(4, std::to_string(local::Config()->Parameter.ScreenSaver));
  FramePause();
  s.ModifyParameter(6, std::to_string(local::Config()->Parameter.MsgBoxShowTime));
  FramePause();
  s.ModifyParameter(7, local::Config()->Parameter.DefaultPassword);
}

void HandleSmartParameter1(uint8_t address) {
  const auto p = local::Config()->Parameter;
  qellog::Infof("发送[设备:%d]基础配置{音量：%d,背光亮度：%d}", address, p.Volume, p.Brightness);
  auto s = send::InitUsnSend(address);
  FramePause();
  // Parameter 2 is the volume and 3 the brightness, both written as decimal text like those of
  // HandleSmartParameter.
  s.ModifyParameter(2, std::to_string(local::Config()->Parameter.Volume));
  FramePause();
  s.ModifyParameter(3, std::to_string(local::Config()->Parameter.Brightness));
}

void HandleRccCall(uint8_t address) {
  if (address != 0) {
    const auto bells = data::GetRccCallByAddress(address);
    // An empty list still sends the clear. Returning without it would leave the terminal with
    // bells that have since been removed from the settings.
    if (bells.empty()) {
      send::InitUsnSend(address).ClearRCCallSetting();
      return;
    }
    bindRccCall(address, bells);
    return;
  }
  // The clear goes to every terminal first, so that those without any registration end up empty
  // too. bindRccCall then clears each listed terminal once more before it binds.
  send::InitUsnSend(0).ClearRCCallSetting();
  FramePause();
  for (const auto& group : data::GetAllRccCallGroupByAddress()) {
    int64_t n = 0;
    const auto* first = group.Group.data();
    const auto* last = first + group.Group.size();
    // The group key is an address kept as text and has to be a number from end to end: "12" gives
    // 12, while "12a" stops at the "a" and is skipped, as is an empty key. These are skipped
    // without a line, whereas a number outside 1-255 gets the one from BusAddress.
    const auto [end, ec] = std::from_chars(first, last, n);
    if (group.Group.empty() || ec != std::errc() || end != last) continue;  // not a number
    if (const auto bus = BusAddress(n)) bindRccCall(*bus, group.Data);
  }
}

void bindRccCall(uint8_t address, const std::vector<service::RccCall>& rccCalls) {
  auto s = send::InitUsnSend(address);
  s.ClearRCCallSetting();
  for (const auto& bell : rccCalls) {
    // The pause is taken before the id is examined, so an invalid bell costs one as well.
    FramePause();
    const auto bytes = send::BellIdBytes(bell.LingID);
    if (!bytes) {
      qellog::Infof("设备[%s] - 铃地址[%s] 无效", bell.Address, bell.LingID);
      continue;
    }
    s.SettingDeviceAddr(*bytes, static_cast<uint8_t>(bell.Loc));
  }
}

// The lookup runs in opposite directions. One terminal leads to its room and then to that room's
// link; address 0 starts from the links and finds the terminal of each room, because every room
// has its own link and one common command could not carry them.
void HandleRoomQrCode(uint8_t address) {
  qellog::Infof("发送包厢码到设备【%d】", address);
  if (address != 0) {
    const auto smart = data::GetSmartByAddress(address);
    // A terminal without a room, or a room without a link, gets no command at all; whatever it
    // shows now is not cleared.
    if (!smart || smart->RoomID.empty()) return;
    const auto qr = data::GetRoomQrCodeByRoomSysID(smart->RoomID);
    if (!qr) return;
    auto s = send::InitUsnSend(address);
    sendQrCode(s, *qr);
    return;
  }
  for (const auto& qr : data::GetRoomQrCodes()) {
    const auto smart = data::GetSmartByRoomID(qr.RoomSysID);
    if (!smart) continue;
    // An address that does not parse is passed over, and like a room without a terminal it costs
    // no pause, since the pause follows only a link that was handed to a sender.
    const auto bus = ParseBusAddress(smart->Address);
    if (!bus) continue;
    auto s = send::InitUsnSend(*bus);
    sendQrCode(s, qr);
    FramePause();
  }
}

// --- pushes over the caller's sender -----------------------------------------------------------

void HandleSmartExternal(send::UsbCanSend& usbSend) {
  qellog::Infof("发送外接设备数据到设备:%d", usbSend.Address());
  const auto& e = local::SmartConfig()->External;
  send::TExternalEnable x;
  x.IsModbus = e.IsModbus;
  x.IsRelay = e.IsRelay;
  x.IsRoomLamp = e.IsRoomLamp;
  x.IsCenterConsole = e.IsCenterConsole;
  x.IsRCCall = e.IsRCCall;
  x.IsLED = e.IsLED;
  x.CurtainOrWarm = e.CurtainOrWarm;
  x.IsVoiceAssistant = e.IsVoiceAssistant;
  usbSend.SendExternalEnable(x);
}

void HandleHuman(send::UsbCanSend& usbSend) {
  if (NoTarget(usbSend)) return;
  const uint8_t address = usbSend.Address();
  qellog::Infof("发送人体感应设置到设备:%d", address);
  usbSend.SendHumanEnable(local::SmartConfig()->Human.IsHuman1Enable);
  FramePause();
  usbSend.SetDelayTime(static_cast<uint8_t>(local::SmartConfig()->Human.Human1Delay));
  FramePause();
  usbSend.SendHuman2Enable(local::SmartConfig()->Human.IsHuman2Enable);
  FramePause();
  usbSend.SetDelayTime2(static_cast<uint8_t>(local::SmartConfig()->Human.Human2Delay));
  // For a single terminal the rest is left to bindGroupSwitch, which also decides whether that
  // terminal is bound at all.
  if (address != 0) {
    bindGroupSwitch(usbSend);
    return;
  }
  // Address 0 clears both groups everywhere, then binds the listed terminals only. A terminal
  // taken off the list would otherwise keep its old switches. This is also why bindGroup is told
  // below not to clear again.
  usbSend.SetGroupSwitch(1, true, kNoSwitches);
  usbSend.SetGroupSwitch(2, true, kNoSwitches);
  const auto human = data::SmartControlHumanConfig();
  if (!human) return;
  for (const auto& bound : human->Smarts) {
    const auto bus = BusAddress(bound.Address);
    if (!bus) continue;
    auto s = send::InitUsnSend(*bus);
    // The group of a disabled sensor simply stays as cleared above.
    if (local::SmartConfig()->Human.IsHuman1Enable) bindGroup(s, 1, human->Module1, false);
    if (local::SmartConfig()->Human.IsHuman2Enable) bindGroup(s, 2, human->Module2, false);
  }
}

void bindGroupSwitch(send::UsbCanSend& usbSend) {
  const uint8_t address = usbSend.Address();
  // Address 0 would bind the groups on every terminal, listed or not. It is also what a sender
  // without a target reads, so both cases end here.
  if (address == 0) return;
  // A terminal that is not among the bound ones is actively cleared, which removes a binding it
  // may have had earlier.
  if (!data::CheckSmartControlHumanByAddress(address)) {
    usbSend.SetGroupSwitch(1, true, kNoSwitches);
    usbSend.SetGroupSwitch(2, true, kNoSwitches);
    return;
  }
  const auto human = data::SmartControlHumanConfig();
  if (!human) return;  // replaced by nothing since the check: nothing left to bind
  // Nothing has cleared the groups on this path, so bindGroup does it before it sets the new
  // switches.
  if (local::SmartConfig()->Human.IsHuman1Enable) bindGroup(usbSend, 1, human->Module1, true);
  if (local::SmartConfig()->Human.IsHuman2Enable) bindGroup(usbSend, 2, human->Module2, true);
}

void HandleSwitchPanel(send::UsbCanSend& usbSend) {
  FramePause();
  const auto panel = local::SmartConfig()->SwitchPanel;
  usbSend.SendSwitchPanelEnable(panel.Enable);
  // For a disabled panel the enable command is the whole push; the switch settings are not sent.
  if (!panel.Enable) return;
  // A negative Value keeps the switch from being sent, while 0 counts as a real value and goes
  // out.
  if (local::SmartConfig()->SwitchPanel.Switch1.Value >= 0) {
    FramePause();
    const auto sw = local::SmartConfig()->SwitchPanel.Switch1;
    usbSend.SendSwitchPanelConfig(1, sw.CtrlType, sw.Value);
  }
  if (local::SmartConfig()->SwitchPanel.Switch2.Value >= 0) {
    FramePause();
    const auto sw = local::SmartConfig()->SwitchPanel.Switch2;
    usbSend.SendSwitchPanelConfig(2, sw.CtrlType, sw.Value);
  }
}

void HandleDoorCard(send::UsbCanSend& usbSend) {
  if (NoTarget(usbSend)) return;
  const uint8_t address = usbSend.Address();
  qellog::Infof("发送刷卡灯配置到设备:%d", address);
  usbSend.SendDoorCardEnable(local::SmartConfig()->DoorCard.IsDoorCardEnable);
  const auto door = data::SmartDoorCardConfig();
  if (!door) return;
  // The enable flag has already been sent at this point, so a bad index holds back only the
  // binding. The range 1 to 9 also makes the cast below lossless.
  if (door->BindSwitch < 1 || door->BindSwitch > 9) {
    qellog::Infof("发送刷卡灯配置到设备:%d  绑定的开关索引无效：%d", address, door->BindSwitch);
    return;
  }
  const auto index = static_cast<uint8_t>(door->BindSwitch);
  if (address != 0) {
    FramePause();
    // The result of the lookup is sent either way: a terminal outside the selection is told
    // `false`, which lifts an earlier binding instead of leaving it in place.
    usbSend.SetDoorCardSwitch(index, data::CheckSmartDoorCardByAddress(address));
    return;
  }
  // When the setting covers every terminal, one command over the address-0 sender is enough and
  // the address list is not read.
  if (door->IsAllSmarts) {
    FramePause();
    usbSend.SetDoorCardSwitch(index, true);
    return;
  }
  // First the switch is unbound everywhere, then it is bound on the listed terminals. Without the
  // first step a terminal dropped from the list would stay bound; in the reverse order the common
  // command would undo the bindings just made.
  FramePause();
  usbSend.SetDoorCardSwitch(index, false);
  walkTerminals(door->SmartAddress, [](int64_t a) { return a; },
                [index](send::UsbCanSend& s, int64_t) { s.SetDoorCardSwitch(index, true); });
}

void HandleRoomLamp(send::UsbCanSend& usbSend) {
  qellog::Infof("发送房态灯数据到设备:%d", usbSend.Address());
  // Only the call state takes its second colour and its always-flag from the record.
  struct Row {
    uint8_t state;
    // A pointer to member names the colour without holding its value. The table can therefore be
    // static while the loop reads the colours afresh for each row.
    std::string local::RoomStateLampConfig::*colour1;
  };
  // The state numbers line up with the kLamp constants in smart_center_console.cpp; state 6, for
  // instance, takes NoConsumeColor1 here and is kLampOpened there.
  static const Row rows[] = {
      {1, &local::RoomStateLampConfig::FreeColor1},      {2, &local::RoomStateLampConfig::UsingColor1},
      {3, &local::RoomStateLampConfig::CleanColor1},     {4, &local::RoomStateLampConfig::CallColor1},
      {5, &local::RoomStateLampConfig::ReservedColor1},  {6, &local::RoomStateLampConfig::NoConsumeColor1},
      {7, &local::RoomStateLampConfig::FinishedColor1},
  };
  bool first = true;
  for (const auto& row : rows) {
    // Pauses fall between commands only, so the seven rows give six of them.
    if (!first) FramePause();
    first = false;
    const auto lamp = local::RoomStateWork()->RoomLamp;
    const std::string& c1 = lamp.*row.colour1;
    if (row.state == 4)
      usbSend.SettingRoomLamp(row.state, c1, lamp.CallColor2, lamp.IsCallAlways);
    else
      usbSend.SettingRoomLamp(row.state, c1, c1, true);
  }
}

void HandleTIRC(send::UsbCanSend& usbSend) {
  if (NoTarget(usbSend)) return;
  const uint8_t address = usbSend.Address();
  qellog::Infof("发送IRC红外遥控设置到设备:%d", address);
  if (address != 0) {
    FramePause();
    const auto irc = data::GetIRCCodeConfigByAddress(address);
    // A terminal without a held setting is switched off explicitly, so that a deleted setting does
    // not stay in force on it.
    if (!irc) {
      usbSend.SendTIRCEnable(false);
      return;
    }
    usbSend.SendTIRCEnable(irc->IRCEnable);
    FramePause();
    usbSend.SendSettingCode(irc->IRCCode);
    return;
  }
  // walkTerminals has already paused before each terminal, so the callback needs a pause only
  // between its own two commands.
  walkTerminals(data::GetIRCCodeConfigs(), [](const auto& irc) { return irc.Address; },
                [](send::UsbCanSend& s, const auto& irc) {
                  s.SendTIRCEnable(irc.IRCEnable);
                  FramePause();
                  s.SendSettingCode(irc.IRCCode);
                });
}

void HandleBluetoothModule(send::UsbCanSend& usbSend) {
  if (NoTarget(usbSend)) return;
  const uint8_t address = usbSend.Address();
  qellog::Infof("发送BluetoothModule设置到设备:%d", address);
  // Shared by both forms below. It starts without a pause because one has just been made either
  // way: by the FramePause of the single form or by walkTerminals.
  auto push = [](send::UsbCanSend& s, const data::BluetoothModuleConfig& b) {
    s.SendBluetoothModuleEnable(b.Enable);
    FramePause();
    s.SendBluetoothModuleCtrlState(b.SignalSource);
    FramePause();
    s.SendBluetoothModuleConnWithMac(b.Mac);
  };
  if (address != 0) {
    FramePause();
    const auto bt = data::GetBluetoothModuleConfigByAddress(address);
    // As with the infra-red setting, no record means an explicit switch-off, and no signal source
    // or MAC is sent.
    if (!bt) {
      usbSend.SendBluetoothModuleEnable(false);
      return;
    }
    push(usbSend, *bt);
    return;
  }
  walkTerminals(data::GetBluetoothModuleConfig(), [](const auto& bt) { return bt.Address; }, push);
}

void HandleCenterSwitchName(send::UsbCanSend& usbSend) {
  using Bright = local::BrightSwitch;
  // Maps the channel number to its field: channel 3 reads channels[2], which is BrightThree. The
  // order of this table must follow the channel numbers.
  static constexpr local::TsSwitch Bright::*channels[] = {&Bright::BrightOne, &Bright::BrightTwo,
                                                          &Bright::BrightThree, &Bright::BrightFour};
  for (uint8_t ch = 1; ch <= 4; ++ch) {
    FramePause();
    // The template is loaded anew for each channel, and when none is held createSwitchTemplate()
    // supplies the names. `current` is a copy, so the name does not depend on `t` staying in
    // place.
    const auto t = local::SwitchTemplate();
    const local::SwitchTemplateData current = t ? *t : local::createSwitchTemplate();
    usbSend.SetBrightName(ch, (current.Bright.*channels[ch - 1]).Name);
  }
}

void HandleSceneModel(send::UsbCanSend& usbSend) {
  qellog::Infof("发送所有中控情景数据到设备:%d", usbSend.Address());
  // Keeps the low eight bits only, so the scene records are expected to hold 0-255 in these
  // fields.
  auto b = [](int64_t v) { return static_cast<uint8_t>(v); };
  for (const auto& m : data::GetAllTsModelInfo()) {
    // One `set` serves three commands per scene: the states, the enable flags and the name. Index
    // and Name are filled once and stay unchanged through all three.
    send::CenterConsoleModelSet set;
    set.Index = b(m.Index);
    set.Name = m.Name;
    set.OneByte = b(m.StatusOne);
    set.TwoByte = b(m.StatusTwo);
    set.ThreeByte = b(m.StatusThree);
    set.FourByte = b(m.Status);
    set.BRight = b(m.Bright);
    set.BRightTwo = b(m.BrightTwo);
    set.BRightThree = b(m.BrightThree);
    set.BRightFour = b(m.BrightFour);
    set.Degrees = b(m.Temperature);
    set.GradientLight = b(m.GradientLight);
    set.GradientLightTwo = b(m.GradientLightTwo);
    set.GradientLightThree = b(m.GradientLightThree);
    set.GradientLightFour = b(m.GradientLightFour);
    usbSend.CenterConsoleStateModelSet(set);
    FramePause();
    // From here the four byte fields carry enable flags instead of states. The state command must
    // therefore have been sent before they are overwritten.
    set.OneByte = b(m.EnableOne);
    set.TwoByte = b(m.EnableTwo);
    set.ThreeByte = b(m.EnableThree);
    set.FourByte = b(m.Enable);
    set.BrightTwoEnable = b(m.BrightTwoEnable);
    set.BrightThreeEnable = b(m.BrightThreeEnable);
    set.BrightFourEnable = b(m.BrightFourEnable);
    usbSend.CenterConsoleEnableModelSet(set);
    FramePause();
    usbSend.CenterConsoleNameSet(set);
    FramePause();
  }
}

void HandleSmartMusicList(send::UsbCanSend& usbSend) {
  // The builder writes the line "发送音乐列表到设备【%d】" itself.
  std::vector<std::string> names;
  for (const auto& m : data::GetAllTaskBaseMusics()) names.push_back(m.MusicName);
  usbSend.SendMusicListToDevice(names);
}

void RequestSmartData(const events::InboundCommand& receiveCommand) {
  int64_t kind = 0;
  if (receiveCommand.Value && !receiveCommand.Value->empty()) {
    if (const auto* sel = std::get_if<events::SelectCommand>(&receiveCommand.Value->front())) kind = sel->KeyValue;
  }
  const uint8_t address = receiveCommand.Address;
  // The same body runs under two different kinds of hold, so it is written once here and called
  // below while the matching hold is alive.
  auto run = [&] {
    switch (kind) {
      case 1: HandleAll(address); break;
      case 2: HandleMainBase(address); break;
      case 3: HandleExternal(address); break;
      case 4: HandleCurrent(address); break;
      default: break;
    }
  };
  if (address != 0) {
    // The hold needs a name: an unnamed temporary would end with this statement, before the push
    // starts. As a local it spans run() with all its pauses.
    TerminationHold hold(address);
    run();
    return;
  }
  RecModelHold mode(kRecModelSync);
  // A mode that is already taken is not waited for; the request is dropped and the terminal has to
  // ask again.
  if (!mode.Held()) {
    qellog::Info(mode.Reason());
    return;
  }
  run();
}

// Pauses before its first command too, so a caller may place it directly after another command, as
// HandleMainBase does.
void SendAllGoodsToDrive(send::UsbCanSend& usbSend) {
  FramePause();
  usbSend.TransmitTeaToDevice();
  FramePause();
  usbSend.TransmitPotionToDevice();
  FramePause();
  usbSend.TransmitServiceToDevice();
  FramePause();
  usbSend.TransmitTeaAppraiseToDevice(true);
}

}  // namespace vdr::work
