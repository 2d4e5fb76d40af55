// receiveCmd: the device-message table and the hand-over to the event dispatch.
#include <mutex>

#include "pkg/keylock/keylock.h"
#include "pkg/setup/setup.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/protocol/commands.h"
#include "vodaderav/can/decode.h"
#include "vodaderav/can/decode_util.h"
#include "vodaderav/send/usb_can_send.h"

namespace vdr::can {

namespace cmd = protocol::cmd;
namespace {

// ShowLog silences only the line. Callers build `value` before the call, so decoding or handling
// written inside the argument still runs with the log off.
void ReceiveLine(uint8_t address, const char* label, const std::string& value) {
  if (!setup::Config.ShowLog) return;
  events::PublishAndPrintLog(0, gofmt::Sprintf("设备: %d  接收命令: [%s] value: [%v] ", address, label, value));
}

// Reports a message whose decoder returned nothing; `need` is the byte count printed as the
// minimum. It does not depend on ShowLog, and Dispatch returns straight after it, so no event is
// raised from the partial data.
void TooShort(const ReceiveDataFrame& f, size_t need) {
  qellog::Errorf("设备: %d 命令: %X 消息长度%d字节 不足%d字节 已丢弃", f.Address, At(f, 0),
                 f.Data.size(), need);
}

// Picks the handler by byte 0. Most cases decode, raise the event and then write the log line;
// decoders that return an optional are checked before their result is used. Codes without a case
// fall through to otherCmd.
void Dispatch(const ReceiveDataFrame& f) {
  const uint8_t a = f.Address;
  switch (At(f, 0)) {
    case cmd::kCall: {
      auto call = transCMDRecCall(f);
      events::ReceiveCallValue(a, call);
      return ReceiveLine(a, "呼叫反馈", events::GoString(call));
    }
    case cmd::kReminderBoxAnswer:
      events::ReceiveReminderBoxValue(a, At(f, 2));
      return ReceiveLine(a, "提示框反馈", std::to_string(At(f, 2)));
    case cmd::kCard: {
      auto card = transCMDRecCard(f);
      events::ReceiveCardID(a, card);
      return ReceiveLine(a, "刷卡命令", card);
    }
    case cmd::kSurfaceCode:
    case cmd::kSurfaceCode2:
      events::ReceiveSurfaceCode(a, At(f, 2));
      return ReceiveLine(a, "界面反馈", std::to_string(At(f, 2)));
    case cmd::kSerialNumber: {
      auto serial = transRecSerialNumber(f);
      // The adapter and channel the frame came in on go along with the value, as they do for
      // version, temperature and detection.
      events::UpdateSerialNumber(a, f.DevIndex, f.CanIndex, serial);
      return ReceiveLine(a, "设备序列号反馈", serial);
    }
    case cmd::kVersion: {
      auto [text, number] = transRecVersion(f);
      events::UpdateSmartVersion(a, f.DevIndex, f.CanIndex, text, number);
      return ReceiveLine(a, "固件版本反馈", text);
    }
    case cmd::kTemperature: {
      auto t = transRecTemperature(f);
      events::UpdateSmartTemperature(a, f.DevIndex, f.CanIndex, t);
      return ReceiveLine(a, "设备温度反馈", t);
    }
    case cmd::kDetection:
      events::UpdateSmartListByAddress(a, f.DevIndex, f.CanIndex);
      return ReceiveLine(a, "设备检测反馈", "");
    case cmd::kPowerOn:
      events::RecVersion(a);
      return ReceiveLine(a, "设备通电反馈", "");
    case cmd::kBaseDataUpdated:
      // recUpdateBaseData is called for its result inside the argument, so it runs whether or not
      // the line is written.
      return ReceiveLine(a, "基础信息更新反馈", recUpdateBaseData(f));
    case cmd::kHastenClock:
      // The event call itself supplies the logged text; moving it behind a ShowLog check would
      // stop the event too.
      return ReceiveLine(a, "催钟反馈", events::RecHastenClock(a, At(f, 2)));
    case cmd::kFirmwareUpgradeSuccess:
      // This line is published regardless of ShowLog, unlike the one after it.
      events::PublishAndPrintLog(0, gofmt::Sprintf("设备：%d  固件升级反馈:升级成功", a));
      return ReceiveLine(a, "设备升级成功反馈", "");
    case cmd::kConsoleState: {
      auto s = transRecCenterConsoleState(f);
      events::HandleFeedBack(a, s);
      return ReceiveLine(a, "中控开关状态反馈", events::GoString(s));
    }
    case cmd::kConsoleModeIndex:
      events::HandleModeIndexFeedBack(a, At(f, 2));
      return ReceiveLine(a, "中控情景模式反馈", std::to_string(At(f, 2)));
    case cmd::kModuleUpgrade:
      return ReceiveLine(a, "模块升级反馈", recModuleUpgrade(f));
    case cmd::kRcCall: {
      auto [id, mode] = transCMDRecRCCall(f);
      events::ReceiveRccCall(a, id, mode);
      return ReceiveLine(a,
                         mode != 0 ? "无线呼叫铃录入反馈: 手动上传，同时录入" : "无线呼叫铃录入反馈: 自动上传，不录入",
                         id);
    }
    case cmd::kRcCallMessage: {
      // Only the low nibble of byte 3 is kept: 0x35 gives 5.
      events::RccCallCommand cmd{a, At(f, 2), At(f, 3) & 0x0F};
      events::ReceiveRccCallMsg(cmd);
      return ReceiveLine(a, "无线呼叫铃录呼叫反馈", events::GoString(cmd));
    }
    case cmd::kHeartBeat:
      events::RecConfigUpdateResult(a);
      return ReceiveLine(a, "配置成功反馈", "");
    case cmd::kConfigData:
      // Byte 2 tells the two parts of the configuration apart: 0 is the first part, any other
      // value the second. Each has its own decoder and its own length in the TooShort report, 130
      // and 131.
      if (At(f, 2) == 0) {
        auto c = transSmartFirstConfig(f);
        if (!c) return TooShort(f, 130);
        events::HandleFirstConfigData(a, *c);
        // The scene index is passed on only if the configuration says the terminal is a centre
        // console. It uses the same event as a kConsoleModeIndex message, and follows the
        // configuration event.
        if (c->Config.External.IsCenterConsole)
          events::HandleModeIndexFeedBack(a, static_cast<uint8_t>(c->CenterConsole.ModelIndex));
        return ReceiveLine(a, "设备配置信息反馈", FirstConfigText(*c));
      } else {
        auto c = transSmartSencondConfig(f);
        if (!c) return TooShort(f, 131);
        events::HandleSencondConfigData(a, *c);
        const auto& h = c->DataHash;
        // The hashes are not printed in index order: the last four labels take 6, 5, 4 and 3. Keep
        // each label with its index when changing this line.
        qellog::Infof("设备：%d【茶水：%d】【药水：%d】【服务：%d】【时间价格：%d】【房间：%d】【呼叫：%d】【操作卡：%d】",
                      a, h[0], h[1], h[2], h[6], h[5], h[4], h[3]);
        return ReceiveLine(a, "设备配置信息反馈", SecondConfigText(*c));
      }
    case cmd::kDoor: {
      auto card = transCMDRecDoorCard(f);
      if (!card) return TooShort(f, 12);
      events::ReceiveDoorCard(a, *card);
      return ReceiveLine(a, "刷卡灯：刷卡反馈", *card);
    }
    case cmd::kAbnormalRestart:
      events::PublishAndPrintLog(0, gofmt::Sprintf("[设备%d]异常重启", a));
      return ReceiveLine(a, "设备异常重启", "");
    case cmd::kModuleState:
    case cmd::kModuleState2: {
      auto s = transRecSmartModeStateRead(f);
      if (!s) return TooShort(f, 13);
      // No ReceiveLine here, so a module state message writes no log line of its own from this
      // function.
      return events::HandleSmartModeStateBack(a, f.DevIndex, f.CanIndex, *s);
    }
    case cmd::kPowerConsumption: {
      auto p = transRecSmartPowerConsumption(f);
      if (!p) return TooShort(f, 24);
      // Built once for both outputs; the standard output line is written even when ShowLog is off.
      const std::string text = events::GoString(*p);
      qellog::StdOut(text);  // the power record also goes to standard output as one line
      return ReceiveLine(a, "电量反馈", text);
    }
    case cmd::kBaudrateCheck:
      send::BaudrateRest(a);
      qellog::Infof("设备: %d 波特率检测", a);
      return;
    case cmd::kDebugInfo:
      qellog::Infof("下位机调试信息反馈Byte数据: %v ", f.Data);
      return;
    case cmd::kStackState:
      qellog::Infof("下位机堆栈状态反馈Byte数据: %v ", f.Data);
      return;
    case cmd::kRoomLampConfigChanged: {
      // The raw bytes are logged before decoding, so they are on record even when the message
      // turns out too short.
      qellog::Infof("房态灯配置变更反馈Byte数据: %v ", f.Data);
      auto l = transRecCMDRoomStatusErrorRestn(f);
      if (!l) return TooShort(f, 26);
      return ReceiveLine(a, "房态灯颜色配置变更反馈", RoomLampText(*l));
    }
    default:
      return otherCmd(f);
  }
}

}  // namespace

// Entry point for one received message. The steps run in a fixed order: lock the address, note the
// terminal as heard, ask whether it is blocked, then dispatch.
void receiveCmd(const ReceiveDataFrame& f) {
  // Held until the function returns, so handlers for one address run one after another. Code
  // reached from Dispatch therefore runs with this address's lock already taken.
  std::lock_guard hold(keylock::GetKeyLockIns().KeyLocker(f.Address));
  // Comes before the busy check, so a terminal counts as heard even if its message is then
  // dropped.
  events::TerminalHeard(f.Address, f.DevIndex, f.CanIndex);
  auto [reason, busy] = events::DetectionRec({f.Address});
  // A busy terminal's message is dropped here, not queued; just the reason is published, whatever
  // ShowLog says.
  if (busy) {
    events::PublishAndPrintLog(0, gofmt::Sprintf("设备: %d  CAN通讯终止%s ", f.Address, reason));
    return;
  }
  Dispatch(f);
}

}  // namespace vdr::can
