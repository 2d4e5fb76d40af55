/*
 * Passes decoded terminal events to one replaceable handler object and renders command records as
 * text. Each free function fetches the installed Sink from a shared slot and calls the method of
 * the same name, so decoding code needs no knowledge of who handles an event. The slot always
 * holds a sink, at first the default one, and handlers can be exchanged while events arrive. The
 * GoString overloads are separate from this path: they turn records into text by listing their
 * fields in a fixed order, and lists and variants build on the overloads for single records.
 */
#include "vodaderav/events/events.h"

#include "qellib/common/concurrent/shared_slot.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/nodestroy/nodestroy.h"
#include "vodaderav/events/local_topic.h"

namespace vdr::events {
namespace {

// Never destroyed: the resender and decoding tasks may still forward events while the
// process runs its exit handlers.
concurrent::SharedSlot<Sink>& Slot() {
  // Creating the slot with a default Sink means that events arriving before SetSink still have a
  // target. As a function-local static it is initialised once, on first use, even if several
  // threads arrive together.
  static NoDestroy<concurrent::SharedSlot<Sink>> slot(std::make_shared<Sink>());
  return *slot;
}

// Returns an owning pointer. In the forwarders below that temporary lives until the full call
// expression ends, so a sink replaced by SetSink is not destroyed while one of its methods is
// still running.
std::shared_ptr<Sink> Current() { return Slot().load(); }

}  // namespace

// --- the default sink ----------------------------------------------------------------------
std::pair<std::string, bool> Sink::DetectionRec(const std::vector<int64_t>&) { return {"", false}; }

// An empty text is dropped before both outputs, so callers may pass on an empty answer without
// checking it. The type affects only the published message, not the log line.
void Sink::PublishAndPrintLog(int type, const std::string& text) {
  if (text.empty()) return;
  qellog::Info(text);
  PublishLocal(kUsbCanMsgTopic, UsbCanMsgText(type, text));
}

void Sink::ReceiveHumanCheck(int sensor, uint8_t address, uint8_t presence) {
  // Calls the virtual method, so a sink that overrides only PublishAndPrintLog also receives the
  // presence lines. Address comes before sensor in the text: sensor 1 at address 12 with presence
  // 0 gives "[设备:12] 人体感应:1  检测到:没有人". Any non-zero presence counts as "有人".
  PublishAndPrintLog(0, gofmt::Sprintf("[设备:%d] 人体感应:%d  检测到:%s", address, sensor,
                                       presence != 0 ? "有人" : "没有人"));
}

void SetSink(std::shared_ptr<Sink> sink) {
  // Null is turned into a new default sink here, which lets every forwarder dereference Current()
  // without a check.
  if (!sink) sink = std::make_shared<Sink>();
  Slot().store(std::move(sink));
}

std::shared_ptr<Sink> GetSink() { return Current(); }

// --- forwarding ----------------------------------------------------------------------------
std::pair<std::string, bool> DetectionRec(const std::vector<int64_t>& keys) { return Current()->DetectionRec(keys); }
// Like the other forwarders, this loads the slot anew on each call. Two events in a row can
// therefore reach different sinks if SetSink runs between them.
void PublishAndPrintLog(int type, const std::string& text) { Current()->PublishAndPrintLog(type, text); }
void ReceiveCardID(uint8_t a, const std::string& card) { Current()->ReceiveCardID(a, card); }
void ReceiveReminderBoxValue(uint8_t a, uint8_t key) { Current()->ReceiveReminderBoxValue(a, key); }
void ReceiveSurfaceCode(uint8_t a, uint8_t code) { Current()->ReceiveSurfaceCode(a, code); }
void ReceiveCallValue(uint8_t a, const CallCommand& call) { Current()->ReceiveCallValue(a, call); }
void UpdateSerialNumber(uint8_t a, uint32_t d, uint32_t c, const std::string& s) {
  Current()->UpdateSerialNumber(a, d, c, s);
}
void UpdateSmartVersion(uint8_t a, uint32_t d, uint32_t c, const std::string& v, int64_t n) {
  Current()->UpdateSmartVersion(a, d, c, v, n);
}
void UpdateSmartTemperature(uint8_t a, uint32_t d, uint32_t c, const std::string& t) {
  Current()->UpdateSmartTemperature(a, d, c, t);
}
void UpdateSmartListByAddress(uint8_t a, uint32_t d, uint32_t c) { Current()->UpdateSmartListByAddress(a, d, c); }
void TerminalHeard(uint8_t a, uint32_t d, uint32_t c) { Current()->TerminalHeard(a, d, c); }
void ChannelStarted(int64_t id) { Current()->ChannelStarted(id); }
void RecVersion(uint8_t a) { Current()->RecVersion(a); }
// One of the two forwarders that hand an answer back to the decoder; the other is DetectionRec.
// The handler's result is returned unchanged.
std::string RecHastenClock(uint8_t a, uint8_t slot) { return Current()->RecHastenClock(a, slot); }
void HandleFeedBack(uint8_t a, const CenterConsoleModeStatus& s) { Current()->HandleFeedBack(a, s); }
void HandleModeIndexFeedBack(uint8_t a, uint8_t i) { Current()->HandleModeIndexFeedBack(a, i); }
void ReceiveRccCall(uint8_t a, const std::string& id, int64_t mode) { Current()->ReceiveRccCall(a, id, mode); }
void ReceiveRccCallMsg(const RccCallCommand& cmd) { Current()->ReceiveRccCallMsg(cmd); }
void RecConfigUpdateResult(uint8_t a) { Current()->RecConfigUpdateResult(a); }
void HandleFirstConfigData(uint8_t a, const SmartFirstFrameConfig& c) { Current()->HandleFirstConfigData(a, c); }
void HandleSencondConfigData(uint8_t a, const SmartSencondFrameConfig& c) {
  Current()->HandleSencondConfigData(a, c);
}
void ReceiveDoorCard(uint8_t a, const std::string& card) { Current()->ReceiveDoorCard(a, card); }
void HandleSmartModeStateBack(uint8_t a, uint32_t d, uint32_t c, const SmartModuleState& s) {
  Current()->HandleSmartModeStateBack(a, d, c, s);
}
void ReceiveCmd(const InboundCommand& cmd) { Current()->ReceiveCmd(cmd); }
void ReceiveHumanCheck(int sensor, uint8_t a, uint8_t presence) { Current()->ReceiveHumanCheck(sensor, a, presence); }

// --- renderings ----------------------------------------------------------------------------
using gofmt::FloatV;
using gofmt::Record;

std::string GoString(const CallCommand& v) { return Record(v.VoiceFormat, v.Type, v.RobotJob, v.IsCancel); }
std::string GoString(const RccCallCommand& v) { return Record(v.Address, v.Ioc, v.Cmd); }
std::string GoString(const CenterConsoleModeStatus& v) {
  // The argument order fixes the order of the fields in the text. Here the brightness values
  // follow all the status values, and the temperature comes last.
  return Record(v.Status, v.StatusOne, v.StatusTwo, v.StatusThree, v.Bright, v.BrightOne, v.BrightTwo, v.BrightThree,
                v.ModeIndex, v.Temperature);
}
std::string GoString(const SmartPowerConsumption& v) {
  // The measured values go through FloatV for their number format, while PowerFactor is passed to
  // Record as it is.
  return Record(FloatV(v.Voltage), FloatV(v.ElectricCurrent), FloatV(v.ActivePower), FloatV(v.ApparentPower),
                v.PowerFactor, FloatV(v.QuantityOfElectricity));
}
std::string GoString(const GoodsCommand& v) { return Record(v.GoodsId, v.Amount); }
std::string GoString(const PlanClockCommand& v) {
  return Record(v.GoodsId, v.MaleAmount, v.FeMaleAmount, v.AnyAmount);
}
std::string GoString(const NameClockCommand& v) {
  return Record(v.GoodsId, v.WorkerId, v.ArchivesID, v.ClockType, v.DestineOrderID);
}
std::string GoString(const DestineWorkerCommand& v) { return Record(v.GoodsId, v.Pos); }
std::string GoString(const ChangeRoomCommand& v) { return Record(v.RoomID, v.RoomShowID); }
std::string GoString(const QueryCommand& v) { return Record(v.QueryType, v.Value); }
std::string GoString(const ClockCommand& v) { return Record(v.Action, v.Pos, v.GoodsId, v.Sex, v.WorkerId); }
std::string GoString(const SelectCommand& v) { return Record(v.KeyValue); }
std::string GoString(const CommandData& v) {
  return std::visit(
      [](const auto& e) -> std::string {
        // The test is made at compile time for each alternative of the variant: a string is
        // returned as it stands, and any other type goes to its own GoString overload. A new
        // alternative in CommandData therefore needs such an overload.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::string>) {
          return e;
        } else {
          return GoString(e);
        }
      },
      v);
}
std::string GoString(const CommandList& v) {
  std::string out;
  // The 16 bytes per element are only an estimate to save reallocations, and longer elements still
  // fit because the string grows. The 3 covers "&[" and "]".
  out.reserve(16 * v.size() + 3);
  out.push_back('&');
  out.push_back('[');
  for (size_t i = 0; i < v.size(); ++i) {
    // The space goes before every element but the first, so elements "a" and "b" give "&[a b]" and
    // an empty list gives "&[]".
    if (i) out.push_back(' ');
    out.append(GoString(v[i]));
  }
  out.push_back(']');
  return out;
}

}  // namespace vdr::events
