// Screen codes of the seven rules (not 10 and 11, which the dispatch answers, and only
// while the terminal has a context), by code.
#include "qellib/common/settings/settings.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/work/helpers/open_receive.h"
#include "vodaderav/work/rules/smart_rule_tables.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::work {
namespace {

// Runs the step for a screen code and returns the rule's SynBatchMessage. The seven
// ReceiveSurfaceCode methods share the Screen template, which gives RunStep the rule's table from
// ScreensOf. Small builders make the common entries: a plain method call, an accepted code that
// does nothing, and a shoe-bar step that needs a wristband. Results leave in two ways: most steps
// work through the rule, while the QR and wristband-number screens send straight to the terminal
// and leave the reply untouched.
template <class R>
using ScreenEntry = typename ScreenTable<R>::value_type;

// Adapts a method that takes only the context to the three-argument handler form. The member
// pointer is captured by value, and the code is dropped because the table lookup has already used
// it.
template <class R>
ScreenEntry<R> Step(int code, const char* name, void (R::*step)(SmartOperate&)) {
  return {code, {name, [step](R& r, int, SmartOperate& op) { (r.*step)(op); }}};
}
// Keeps a code present in the table while its handler changes neither the reply nor the context.
template <class R>
ScreenEntry<R> NoEffect(int code) {
  return {code, {"accepted without effect", [](R&, int, SmartOperate&) {}}};
}

// The clock room's QR screens: the deployment's link with the caption "扫码", at once.
void ClockRoomQr(RespondRule& r, int, SmartOperate&) {
  const std::string link = settings::Get().ClockRoomQrLink;
  // Without a configured link nothing is sent, and no warning is shown either.
  if (link.empty()) return;
  send::InitUsnSend(r.Address).QrCodeToDevice(0, link, "扫码");
}

// A shoe-bar step on the context card's wristband.
using BandStep = send::SynBatchMessage (*)(uint8_t, const HandBrand&, SmartOperate&);
// Puts the null checks for the four wristband steps in one place, so a step can take a HandBrand
// by reference and need not test for a missing one.
ScreenEntry<ShoesbarRule> OnBand(int code, const char* name, BandStep step) {
  return {code, {name, [step](ShoesbarRule& r, int, SmartOperate& op) {
                  // The card is tested before its wristband, since the second test follows the
                  // card pointer. A context lacking either one gets the missing-context box, and
                  // the step does not run.
                  if (!op.Card || !op.Card->HandBrand) {
                    r.SynBatchMessage = MissingContextBox(r.Address);
                    return;
                  }
                  r.SynBatchMessage = step(r.Address, *op.Card->HandBrand, op);
                }}};
}
// Fits openReceive to the BandStep signature. make_shared copies the wristband, so a field
// openReceive sets on its argument does not show up in the band held by the context card.
send::SynBatchMessage OpenForBand(uint8_t address, const HandBrand& band, SmartOperate& op) {
  return openReceive(address, nullptr, "", "", std::make_shared<HandBrand>(band), op);
}

}  // namespace

template <>
ScreenTable<LogeRule>& ScreensOf<LogeRule>() {
  using R = LogeRule;
  static NoDestroy<ScreenTable<R>> t(ScreenTable<R>{
      {1,
       {"getSelectSeatMsg",
        [](R& r, int, SmartOperate& op) {
          // With the switch off the code is silently ignored: no seat list and no warning.
          if (data::ShopParameter()->Flag("EnableOrderTeaBySeat")) r.SynBatchMessage = getSelectSeatMsg(op);
        }}},
      {7, {"surfaceRoomState", [](R& r, int, SmartOperate& op) { r.surfaceRoomState(r.Smart.RoomTypeID, op); }}},
      Step<R>(8, "surfaceWorkerClock", &R::surfaceWorkerClock),
      {12,
       {"手牌:",
        [](R& r, int, SmartOperate& op) {
          // The line is drawn only for a receive that has a wristband number; otherwise the
          // caption would stand there with nothing behind it.
          if (!op.Receive || op.Receive->HandBrandShowID.empty()) return;
          send::DisplayCustom line;
          line.X = 120;
          line.Y = 5;
          line.FontSize = 24;
          line.Color = 3;
          line.Content = "手牌:" + op.Receive->HandBrandShowID;
          // Goes directly to the terminal at the rule's address, so SynBatchMessage stays as it
          // was.
          send::InitUsnSend(r.Address).DisplayCustomInfoToDevice({line});
        }}},
      {210,
       {"bringingTea",
        [](R& r, int, SmartOperate& op) { r.bringingTea(op.Card ? op.Card->Worker : nullptr, op.Room); }}},
      Step<R>(211, "surfacePedicureWaiting", &R::surfacePedicureWaiting),
      Step<R>(212, "processAddHalfClockByArtificer", &R::processAddHalfClockByArtificer),
      NoEffect<R>(219),
      NoEffect<R>(220),
      Step<R>(221, "surfaceSmartMessage", &R::surfaceSmartMessage),
      NoEffect<R>(223),
      Step<R>(230, "surfaceRoomCheckLog", &R::surfaceRoomCheckLog),
      NoEffect<R>(235),
      {236, {"roomStatusReset", [](R& r, int, SmartOperate& op) { r.roomStatusReset(op, true); }}},
  });
  return *t;
}

