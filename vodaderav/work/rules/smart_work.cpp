/*
 * Makes the rule object that answers one terminal event and sends the reply it produced.
 * NewSmartRule picks a factory by the record's Type, and the factories share Make, which fills in
 * the Work part that the rule's steps read.
 */
#include "vodaderav/work/rules/smart_work.h"

#include "vodaderav/send/usb_can_send.h"

namespace vdr::work {
namespace {
// R must derive from Work. The reply field starts empty, so a rule that sets nothing sends
// nothing.
template <class R>
std::unique_ptr<R> Make(const data::Smart& aSmart, uint8_t key) {
  auto r = std::make_unique<R>();
  r->Smart = aSmart;
  r->Address = key;
  return r;
}
}  // namespace

void sendReply(const Reply& reply) {
  if (reply) send::TransmitBatchMessage(&*reply);
}

std::unique_ptr<LogeRule> NewLoge(const data::Smart& s, uint8_t key) { return Make<LogeRule>(s, key); }
std::unique_ptr<RespondRule> NewRespond(const data::Smart& s, uint8_t key) { return Make<RespondRule>(s, key); }
std::unique_ptr<RemindCleanRule> NewRemindClean(const data::Smart& s, uint8_t key) {
  return Make<RemindCleanRule>(s, key);
}
std::unique_ptr<ShoesbarRule> NewShoesbar(const data::Smart& s, uint8_t key) { return Make<ShoesbarRule>(s, key); }
std::unique_ptr<HandBrandActivateRule> NewHandBrandActivate(const data::Smart& s, uint8_t key) {
  return Make<HandBrandActivateRule>(s, key);
}
std::unique_ptr<HandBrandDeActivateRule> NewHandBrandDeActivate(const data::Smart& s, uint8_t key) {
  return Make<HandBrandDeActivateRule>(s, key);
}
std::unique_ptr<RestaurantRule> NewRestaurant(const data::Smart& s, uint8_t key) {
  return Make<RestaurantRule>(s, key);
}

std::unique_ptr<SmartSuper> NewSmartRule(const data::Smart& s, uint8_t key) {
  switch (s.Type) {
    case kKindRoom:
    case kKindRoom7:
    case kKindArea:
    case kKindKeypad:
    case kKindRoom13:
      // Five kinds share this class; its steps can still tell them apart by the Type in the copied
      // record.
      return NewLoge(s, key);
    case kKindClockRoom:
    case kKindClockRoom2:
      return NewRespond(s, key);
    case kKindWashroom:
      return NewRemindClean(s, key);
    case kKindShoesbar:
      return NewShoesbar(s, key);
    case kKindHandBrandIssue:
      return NewHandBrandActivate(s, key);
    case kKindHandBrandCollect:
      return NewHandBrandDeActivate(s, key);
    case kKindRestaurant:
      return NewRestaurant(s, key);
    default:
      // Type 11, for example, ends here, so the caller must test for null before passing on the
      // event.
      return nullptr;
  }
}

}  // namespace vdr::work
