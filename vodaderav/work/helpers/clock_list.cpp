#include "vodaderav/work/helpers/clock_list.h"

#include "qellib/common/qellog/qellog.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

int CardTypeOf(const SmartOperate& operate) { return operate.Card ? operate.Card->CardType : 0; }

// Needs operate.Receive.
ClockListKey BillKey(const SmartOperate& operate) {
  if (operate.Receive->HandBrandID.empty()) return {operate.Receive->RoomID, true};
  return {operate.Receive->HandBrandID, false};
}

}  // namespace

ClockListKey TakeClockListKey(SmartOperate& operate) {
  if (auto band = operate.TakeOutBusinessAs<HandBrand>(kValueHandBrand)) {
    operate.DelBusiness(kValueHandBrand);
    return {band->ID, false};
  }
  return BillKey(operate);
}

Result<std::vector<business::WorkerClockState>> ReadClockList(SmartOperate& operate, const ClockListKey& key) {
  auto rows = business::ReceiveBusiness{OperatorOf(operate)}.GetWorkerConsumeState(key.Key, key.ByRoom,
                                                                                   CardTypeOf(operate));
  if (rows.ok() && !rows->empty()) {
    operate.AppendBusiness(kValueWorkerClockState, *rows);
    operate.AppendBusiness(kValueWorkerClockKey, key);
  }
  return rows;
}

void ReshowClockList(uint8_t address, SmartOperate& operate, std::vector<business::WorkerClockState> shown,
                     size_t deleted) {
  auto key = operate.TakeOutBusinessAs<ClockListKey>(kValueWorkerClockKey);
  if (!key && operate.Receive) key = BillKey(operate);
  Result<std::vector<business::WorkerClockState>> rows = Error("");
  if (key) {
    rows = ReadClockList(operate, *key);
    if (!rows.ok())
      qellog::Errorf("设备地址 %d  删除项目后重新读取派工明细失败：%s", address, rows.ErrorText());
  }
  if (rows.ok()) {
    // An empty list is kept too: the terminal shows no rows, and a later command answers
    // that there are none.
    if (rows->empty()) {
      operate.AppendBusiness(kValueWorkerClockState, *rows);
      operate.AppendBusiness(kValueWorkerClockKey, *key);
    }
  } else {
    // Unread: the shown list without the deleted row is kept and shown, so that the screen
    // and the positions later commands send index the same rows whatever the terminal does
    // by itself.
    if (deleted < shown.size()) shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(deleted));
    operate.AppendBusiness(kValueWorkerClockState, shown);
    rows = std::move(shown);
  }
  auto screen = DisplayWorkerClockState(address, CardTypeOf(operate), *rows);
  send::TransmitBatchMessage(&screen);
  saveOperate(operate);
}

}  // namespace vdr::work
