// The wristband issue and collection desks: a customer wristband swiped there is marked
// issued (activated) or collected in the cloud. Nothing is stored locally.
#include "pkg/common/common.h"
#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/service/hand_brand.h"
#include "vodaderav/business/operating.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_boxes.h"

namespace vdr::work {
namespace {

constexpr int kIssue = 1;
constexpr int kCollect = 0;

// The cloud's answer as the desk's box: its refusal text, or the success line with voice 1.
Reply ChangeActivated(uint8_t address, const HandBrand& band, int activate, const char* done) {
  service::HandBrandService desk{business::ShopClient()};
  auto changed = desk.ChangeHandBrandActivated(band.ID, common::CurShopID(), activate);
  if (!changed.ok()) return Box(address, kPromptWarning, {changed.ErrorText()});
  auto reply = Box(address, kPromptInfo, {gofmt::Sprintf(done, band.ShowID)});
  AddVoice(reply, kVoiceSuccess);
  return reply;
}

}  // namespace

void HandBrandActivateRule::activate(std::shared_ptr<HandBrand> handBrand) {
  SynBatchMessage = ChangeActivated(Address, *handBrand, kIssue, "【手牌%s】激活成功");
}

void HandBrandDeActivateRule::deActivate(std::shared_ptr<HandBrand> handBrand) {
  SynBatchMessage = ChangeActivated(Address, *handBrand, kCollect, "【手牌%s】回收成功");
}

}  // namespace vdr::work
