// The room's undelivered tea list shown to the tea server (screen 210 and the tea server's
// card): the lines are kept under "consumes" for the delivery key.
#include "qellib/common/clock/clock.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/service/room.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/helpers/tea_orders.h"
#include "vodaderav/work/rules/smart_boxes.h"

namespace vdr::work {
namespace {

// Hour and minute of a local date-time text; 0 and 0 when it does not read.
std::pair<uint8_t, uint8_t> HourMinuteOf(const std::string& text) {
  auto t = utils::ParseLocalDateTime(text);
  if (!t) return {0, 0};
  const std::tm tm = clock::LocalTm(*t);
  return {static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min)};
}

}  // namespace

std::vector<business::ConsumeInfoDTO> ShownTeaLines(const std::vector<business::ConsumeInfoDTO>& lines) {
  std::vector<business::ConsumeInfoDTO> shown;
  for (const auto& line : lines)
    if (data::GetGoodsTsInfo(line.GoodsID)) shown.push_back(line);
  return shown;
}

std::vector<send::DisplayConsumeTeaInfo> TeaDisplayLines(const std::vector<business::ConsumeInfoDTO>& lines,
                                                         bool withDelivery) {
  std::vector<send::DisplayConsumeTeaInfo> list;
  for (const auto& line : lines) {
    auto goods = data::GetGoodsTsInfo(line.GoodsID);
    if (!goods) continue;
    send::DisplayConsumeTeaInfo t;
    t.GoodsCategoryIndex = goods->CategoryIndex;
    t.GoodsCategoryDetailIndex = goods->DetailIndex;
    t.Amount = static_cast<int64_t>(line.Amount);
    std::tie(t.DianDanTimeHour, t.DianDanTimeMin) = HourMinuteOf(line.StartDatetime);
    if (withDelivery) std::tie(t.SongDaTimeHour, t.SongDaTimeMin) = HourMinuteOf(line.EndDatetime);
    list.push_back(t);
  }
  return list;
}

void LogeRule::bringingTea(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room) {
  if (!room) {
    SynBatchMessage = MissingContextBox(Address);
    return;
  }
  auto lines = business::ReceiveBusiness{worker ? worker->ArchivesID : ""}.GetNotArriveReceiveTea(room->ID);
  if (!lines.ok()) {
    SynBatchMessage = Box(Address, kPromptWarning, {lines.ErrorText()});
    return;
  }
  // The context keeps exactly the rows shown, so that key N delivers the line on row N.
  const auto shown = ShownTeaLines(*lines);
  const auto list = TeaDisplayLines(shown, false);
  auto operate = GetOperate(Address, room, worker ? initWorkerCard(worker) : nullptr);
  operate.AppendBusiness(kValueTeaLines, shown);
  saveOperate(operate);
  send::InitUsnSend(Address).DisplayBringingTea(list);
}

}  // namespace vdr::work
