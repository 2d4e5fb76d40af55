// The shoe bar: a swiped wristband shows its bill or its last checkout, then the menu,
// whose screens form groups of wristbands that pay together (by swipe or typed number)
// and open, cancel or look at the wristband's bill (the group steps of open_receive.h).
// Shoe-bar contexts have no room and never expire.
#include "qellib/common/gofmt/gofmt.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/helpers/open_receive.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"
#include "vodaderav/work/wristband/wristband_steps.h"

namespace vdr::work {
namespace {

constexpr uint8_t kShoesbarKeyMenu = 35;
// The value differs from the constant of the same name in the staff steps, which is 4; the two are
// not interchangeable.
constexpr uint8_t kNumberBoxHandBrand = 1;
const char* const kValueTitle = "msg-title";
const char* const kJoinOthers = " 刷其他手牌，即可加入该团..";

}  // namespace

// The context is built early but saved only at the end, so a failed query or a wristband with
// several bills leaves the stored context as it was. One bill leads to the menu; with none, the
// last checkout decides between a notice and the menu.
void ShoesbarRule::checkHandBrand(std::shared_ptr<HandBrand> handBrand) {
  if (data::ShopParameter()->Int("IsUseHandbrand") == 0) {
    SynBatchMessage = Box(Address, kPromptWarning, {"系统设置:系统不允许使用手牌！"});
    return;
  }
  auto operate = NewOperate(Address, nullptr, initHandBrandCard(handBrand));
  const business::ReceiveBusiness receives{};
  auto bills = receives.GetReceive(handBrand->ID, "HandBrandId");
  if (!bills.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {bills.ErrorText()});
    return;
  }
  if (bills->size() > 1) {
    SynBatchMessage =
        Box(Address, kPromptWarning, {gofmt::Sprintf("手牌%s存在多单", handBrand->ShowID), "无法继续操作！"});
    return;
  }
  // The title grows with the state: wristband A12 gives "手牌:A12 ", and with an open bill "手牌:A12
  // 已开单".
  std::string title = "手牌:" + handBrand->ShowID + " ";
  if (bills->size() == 1) {
    operate.Receive = getReceiveInfoByReceive(bills->front());
    title += "已开单";
    SynBatchMessage = DisplayCardEnable(Address, kKindShoesbar);
  } else {
    auto last = receives.GetHandBrandLastUseDateTime(handBrand->ID);
    // A failed query is treated like a wristband without a checkout: the menu appears and no error
    // is shown.
    if (last.ok() && last->Time) {
      // Here the notice comes before the menu, so the title is also kept in the context.
      operate.AppendBusiness(kValueTitle, title);
      SynBatchMessage = Box(Address, kPromptInfo,
                            {gofmt::Sprintf("【手牌%s】已经结账", handBrand->ShowID), gofmt::Sprintf("结账时间:%s", *last->Time)},
                            {{"确认", kShoesbarKeyMenu}});
    } else {
      SynBatchMessage = DisplayCardEnable(Address, kKindShoesbar);
    }
  }
  if (SynBatchMessage) {
    SynBatchMessage->IsCustomTitle = true;
    SynBatchMessage->CustomTitle = title;
  }
  operate.WorkKeyValue = kKeyMain;
  saveOperate(operate);
}

// Begins a group in one of two ways. A wristband with a bill needs a group number on it, and an
// open bill without one is refused; a wristband without a bill is stored as the group's first
// member.
void ShoesbarRule::startJoin(SmartOperate& operate) {
  std::vector<std::string> rows;
  if (operate.Receive) {
    if (!operate.Receive->ReceiveID.empty() && operate.Receive->JoinID.empty()) {
      SynBatchMessage = Box(Address, kPromptWarning,
                            {"手牌[" + operate.Receive->HandBrandShowID + "]已经开过单", "并且该接待单内没有团体号",
                             "", "不允许组团操作！"});
      return;
    }
    rows = {gofmt::Sprintf("【手牌%s】开始组团 团号:%s", operate.Receive->HandBrandShowID, operate.Receive->JoinID), "",
            "", kJoinOthers};
  } else {
    if (!operate.Card || !operate.Card->HandBrand) {
      SynBatchMessage = MissingContextBox(Address);
      return;
    }
    rows = {gofmt::Sprintf("【手牌%s】开始组团", operate.Card->HandBrand->ShowID), "", "", kJoinOthers};
    operate.AppendBusiness(kValueFirstHandBrand, *operate.Card->HandBrand);
  }
  SynBatchMessage = Box(Address, kPromptSwipe, rows, {{"结束", kKeyEndJoin}});
  // Saved last, so a refused start keeps the earlier state.
  operate.WorkKeyValue = kKeyAreaRoomNumber;
  saveOperate(operate);
}

// The number box goes straight to the terminal instead of through SynBatchMessage. The wristband
// is stored first, so it is in the context before a typed number can come back.
void ShoesbarRule::toJoin(SmartOperate& operate) {
  if (!operate.Receive && operate.Card && operate.Card->HandBrand) {
    operate.AppendBusiness(kValueFirstHandBrand, *operate.Card->HandBrand);
    saveOperate(operate);
  }
  send::InitUsnSend(Address).SendNumberBox(kNumberBoxHandBrand);
}

void ShoesbarRule::confirmInputHandBrandOrJoinID(const std::shared_ptr<const events::CommandList>& value) {
  const std::string typed = TypedText(value);
  auto band = getHandBrandInfoByShowID(typed);
  if (!band) {
    SynBatchMessage = Box(Address, kPromptWarning, {"没有找到[" + typed + "]手牌信息"});
    return;
  }
  // The context gets the typed wristband as its card, just as if it had been swiped;
  // disposeHandBrandJoinReceive then does the joining and returns the reply.
  auto operate = GetOperate(Address, nullptr, initHandBrandCard(band));
  SynBatchMessage = disposeHandBrandJoinReceive(Address, *band, operate);
}

}  // namespace vdr::work
