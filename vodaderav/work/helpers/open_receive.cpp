/*
 * Opens bills for a room or wristband, and joins wristbands into groups, takes them out again or
 * cancels their bill. Each step asks the cloud and turns the outcome into a box for the terminal,
 * so failures reach the user as text. The operation's bill reference links the steps: opening sets
 * it, and joining uses it to decide whether to extend a group or start one from a wristband stored
 * earlier. The changed reference has to be stored again, or the next swipe would work from the old
 * one.
 */
#include "vodaderav/work/helpers/open_receive.h"

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {

namespace {

const char* const kJoinMore = " 刷其他手牌可继续入团....";

// The two blank rows keep the hint about further wristbands in the fourth row, below the result.
send::SynBatchMessage JoinBox(uint8_t address, uint8_t prompt, const std::string& first) {
  return Box(address, prompt, {first, "", "", kJoinMore}, {{"结束", kKeyEndJoin}});
}

}  // namespace

std::string ChosenDestineID(const SmartOperate& operate) {
  auto offered = operate.TakeOutBusinessAs<std::vector<business::DestineInfoDTO>>(kValueDestine);
  if (!offered || offered->empty()) return "";
  const auto& first = offered->front();
  // Only the first reservation offered is considered. If it names both a room and a worker other
  // than "随意", the id stays empty and the bill is opened without a reservation.
  return first.WorkerID == "随意" || first.RoomID.empty() ? first.DestineID : "";
}

send::SynBatchMessage openReceive(uint8_t address, std::shared_ptr<Worker> worker, const std::string& aJoinID,
                                  const std::string& aDestineID, std::shared_ptr<HandBrand> handBrand,
                                  SmartOperate& operate) {
  const std::string handBrandID = handBrand ? handBrand->ID : "";
  const std::string handBrandShowID = handBrand ? handBrand->ShowID : "";
  // Guards against a second bill from the same operation; it depends on operate.Receive being set
  // after a successful opening.
  if (operate.Receive)
    return Box(address, kPromptWarning, {"手牌[" + handBrandShowID + "]已经开过单,不允许重复操作!"});

  const std::string roomID = operate.Room ? operate.Room->ID : "";
  const business::ReceiveBusiness receives{worker ? worker->ArchivesID : ""};
  auto opened = receives.ProcessInvoiceRoom(roomID, handBrandID, aJoinID, aDestineID, "");
  // Nothing in the operation has changed yet, so after a refusal the same step can be tried again.
  if (!opened.ok()) return Box(address, kPromptWarning, {opened.ErrorText()});

  auto ref = std::make_shared<ReceiveInfo>();
  ref->ReceiveID = *opened;
  ref->RoomID = roomID;
  ref->RoomShowID = operate.Room ? operate.Room->ShowID : "";
  ref->HandBrandID = handBrandID;
  ref->HandBrandShowID = handBrandShowID;
  ref->JoinID = aJoinID;
  operate.Receive = ref;

  const std::string withBand = handBrand ? " " + gofmt::Sprintf("【手牌%s】", handBrandShowID) : "";
  send::SynBatchMessage reply;
  if (worker) {
    operate.Card = initWorkerCard(worker);
    // Small-item workers need right 0 to get the menu; every other card type gets it without that
    // check.
    const bool menu = worker->CardType != kCardSmallItem ||
                      HasRight(*worker, 0);
    std::optional<send::SynBatchMessage> screen;
    if (menu) screen = DisplayWorkerCardEnable(address, worker->CardType);
    if (screen) {
      operate.WorkKeyValue = kWorkKeyMain;
      reply = *screen;
    } else {
      // A small-item worker without the permission, or a card type without a menu screen.
      reply = Box(address, kPromptWarning, {"开房成功" + withBand});
      // A card type allowed a menu but lacking a screen keeps the main key value; a small-item
      // worker without the right gets the cleared one, so no menu step follows.
      operate.WorkKeyValue = menu ? kWorkKeyMain : kWorkKeyCleared;
    }
  } else {
    reply = Box(address, kPromptWarning,
                {handBrand ? gofmt::Sprintf("【手牌%s】", handBrandShowID) + " 开单成功!" : "开单成功!"});
  }
  AddVoice(reply, kVoiceSuccess);
  // Stored once the bill, card and key value are all set, and before the task goes out with the
  // same operation.
  saveOperate(operate);
  sendSmartTask(kTaskOpenBill, operate);
  return reply;
}

// Two situations meet here. With a bill in the context the wristband joins that bill's group;
// without one, the wristband stored earlier and this one form a new group.
send::SynBatchMessage disposeHandBrandJoinReceive(uint8_t address, const HandBrand& handbrand, SmartOperate& operate) {
  const business::ReceiveBusiness receives{OperatorOf(operate)};
  auto bills = receives.GetReceive(handbrand.ID, "HandBrandId");
  if (!bills.ok()) return Box(address, kPromptWarning, {bills.ErrorText()});
  const bool hasBill = !bills->empty();

  std::vector<std::string> handBrandIDs, receiveIDs;
  std::string cardJoinID;
  std::shared_ptr<HandBrand> first;
  if (operate.Receive) {
    cardJoinID = operate.Receive->JoinID;
    // A wristband that already has a group is never moved. If its bill and the context both hold
    // group G1, the answer is a success without another cloud call; if its bill holds G2, it is a
    // warning.
    if (hasBill && !bills->front().GroupID.empty()) {
      if (bills->front().GroupID == cardJoinID)
        return JoinBox(address, kPromptInfo, gofmt::Sprintf("【手牌%s】成功录入【团体:%s】", handbrand.ShowID, cardJoinID));
      return JoinBox(address, kPromptWarning, gofmt::Sprintf("【手牌%s】已经录入过其他团体", handbrand.ShowID));
    }
    // The group call takes bills and bare wristbands in separate lists: one with a bill goes in by
    // its bill id, one without by its wristband id.
    receiveIDs.push_back(operate.Receive->ReceiveID);
    if (hasBill)
      receiveIDs.push_back(bills->front().ID);
    else
      handBrandIDs.push_back(handbrand.ID);
  } else {
    // The first wristband must have been stored by an earlier step; without it there is nothing to
    // pair this one with.
    auto stored = operate.TakeOutBusinessAs<HandBrand>(kValueFirstHandBrand);
    if (!stored) return MissingContextBox(address);
    first = std::make_shared<HandBrand>(*stored);
    handBrandIDs = {first->ID, handbrand.ID};
  }

  auto group = receives.GroupReceiveDTO(handBrandIDs, receiveIDs);
  if (!group.ok())
    return JoinBox(address, kPromptWarning, gofmt::Sprintf("【手牌%s】录入【团体:%s】失败", handbrand.ShowID, cardJoinID));
  auto reply = JoinBox(address, kPromptInfo, gofmt::Sprintf("【手牌%s】录入【团体:%s】成功", handbrand.ShowID, *group));

  if (first) {
    // The group's bill becomes the context's, so further wristbands join it. When it cannot
    // be read the context stays without a bill and the next wristband starts a new group.
    auto firstBills = receives.GetReceive(first->ID, "HandBrandId");
    if (firstBills.ok() && !firstBills->empty()) {
      operate.Receive = getReceiveInfoByReceive(firstBills->front());
      saveOperate(operate);
    }
  } else if (cardJoinID.empty()) {
    // The context's bill had no group yet: it is now the group's, so the next wristband of
    // the group is recognised as a member. Only the stored bill reference changes.
    auto ref = std::make_shared<ReceiveInfo>(*operate.Receive);
    // Changed in a copy, so whoever still shares the old reference does not see its group change.
    ref->JoinID = *group;
    operate.Receive = ref;
    OperateMap.UpdateIfPresent(address, [&](SmartOperate& stored) { stored.Receive = ref; });
  }
  return reply;
}

send::SynBatchMessage cancelHandBrandJoinReceive(uint8_t address, const HandBrand& handbrand, SmartOperate& operate) {
  const business::ReceiveBusiness receives{OperatorOf(operate)};
  auto bills = receives.GetReceive(handbrand.ID, "HandBrandId");
  if (!bills.ok()) return Box(address, kPromptWarning, {bills.ErrorText()});
  if (bills->empty()) return Box(address, kPromptWarning, {"手牌还未开单！"});
  // Just the first bill returned is looked at, and its group is the one the wristband leaves.
  const auto& bill = bills->front();
  if (bill.GroupID.empty()) return Box(address, kPromptWarning, {"手牌没有团体号！"});
  // The group's other members are not passed, so the request concerns this wristband and its bill
  // alone.
  auto st = receives.CancelGroupReceiveDTO({handbrand.ID}, {bill.ID});
  if (!st.ok())
    return Box(address, kPromptWarning,
               {gofmt::Sprintf("【手牌%s】退出【团号:%s】, 操作失败", handbrand.ShowID, bill.GroupID), "", ""},
               {{"确认", 127}});
  return Box(address, kPromptInfo,
             {gofmt::Sprintf("【手牌%s】退出【团号:%s】, 操作成功", handbrand.ShowID, bill.GroupID), "", ""},
             {{"确认", kKeyEndJoin}});
}

send::SynBatchMessage cancelReceiveByHandBrand(uint8_t address, const HandBrand& handbrand, SmartOperate& operate) {
  const business::ReceiveBusiness receives{OperatorOf(operate)};
  auto bills = receives.GetReceive(handbrand.ID, "HandBrandId");
  if (!bills.ok()) return Box(address, kPromptWarning, {bills.ErrorText()});
  if (bills->empty()) return Box(address, kPromptWarning, {"手牌还未开单！"});
  // Only the first bill found is cancelled. The operation itself is neither changed nor stored
  // here.
  auto st = receives.CancelReceive({handbrand.ID}, {bills->front().ID});
  if (!st.ok())
    return Box(address, kPromptWarning,
               {gofmt::Sprintf("【手牌%s】, 删单操作失败", handbrand.ShowID), "", st.ErrorText()});
  return Box(address, kPromptWarning, {gofmt::Sprintf("【手牌%s】, 删单操作成功", handbrand.ShowID), "", ""});
}

send::SynBatchMessage getHandBrandLastUseDateTime(uint8_t address, const HandBrand& handbrand, SmartOperate& operate) {
  auto last = business::ReceiveBusiness{OperatorOf(operate)}.GetHandBrandLastUseDateTime(handbrand.ID);
  std::vector<std::string> rows;
  // Three outcomes are kept apart: the query failed, a last checkout time exists, or the query
  // worked but returned no time.
  if (!last.ok())
    rows = {gofmt::Sprintf("【手牌%s】, 查询账单操作失败", handbrand.ShowID), "", last.ErrorText()};
  else if (last->Time)
    rows = {gofmt::Sprintf("【手牌%s】,最后结账时间:%s", handbrand.ShowID, *last->Time), "", ""};
  else
    rows = {gofmt::Sprintf("【手牌%s】今天没有结账信息", handbrand.ShowID), "", ""};
  return Box(address, kPromptWarning, rows);
}

std::pair<std::vector<std::string>, bool> checkHandBrandOverTime(int timeOutMinutes,
                                                                  const std::vector<business::ReceiveDTO>& receives) {
  // A limit of zero or less switches the check off.
  if (timeOutMinutes <= 0) return {{}, false};
  for (const auto& r : receives) {
    if (r.HandbrandID.empty()) continue;
    auto [elapsed, ok] = utils::DateBetweenMinutes(r.Datetime);
    // The limit itself counts as exceeded: with 600 minutes, a bill 600 minutes old is reported
    // and one of 599 is not. A bill whose time cannot be read is passed over, not reported.
    if (!ok || elapsed < timeOutMinutes) continue;
    // Stops at the first wristband over the limit, in the order of the bills; the text shows the
    // limit, not the minutes actually used.
    return {{gofmt::Sprintf("【手牌%s】使用已超过%d分钟", r.HandbrandShowID, timeOutMinutes), kToTheDesk},
            true};
  }
  return {{}, false};
}

}  // namespace vdr::work