template <>
ScreenTable<RespondRule>& ScreensOf<RespondRule>() {
  using R = RespondRule;
  // The lambda is called at once and its result initialises the static, which lets a loop add
  // entries before the table is shared. The inner t is a separate local that is returned, not the
  // static of the same name.
  static NoDestroy<ScreenTable<R>> t([] {
    ScreenTable<R> t{
        {206, {"attendance(1)", [](R& r, int, SmartOperate& op) { r.attendance(1, op); }}},
        {207, {"attendance(2)", [](R& r, int, SmartOperate& op) { r.attendance(2, op); }}},
        {208, {"applyOverTime(1)", [](R& r, int, SmartOperate& op) { r.applyOverTime("1", op); }}},
        {209, {"applyOverTime(0)", [](R& r, int, SmartOperate& op) { r.applyOverTime("0", op); }}},
        {225,
         {"钟房设备暂时不支持奖钟功能",
          [](R& r, int, SmartOperate&) {
            r.SynBatchMessage = Box(r.Address, kPromptWarning, {"钟房设备暂时不支持奖钟功能", "敬请期待！"});
          }}},
    };
    // Both ends count, so 200, 201, 202, 203, 204 and 205 get the same handler. None of them
    // collides with the listed 206 to 209 and 225.
    for (int code = 200; code <= 205; ++code) t.insert({code, {"QrCodeToDevice", ClockRoomQr}});
    return t;
  }());
  return *t;
}

template <>
ScreenTable<ShoesbarRule>& ScreensOf<ShoesbarRule>() {
  using R = ShoesbarRule;
  // 213 and 214 run without a wristband check, so startJoin and toJoin must handle a context that
  // has none; 215 to 218 go through OnBand.
  static NoDestroy<ScreenTable<R>> t(ScreenTable<R>{
      Step<R>(213, "startJoin", &R::startJoin),
      Step<R>(214, "toJoin", &R::toJoin),
      OnBand(215, "cancelHandBrandJoinReceive", cancelHandBrandJoinReceive),
      OnBand(216, "getHandBrandLastUseDateTime", getHandBrandLastUseDateTime),
      OnBand(217, "openReceive", OpenForBand),
      OnBand(218, "cancelReceiveByHandBrand", cancelReceiveByHandBrand),
  });
  return *t;
}

template <>
ScreenTable<RestaurantRule>& ScreensOf<RestaurantRule>() {
  using R = RestaurantRule;
  // Code 8 also exists in the room table, but each entry is bound to its own rule's
  // surfaceWorkerClock.
  static NoDestroy<ScreenTable<R>> t(ScreenTable<R>{Step<R>(8, "surfaceWorkerClock", &R::surfaceWorkerClock)});
  return *t;
}

// No screen code has a step for this rule; the empty table is there because Screen asks ScreensOf
// for every rule type.
template <>
ScreenTable<RemindCleanRule>& ScreensOf<RemindCleanRule>() {
  static NoDestroy<ScreenTable<RemindCleanRule>> t;
  return *t;
}
template <>
ScreenTable<HandBrandActivateRule>& ScreensOf<HandBrandActivateRule>() {
  static NoDestroy<ScreenTable<HandBrandActivateRule>> t;
  return *t;
}
template <>
ScreenTable<HandBrandDeActivateRule>& ScreensOf<HandBrandDeActivateRule>() {
  static NoDestroy<ScreenTable<HandBrandDeActivateRule>> t;
  return *t;
}

namespace {
template <class R>
Reply Screen(R& rule, int code, SmartOperate& op) {
  // The first code is the lookup key, the second is passed on to the handler.
  RunStep(rule, ScreensOf<R>(), code, code, op);
  return rule.SynBatchMessage;
}
}  // namespace

// R is deduced from *this, so each of these methods reaches the table of its own class. A new rule
// needs both its ScreensOf specialisation and a line here.
Reply LogeRule::ReceiveSurfaceCode(int code, SmartOperate& op) { return Screen(*this, code, op); }
Reply RespondRule::ReceiveSurfaceCode(int code, SmartOperate& op) { return Screen(*this, code, op); }
Reply RemindCleanRule::ReceiveSurfaceCode(int code, SmartOperate& op) { return Screen(*this, code, op); }
Reply ShoesbarRule::ReceiveSurfaceCode(int code, SmartOperate& op) { return Screen(*this, code, op); }
Reply HandBrandActivateRule::ReceiveSurfaceCode(int code, SmartOperate& op) { return Screen(*this, code, op); }
Reply HandBrandDeActivateRule::ReceiveSurfaceCode(int code, SmartOperate& op) { return Screen(*this, code, op); }
Reply RestaurantRule::ReceiveSurfaceCode(int code, SmartOperate& op) { return Screen(*this, code, op); }

}  // namespace vdr::work
