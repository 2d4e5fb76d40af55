// Dialog keys of the seven rules, after the keys the dispatch answers itself (127, 255,
// 126, 254). The room rule picks the step by the card type of the context; the others by
// the key.
#include "vodaderav/work/rules/smart_rule_tables.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_key_values.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::work {
namespace {

// Runs the step that belongs to a pressed dialog key and returns the rule's SynBatchMessage.
// ReceiveReminderBox passes RunStep a table from BoxesOf, the value to look up and the arguments
// for the handler: address, key and the terminal's context. The context is passed by reference, so
// a handler can change its state, and such a change is stored here only where saveOperate is
// called. The tables of the two wristband desks are empty, and their methods return the reply
// field without running a step.
template <class R>
using BoxEntry = typename BoxTable<R>::value_type;

// These are key values sent by the terminal. They are a different set from the states in
// WorkKeyValue, such as kKeyBoxOpen, which some handlers test as well. A number has to be unique
// only within one rule's table.
constexpr int kKeyCleanRoom = 48;      // tea server: the room is cleaned
constexpr int kKeyCardMenu = 41;       // clock room: the card-enable menu
constexpr int kKeyGoOut = 42;          // clock room: going out
constexpr int kKeyComeBack = 43;       // clock room: coming back
constexpr int kKeyEndClock = 40;       // clock room: end the clock
constexpr int kKeyWashroomClean = 46;  // washroom: record the cleaning
constexpr int kKeyShoesbarMenu = 35;   // shoe bar: the card-enable menu
constexpr int kKeyRestaurantMenu = 147;
constexpr int kKeyRestaurantOpen = 1;

}  // namespace

// Keyed by card type, so the table only chooses whose dialog it is; the key goes on to the chosen
// method, which has to tell the keys apart itself.
template <>
BoxTable<LogeRule>& BoxesOf<LogeRule>() {
  using R = LogeRule;
  static NoDestroy<BoxTable<R>> t(BoxTable<R>{
      {kCardFloorManager,
       {"ministerReceiveReminderBox",
        [](R& r, uint8_t a, int k, SmartOperate& op) { r.ministerReceiveReminderBox(a, k, op); }}},
      {kCardTechnician,
       {"artificerReceiveReminderBox", [](R& r, uint8_t, int k, SmartOperate& op) { r.artificerReceiveReminderBox(k, op); }}},
      {kCardCleaner,
       {"dustManReceiveReminderBox",
        [](R& r, uint8_t a, int k, SmartOperate& op) { r.dustManReceiveReminderBox(a, k, op); }}},
      {kCardTeaServer,
       {"workerCleanRoomState",
        [](R& r, uint8_t, int k, SmartOperate& op) {
          // Both conditions must hold: key 48 in a state other than kKeyBoxOpen does nothing and
          // leaves the reply as it was, and so does another key while the box is open.
          if (k == kKeyCleanRoom && op.WorkKeyValue == kKeyBoxOpen) r.workerCleanRoomState(op);
        }}},
      {kCardSmallItem,
       {"pedicureReceiveReminderBox",
        [](R& r, uint8_t a, int k, SmartOperate& op) { r.pedicureReceiveReminderBox(a, k, op); }}},
      {kCardHandBrand,
       {"handbrandReceiveReminderBox",
        [](R& r, uint8_t a, int k, SmartOperate& op) { r.handbrandReceiveReminderBox(a, k, op); }}},
  });
  return *t;
}

template <>
BoxTable<RespondRule>& BoxesOf<RespondRule>() {
  using R = RespondRule;
  // The two outgoing entries share one method and differ in the flag: key 42 passes 1 and key 43
  // passes 0.
  static NoDestroy<BoxTable<R>> t(BoxTable<R>{
      {kKeyCardMenu,
       {"DisplayCardEnable",
        [](R& r, uint8_t a, int, SmartOperate&) { r.SynBatchMessage = DisplayCardEnable(a, r.Smart.Type); }}},
      {kKeyGoOut, {"processOutgoing(1)", [](R& r, uint8_t, int, SmartOperate& op) { r.processOutgoing(op, 1); }}},
      {kKeyComeBack, {"processOutgoing(0)", [](R& r, uint8_t, int, SmartOperate& op) { r.processOutgoing(op, 0); }}},
      {kKeyEndClock,
       {"artificerOffClock",
        [](R& r, uint8_t, int, SmartOperate& op) {
          // Key 40 ends the clock only while the context says a box is open; in any other state
          // the press is ignored.
          if (op.WorkKeyValue == kKeyBoxOpen) r.artificerOffClock(op);
        }}},
  });
  return *t;
}

