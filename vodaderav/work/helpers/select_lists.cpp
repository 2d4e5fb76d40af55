/*
 * Builds the boxes in which a terminal user picks a seat or a wristband bill or confirms a room
 * move, and screens an item change before it goes to the cloud. The box builders leave their state
 * in the operate context: a key value for the next key press and, for the two lists, a business
 * value with the full set behind the rows. getSelectSeatMsg stores the context itself; the other
 * two builders change it only in memory.
 */
#include "vodaderav/work/helpers/select_lists.h"

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/rooms.h"
#include "vodaderav/service/hand_brand.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/goods.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_boxes.h"

namespace vdr::work {

namespace {
constexpr std::size_t kListRows = 10;
}

Reply getSelectSeatMsg(SmartOperate& operate) {
  if (!operate.Room) return std::nullopt;
  auto room = data::GetRoomById(operate.Room->ID);
  if (!room) return std::nullopt;
  // Set before the branches, so a one-seat room also stores key value 12. Without a bill the
  // change stays in the caller's context and isn't saved here.
  operate.SetWorkerUseExpired(12, std::chrono::seconds(30));
  const int64_t seats = room->Amount == 0 ? 1 : room->Amount;
  if (seats > 1) {
    std::vector<std::string> texts;
    for (int64_t i = 1; i <= seats; ++i) texts.push_back("座位" + std::to_string(i));
    // The full list is kept before the rows are cut: a room of 12 seats stores 12 texts and shows
    // 10.
    operate.AppendBusiness(kValueSeats, texts);
    saveOperate(operate);
    texts.resize(std::min(texts.size(), kListRows));
    return DisplaySelectReminderBox(operate.Address, kPromptWarning, "选择座位", texts, 30);
  }
  if (!operate.Receive) return operateExceptMsg(operate.Address, {"操作异常，请检查。", "接待信息为空,请重新刷卡"});
  operate.Receive->SeatNumber = 1;
  saveOperate(operate);
  send::DisplayCustom seat;
  seat.X = 120;
  seat.Y = 5;
  seat.FontSize = 24;
  seat.Color = 3;
  seat.Content = gofmt::Sprintf("当前:座位%d", 1);
  send::InitUsnSend(operate.Address).DisplayCustomInfoToDevice({seat});
  return std::nullopt;
}

send::SynBatchMessage getSelectHandBrandMsg(int key, SmartOperate& operate) {
  operate.SetWorkerUseExpired(key, std::chrono::seconds(11));
  auto list = business::ReceiveBusiness{}.GetHandBrandData(operate.Room ? operate.Room->ID : "");
  if (!list.ok()) return Box(operate.Address, kPromptWarning, {list.ErrorText()});
  if (list->empty())
    return Box(operate.Address, kPromptInfo, {"房间存在多个接待单！", "接待单都未使用手牌", "请到前台处理"});
  // All bills are kept, though at most kListRows are shown. The loop below skips none, so row i is
  // entry i of this list.
  operate.AppendBusiness(kValueHandBrands, *list);
  std::vector<std::string> rows;
  for (const auto& h : *list) {
    if (rows.size() == kListRows) break;
    std::string row = h.ShowID;
    if (h.IsPlan > 0) {
      // The length is in bytes: "88" becomes "88 √", while "1024" becomes "1024√" without a space.
      if (row.size() < 4) row += ' ';
      row += "√";
    }
    rows.push_back(row);
  }
  return DisplaySelectReminderBox(operate.Address, kPromptWarning, "请刷客人手牌或选择", rows, 10);
}

send::SynBatchMessage createHandBrandChangeRoomMenu(const business::ReceiveDTO& receive, SmartOperate& operate) {
  operate.WorkKeyValue = 1;
  const double money = utils::CalcOddment(3, receive.ConsumeMoney);
  // Without a card or wristband the text is empty, and the box is still shown.
  const std::string band = operate.Card && operate.Card->HandBrand ? operate.Card->HandBrand->ShowID : "";
  std::vector<std::string> rows;
  if (!receive.RoomID.empty()) {
    rows.push_back(gofmt::Sprintf("【房间%s】【手牌%s】", receive.RoomShowID, band));
    rows.push_back(gofmt::Sprintf("共消费:%f元", money));
  } else {
    rows.push_back(gofmt::Sprintf("【手牌%s】共消费:%f元", band, money));
  }
  if (!receive.Memorandum.empty()) rows.push_back("备注:" + receive.Memorandum);
  rows.push_back(gofmt::Sprintf("确定转入【房间%s】吗?", operate.Room ? operate.Room->ShowID : ""));
  return Box(operate.Address, kPromptSwipe, rows, {{"取消", 127}, {"确认", 7}});
}

Status changeGoods(const SmartOperate& operate, const std::string& receiveID, const std::string& consumeWorkerID,
                   const std::string& oldGoodsID, const std::string& newGoodsID, int changeMode) {
  if (newGoodsID.empty()) return Error("无效的项目");
  if (utils::CheckHaveSubString(data::ShopParameter()->Text("DefaultQueueGoodsID"), newGoodsID, ","))
    return Error("不能选择默认项目");
  if (newGoodsID == oldGoodsID) return Error("不能换相同的项目");
  std::string handBrandID, roomID;
  // Other modes send both ids empty. In mode 3 a missing bill or room also gives an empty id
  // instead of an error here.
  if (changeMode == 3) {
    handBrandID = operate.Receive ? operate.Receive->HandBrandID : "";
    roomID = operate.Room ? operate.Room->ID : "";
  }
  return business::GoodsBusiness{OperatorOf(operate)}.ChangeConsumeGoods(receiveID, handBrandID, roomID, consumeWorkerID,
                                                            newGoodsID, changeMode);
}

}  // namespace vdr::work
