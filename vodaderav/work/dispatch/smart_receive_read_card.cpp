// Card reads of the seven rules: who swiped is looked up in the order of the rule (staff
// first; the shoe bar wristband first; the room family tells only staff cards from the
// rest), then the table entry of what was found answers.
#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/helpers/open_receive.h"
#include "vodaderav/work/rules/smart_rule_tables.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::work {

// Turns a swiped card number into one call on a terminal rule and returns the reply left in the
// rule's SynBatchMessage. A ReadCard fills a CardFound with the number and at most one of Staff
// and Band, then gives RunStep the found kind and the rule's table from CardsOf. The table entries
// either write the reply themselves or call a method of the rule. Entries rely on the kind: they
// use Staff or Band without a null check, so a kind must be passed only when its pointer is set.
send::SynBatchMessage UnregisteredCardBox(uint8_t address, const std::string& cardId) {
  auto reply = Box(address, kPromptWarning, {gofmt::Sprintf("卡号【%s】没有注册，请检查", cardId)});
  AddVoice(reply, kVoiceUnregistered);
  return reply;
}

namespace {

// Overwrites any reply the rule already holds. It returns nothing, so the caller still has to
// return rule.SynBatchMessage.
template <class R>
void Warn(R& rule, const std::vector<std::string>& rows) {
  rule.SynBatchMessage = Box(rule.Address, kPromptWarning, rows);
}

// Has the parameter list of a table entry, so the tables can name an instantiation directly
// instead of wrapping it in a lambda. It reads only CardId, because both pointers are null for
// kFoundNone.
template <class R>
void Unregistered(R& rule, const CardFound& c) {
  rule.SynBatchMessage = UnregisteredCardBox(rule.Address, c.CardId);
}

// Staff first, then the wristband.
CardFound LookUpStaffFirst(const std::string& cardId) {
  CardFound c{cardId, getWorkerInfo(cardId), nullptr};
  // The wristband is looked up only on a staff miss, so a number known as both ends with Staff set
  // and Band null.
  if (!c.Staff) c.Band = getHandBrandInfo(cardId);
  return c;
}
// Tests Staff before Band. A caller that wants the wristband to win must therefore leave Staff
// null, as ShoesbarRule::ReadCard does.
int FoundKind(const CardFound& c) { return c.Staff ? kFoundStaff : c.Band ? kFoundHandBrand : kFoundNone; }

template <class R>
Reply ReadStaffFirst(R& rule, const std::string& cardId) {
  auto found = LookUpStaffFirst(cardId);
  RunStep(rule, CardsOf<R>(), FoundKind(found), found);
  return rule.SynBatchMessage;
}

// The wristband desks answer nothing but the switch's box while it is off.
template <class R>
Reply ReadAtDesk(R& rule, const std::string& cardId) {
  // The switch is asked on each swipe and before either lookup, so a switched-off desk touches
  // neither the card data nor its table.
  if (!data::ShopParameter()->Flag("EnableHandBrandActivate")) {
    Warn(rule, {"系统未开启手牌发牌回收机制!"});
    return rule.SynBatchMessage;
  }
  return ReadStaffFirst(rule, cardId);
}

// Builds the table both desks share; they differ in the staff refusal, the member function run for
// a wristband and its label. The lambda keeps staffRefusal as a bare pointer, so the text must
// outlive the table, as the string literals passed below do.
template <class R>
CardTable<R> DeskCards(const char* staffRefusal, void (R::*wristbandStep)(std::shared_ptr<HandBrand>),
                       const char* wristbandName) {
  return {
      {kFoundStaff, {staffRefusal, [staffRefusal](R& r, const CardFound&) { Warn(r, {staffRefusal}); }}},
      {kFoundHandBrand, {wristbandName, [wristbandStep](R& r, const CardFound& c) { (r.*wristbandStep)(c.Band); }}},
      {kFoundNone,
       {"无效的手牌：卡号【%s】没有注册", [](R& r, const CardFound& c) {
          // The label beside this lambda keeps its raw %s; the number is filled in only here. The
          // box is assigned first, which makes the dereference for the voice on the next line
          // valid.
          r.SynBatchMessage = Box(r.Address, kPromptWarning, {gofmt::Sprintf("无效的手牌：卡号【%s】没有注册", c.CardId)});
          AddVoice(*r.SynBatchMessage, kVoiceUnregistered);
        }}},
  };
}

}  // namespace

