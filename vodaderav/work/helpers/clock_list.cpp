#include "vodaderav/work/helpers/clock_list.h"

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

void ReshowClockList(uint8_t address, SmartOperate& operate) {
  auto key = operate.TakeOutBusinessAs<ClockListKey>(kValueWorkerClockKey);
  if (!key && operate.Receive) key = BillKey(operate);
  if (key) {
    if (auto rows = ReadClockList(operate, *key); rows.ok() && !rows->empty()) {
      auto screen = DisplayWorkerClockState(address, CardTypeOf(operate), *rows);
      send::TransmitBatchMessage(&screen);
      saveOperate(operate);
      return;
    }
  }
  operate.DelBusiness(kValueWorkerClockState);
  operate.DelBusiness(kValueWorkerClockKey);
  saveOperate(operate);
}

}  // namespace vdr::work