template <>
BoxTable<RemindCleanRule>& BoxesOf<RemindCleanRule>() {
  using R = RemindCleanRule;
  // A context without a card passes a null worker to dustManClean, so that method has to cope with
  // one.
  static NoDestroy<BoxTable<R>> t(BoxTable<R>{
      {kKeyWashroomClean,
       {"dustManClean",
        [](R& r, uint8_t, int, SmartOperate& op) { r.dustManClean(op.Card ? op.Card->Worker : nullptr, op); }}},
  });
  return *t;
}

template <>
BoxTable<ShoesbarRule>& BoxesOf<ShoesbarRule>() {
  using R = ShoesbarRule;
  static NoDestroy<BoxTable<R>> t(BoxTable<R>{
      {kKeyShoesbarMenu,
       {"DisplayCardEnable",
        [](R& r, uint8_t a, int, SmartOperate& op) {
          r.SynBatchMessage = DisplayCardEnable(a, r.Smart.Type);
          // The title is fetched even if no menu came back, but it is applied only when both
          // exist; without one, the menu keeps the title DisplayCardEnable gave it.
          auto title = op.TakeOutBusinessAs<std::string>("msg-title");
          if (r.SynBatchMessage && title) {
            r.SynBatchMessage->IsCustomTitle = true;
            r.SynBatchMessage->CustomTitle = *title;
          }
        }}},
  });
  return *t;
}

template <>
BoxTable<RestaurantRule>& BoxesOf<RestaurantRule>() {
  using R = RestaurantRule;
  static NoDestroy<BoxTable<R>> t(BoxTable<R>{
      {kKeyRestaurantMenu,
       {"DisplayCardEnable",
        [](R& r, uint8_t a, int, SmartOperate& op) {
          // The state is set before saveOperate below, so the stored context carries kKeyMain.
          // Saving first would store the state from before the key.
          op.WorkKeyValue = kKeyMain;
          r.SynBatchMessage = DisplayCardEnable(a, r.Smart.Type);
          saveOperate(op);
        }}},
      {kKeyRestaurantOpen,
       {"openHandBrandReceive", [](R& r, uint8_t, int, SmartOperate& op) { r.openHandBrandReceive(op); }}},
  });
  return *t;
}

// An empty table still has to exist, because BoxesOf is specialised for each rule;
// ReceiveReminderBox of this rule does not consult it.
template <>
BoxTable<HandBrandActivateRule>& BoxesOf<HandBrandActivateRule>() {
  static NoDestroy<BoxTable<HandBrandActivateRule>> t;
  return *t;
}
template <>
BoxTable<HandBrandDeActivateRule>& BoxesOf<HandBrandDeActivateRule>() {
  static NoDestroy<BoxTable<HandBrandDeActivateRule>> t;
  return *t;
}

Reply LogeRule::ReceiveReminderBox(uint8_t address, int keyValue, SmartOperate& operate) {
  // The context may have no card; the lookup then uses 0 instead of following a null pointer.
  const int cardType = operate.Card ? operate.Card->CardType : 0;
  RunStep(*this, BoxesOf<LogeRule>(), cardType, address, keyValue, operate);
  return SynBatchMessage;
}
Reply RespondRule::ReceiveReminderBox(uint8_t address, int keyValue, SmartOperate& operate) {
  // keyValue is passed twice on purpose: the first selects the entry, the second is the handler's
  // own key argument.
  RunStep(*this, BoxesOf<RespondRule>(), keyValue, address, keyValue, operate);
  return SynBatchMessage;
}
Reply RemindCleanRule::ReceiveReminderBox(uint8_t address, int keyValue, SmartOperate& operate) {
  RunStep(*this, BoxesOf<RemindCleanRule>(), keyValue, address, keyValue, operate);
  return SynBatchMessage;
}
Reply ShoesbarRule::ReceiveReminderBox(uint8_t address, int keyValue, SmartOperate& operate) {
  RunStep(*this, BoxesOf<ShoesbarRule>(), keyValue, address, keyValue, operate);
  // Whatever the key, the shoe bar is back at its main state.
  operate.WorkKeyValue = kKeyMain;
  // The reset and the save follow RunStep, so the step still sees the state in which the key
  // arrived. Moving them up would hide that state from the handlers, and would lose what a handler
  // changes in the context.
  saveOperate(operate);
  return SynBatchMessage;
}
// Unlike the shoe bar, nothing is reset or saved here after the step; an entry that changes the
// context must save it itself, as the menu entry does.
Reply RestaurantRule::ReceiveReminderBox(uint8_t address, int keyValue, SmartOperate& operate) {
  RunStep(*this, BoxesOf<RestaurantRule>(), keyValue, address, keyValue, operate);
  return SynBatchMessage;
}
Reply HandBrandActivateRule::ReceiveReminderBox(uint8_t, int, SmartOperate&) { return SynBatchMessage; }
Reply HandBrandDeActivateRule::ReceiveReminderBox(uint8_t, int, SmartOperate&) { return SynBatchMessage; }

}  // namespace vdr::work