// --- tables ---------------------------------------------------------------------------------
template <>
CardTable<LogeRule>& CardsOf<LogeRule>() {
  // A function-local static is built on the first call, and concurrent first calls wait for it.
  // Later calls get the same table by reference, so a change to it would reach every later swipe.
  static NoDestroy<CardTable<LogeRule>> t(CardTable<LogeRule>{
      {kFoundStaff,
       {"workerReadCard",
        [](LogeRule& r, const CardFound& c) {
          // Both ends are included, and the test relies on the numeric order of the card
          // constants: a new card type numbered between these two would be let in without a change
          // here.
          if (c.Staff->CardType >= kCardFloorManager && c.Staff->CardType <= kCardSmallItem)
            r.workerReadCard(c.Staff, c.CardId);
          else
            Warn(r, {"房间里只能刷以下几种卡", "部长卡、技师卡、茶水卡、清扫卡、小项卡"});
        }}},
      {kFoundNone, {"otherReadCard", [](LogeRule& r, const CardFound& c) { r.otherReadCard(c.CardId); }}},
  });
  return *t;
}

template <>
CardTable<RespondRule>& CardsOf<RespondRule>() {
  // Band is dereferenced for its ShowID only in the kFoundHandBrand entry, which FoundKind selects
  // only when Band is set.
  static NoDestroy<CardTable<RespondRule>> t(CardTable<RespondRule>{
      {kFoundStaff, {"workerReadCard", [](RespondRule& r, const CardFound& c) { r.workerReadCard(c.Staff); }}},
      {kFoundHandBrand,
       {"手牌%s不能在技师房操作",
        [](RespondRule& r, const CardFound& c) { Warn(r, {gofmt::Sprintf("手牌%s不能在技师房操作", c.Band->ShowID)}); }}},
      {kFoundNone, {"卡号【%s】没有注册，请检查", Unregistered<RespondRule>}},
  });
  return *t;
}

template <>
CardTable<RemindCleanRule>& CardsOf<RemindCleanRule>() {
  static NoDestroy<CardTable<RemindCleanRule>> t(CardTable<RemindCleanRule>{
      {kFoundStaff, {"workerReadCard", [](RemindCleanRule& r, const CardFound& c) { r.workerReadCard(c.Staff); }}},
      {kFoundHandBrand,
       {"手牌【%s】不能在卫生间操作",
        [](RemindCleanRule& r, const CardFound& c) {
          Warn(r, {gofmt::Sprintf("手牌【%s】不能在卫生间操作", c.Band->ShowID)});
        }}},
      {kFoundNone, {"卡号【%s】没有注册，请检查", Unregistered<RemindCleanRule>}},
  });
  return *t;
}

template <>
CardTable<RestaurantRule>& CardsOf<RestaurantRule>() {
  // Staff and wristbands both lead to a method of the rule here; only an unknown card is refused
  // by the table itself.
  static NoDestroy<CardTable<RestaurantRule>> t(CardTable<RestaurantRule>{
      {kFoundStaff, {"workerReadCard", [](RestaurantRule& r, const CardFound& c) { r.workerReadCard(c.Staff); }}},
      {kFoundHandBrand,
       {"checkOtherCardId", [](RestaurantRule& r, const CardFound& c) { r.checkOtherCardId(c.Band); }}},
      {kFoundNone, {"卡号【%s】没有注册，请检查", Unregistered<RestaurantRule>}},
  });
  return *t;
}

