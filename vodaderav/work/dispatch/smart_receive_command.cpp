// Business commands of the seven rules, by command code. A code without an entry is the
// rule's Error line (room family, restaurant, shoe bar) or ignored (washroom, clock room,
// wristband desks); no reply either way.
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/work/rules/smart_rule_tables.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/helpers/tea_orders.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::work {
namespace {

using Values = std::shared_ptr<const events::CommandList>;

// One table element, a code with its named step, so the helpers below can be used directly in a
// table's initializer list.
template <class R>
using CommandEntry = typename CommandTable<R>::value_type;

// An entry whose step takes the command's value list.
template <class R>
CommandEntry<R> ByValue(int code, const char* name, void (R::*step)(const Values&)) {
  // The lambda captures only the member pointer; the rule arrives with each call. One table
  // therefore serves every instance of the rule.
  return {code, {name, [step](R& r, const InboundCommand& c) { (r.*step)(c.Value); }}};
}
template <class R>
CommandEntry<R> Tea(int code) {
  // Steps return nothing: the reply goes into SynBatchMessage, where Dispatch picks it up.
  return {code, {"procTea", [](R& r, const InboundCommand& c) { r.SynBatchMessage = procTea(r.Address, c.Value); }}};
}
template <class R>
CommandEntry<R> Potion(int code) {
  // Like procTea, a free function that needs only the address and the values, so different rule
  // types can share the entry.
  return {code,
          {"procPotion", [](R& r, const InboundCommand& c) { r.SynBatchMessage = procPotion(r.Address, c.Value); }}};
}
template <class R>
CommandEntry<R> NoEffect(int code) {
  // The entry makes the code a known one, so Dispatch does not log it; the reply is left
  // untouched.
  return {code, {"accepted without effect", [](R&, const InboundCommand&) {}}};
}

// The command code selects the step and the whole command is its argument. A null `unknownLine`
// keeps unknown codes silent. SynBatchMessage is returned in either case, so after an unknown code
// it is whatever the rule already held.
template <class R>
Reply Dispatch(R& rule, const InboundCommand& c, const char* unknownLine) {
  if (!RunStep(rule, CommandsOf<R>(), c.Command, c) && unknownLine)
    qellog::Errorf(unknownLine, static_cast<int>(c.Command));
  return rule.SynBatchMessage;
}

constexpr const char* kUnknownLoge = "无效的 LOGE 类型 设备 命令: %d ";
// Shared by RestaurantRule and ShoesbarRule, so a shoe bar's unknown code is logged with this text
// too.
constexpr const char* kUnknownOther = "无效的 restaurant 类型 设备 命令: %d ";

}  // namespace

// Built on the first call and kept for the life of the process. The reference is mutable, so a
// change to the table affects all later commands of this rule. Codes 21 and 22 run the same step
// and differ only in the number passed, 1 or 2.
template <>
CommandTable<LogeRule>& CommandsOf<LogeRule>() {
  using R = LogeRule;
  static NoDestroy<CommandTable<R>> t(CommandTable<R>{
      Tea<R>(16),
      Potion<R>(17),
      ByValue<R>(18, "recAddClock", &R::recAddClock),
      ByValue<R>(19, "recPlanClock", &R::recPlanClock),
      ByValue<R>(20, "recrecommendBySex", &R::recrecommendBySex),
      {21, {"recClock(1)", [](R& r, const InboundCommand& c) { r.recClock(c.Value, 1); }}},
      {22, {"recClock(2)", [](R& r, const InboundCommand& c) { r.recClock(c.Value, 2); }}},
      ByValue<R>(23, "recRecrecommendById", &R::recRecrecommendById),
      ByValue<R>(25, "recProcessDestine", &R::recProcessDestine),
      ByValue<R>(41, "recSurfaceCode", &R::recSurfaceCode),
      ByValue<R>(57, "recChangeGoods", &R::recChangeGoods),
      ByValue<R>(65, "recChangRoom", &R::recChangRoom),
      ByValue<R>(70, "recWorkerClock", &R::recWorkerClock),
      ByValue<R>(71, "recDestine", &R::recDestine),
      ByValue<R>(72, "recInquirer", &R::recInquirer),
      {73,
       {"queryClientInfoForCaseHistory/recQueryClientMoney",
        [](R& r, const InboundCommand& c) {
          // This flag gates both queries: when it is off the terminal gets the warning box,
          // whatever IsShowCaseHistory says. When it is on, the second flag only chooses which
          // query runs.
          if (!data::ShopParameter()->Flag("IsAllowSelectClient")) {
            r.SynBatchMessage = Box(r.Address, kPromptWarning, {"系统中不允许操作！"});
          } else if (data::SystemParameter()->Flag("IsShowCaseHistory")) {
            r.queryClientInfoForCaseHistory(c.Value);
          } else {
            r.recQueryClientMoney(c.Value);
          }
        }}},
      ByValue<R>(74, "recTeaKeyValue", &R::recTeaKeyValue),
      ByValue<R>(78, "recMainMenuKey", &R::recMainMenuKey),
      ByValue<R>(94, "recSelectReminderBoxKey", &R::recSelectReminderBoxKey),
      NoEffect<R>(105),
      NoEffect<R>(106),
      NoEffect<R>(107),
      {108,
       {"number box by kind",
        [](R& r, const InboundCommand& c) {
          const auto& byKind = LogeNumberBoxByKind();
          // The second lookup runs only when the terminal's kind has no entry of its own. A
          // kKindArea terminal runs confirmInputRoomId and stops there; a kind not listed falls
          // through to recNumBox.
          if (!RunStep(r, byKind, static_cast<int>(r.Smart.Type), c)) RunStep(r, byKind, kAnyOtherKind, c);
        }}},
  });
  return *t;
}

// Keyed by terminal kind, not by command code. Keep the kAnyOtherKind entry: without it, command
// 108 from an unlisted kind would do nothing and log nothing, because the outer table has already
// found the code.
CommandTable<LogeRule>& LogeNumberBoxByKind() {
  using R = LogeRule;
  static NoDestroy<CommandTable<R>> t(CommandTable<R>{
      ByValue<R>(static_cast<int>(kKindKeypad), "recBindHandBrand", &R::recBindHandBrand),
      ByValue<R>(static_cast<int>(kKindArea), "confirmInputRoomId", &R::confirmInputRoomId),
      ByValue<R>(kAnyOtherKind, "recNumBox", &R::recNumBox),
  });
  return *t;
}

// Codes 16 and 17 use the same helpers as the LogeRule table, while 70 calls this rule's own
// recWorkerClock.
template <>
CommandTable<RestaurantRule>& CommandsOf<RestaurantRule>() {
  using R = RestaurantRule;
  static NoDestroy<CommandTable<R>> t(
      CommandTable<R>{Tea<R>(16), Potion<R>(17), ByValue<R>(70, "recWorkerClock", &R::recWorkerClock)});
  return *t;
}

// Here 108 leads straight to one step, with no second lookup by terminal kind.
template <>
CommandTable<ShoesbarRule>& CommandsOf<ShoesbarRule>() {
  using R = ShoesbarRule;
  static NoDestroy<CommandTable<R>> t(CommandTable<R>{
      ByValue<R>(108, "confirmInputHandBrandOrJoinID", &R::confirmInputHandBrandOrJoinID)});
  return *t;
}

template <>
CommandTable<RemindCleanRule>& CommandsOf<RemindCleanRule>() {
  // Since this rule passes no unknown line to Dispatch, 108 and a code without an entry end alike.
  static NoDestroy<CommandTable<RemindCleanRule>> t(CommandTable<RemindCleanRule>{NoEffect<RemindCleanRule>(108)});
  return *t;
}

// The clock room and the wristband desks take no command.
template <>
CommandTable<RespondRule>& CommandsOf<RespondRule>() {
  // Dispatch asks for a table for each rule type it serves, so a rule without commands still
  // supplies an empty one.
  static NoDestroy<CommandTable<RespondRule>> t;
  return *t;
}
template <>
CommandTable<HandBrandActivateRule>& CommandsOf<HandBrandActivateRule>() {
  // Empty as well, which makes every command of this rule take the unknown path in Dispatch.
  static NoDestroy<CommandTable<HandBrandActivateRule>> t;
  return *t;
}
template <>
CommandTable<HandBrandDeActivateRule>& CommandsOf<HandBrandDeActivateRule>() {
  // A separate object from the activation table, so an entry added to one does not appear in the
  // other.
  static NoDestroy<CommandTable<HandBrandDeActivateRule>> t;
  return *t;
}

// `*this` has the concrete rule type here, so the compiler picks the matching table and the steps
// need no cast. A new rule needs its own override, its own CommandsOf specialization and a choice
// between an error line and nullptr.
Reply LogeRule::ReceiveCommand(const InboundCommand& c) { return Dispatch(*this, c, kUnknownLoge); }
Reply RestaurantRule::ReceiveCommand(const InboundCommand& c) { return Dispatch(*this, c, kUnknownOther); }
Reply ShoesbarRule::ReceiveCommand(const InboundCommand& c) { return Dispatch(*this, c, kUnknownOther); }
// A washroom terminal's commands do nothing, as on the clock room: no reply and no line.
Reply RemindCleanRule::ReceiveCommand(const InboundCommand& c) { return Dispatch(*this, c, nullptr); }
Reply RespondRule::ReceiveCommand(const InboundCommand& c) { return Dispatch(*this, c, nullptr); }
Reply HandBrandActivateRule::ReceiveCommand(const InboundCommand& c) { return Dispatch(*this, c, nullptr); }
Reply HandBrandDeActivateRule::ReceiveCommand(const InboundCommand& c) { return Dispatch(*this, c, nullptr); }

}  // namespace vdr::work