template <>
CardTable<ShoesbarRule>& CardsOf<ShoesbarRule>() {
  static NoDestroy<CardTable<ShoesbarRule>> t(CardTable<ShoesbarRule>{
      {kFoundStaff,
       {"员工%s不能在鞋吧操作",
        [](ShoesbarRule& r, const CardFound& c) {
          // The refusal shows the number GetShowIDByWorker gives for the staff ID, not the number
          // of the swiped card.
          Warn(r, {"员工" + data::GetShowIDByWorker(c.Staff->ID) + "不能在鞋吧操作", "请刷客人手牌操作"});
        }}},
      {kFoundHandBrand,
       {"disposeHandBrandJoinReceive/checkHandBrand",
        [](ShoesbarRule& r, const CardFound& c) {
          // The terminal's context decides what the wristband means, so it is fetched before the
          // branch. In state kKeyAreaRoomNumber the band joins a receive; in any other state it is
          // checked afresh.
          auto operate = GetOperate(r.Address, nullptr, initHandBrandCard(c.Band));
          if (operate.WorkKeyValue == kKeyAreaRoomNumber) {
            r.SynBatchMessage = disposeHandBrandJoinReceive(r.Address, *c.Band, operate);
            return;
          }
          // Reached only off the join path, whose early return skips this removal. It comes before
          // checkHandBrand, so the check does not start on top of the earlier context.
          removeOperate(r.Address);
          r.checkHandBrand(c.Band);
        }}},
      {kFoundNone, {"卡号【%s】没有注册，请检查", Unregistered<ShoesbarRule>}},
  });
  return *t;
}

template <>
CardTable<HandBrandActivateRule>& CardsOf<HandBrandActivateRule>() {
  static NoDestroy<CardTable<HandBrandActivateRule>> t(
      DeskCards<HandBrandActivateRule>("发牌设备不能刷员工手牌!", &HandBrandActivateRule::activate, "activate"));
  return *t;
}

template <>
CardTable<HandBrandDeActivateRule>& CardsOf<HandBrandDeActivateRule>() {
  static NoDestroy<CardTable<HandBrandDeActivateRule>> t(DeskCards<HandBrandDeActivateRule>(
      "收牌设备不能刷员工手牌!", &HandBrandDeActivateRule::deActivate, "deActivate"));
  return *t;
}

// --- operations -------------------------------------------------------------------------------
Reply LogeRule::ReadCard(uint8_t, const std::string& cardId) {
  // Only staff cards are told apart; every other card goes to the wristband flow.
  CardFound found{cardId, getWorkerInfo(cardId), nullptr};
  // Band is never looked up here, so a wristband and an unknown number both arrive as kFoundNone,
  // and otherReadCard has only the card number to tell them apart.
  RunStep(*this, CardsOf<LogeRule>(), found.Staff ? kFoundStaff : kFoundNone, found);
  return SynBatchMessage;
}
// The address argument is ignored here and in the other ReadCard methods; replies use the rule's
// own Address.
Reply RespondRule::ReadCard(uint8_t, const std::string& cardId) { return ReadStaffFirst(*this, cardId); }
Reply RemindCleanRule::ReadCard(uint8_t, const std::string& cardId) { return ReadStaffFirst(*this, cardId); }
Reply RestaurantRule::ReadCard(uint8_t, const std::string& cardId) { return ReadStaffFirst(*this, cardId); }
Reply ShoesbarRule::ReadCard(uint8_t, const std::string& cardId) {
  // A card that is both a wristband and a staff card is a wristband here.
  CardFound found{cardId, nullptr, getHandBrandInfo(cardId)};
  // Staff must stay null when a wristband was found, because FoundKind would otherwise report
  // staff and the guest's band would be refused.
  if (!found.Band) found.Staff = getWorkerInfo(cardId);
  RunStep(*this, CardsOf<ShoesbarRule>(), FoundKind(found), found);
  return SynBatchMessage;
}
Reply HandBrandActivateRule::ReadCard(uint8_t, const std::string& cardId) { return ReadAtDesk(*this, cardId); }
Reply HandBrandDeActivateRule::ReadCard(uint8_t, const std::string& cardId) { return ReadAtDesk(*this, cardId); }

}  // namespace vdr::work
