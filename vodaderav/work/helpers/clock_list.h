// The staff clock list of a bill (screen 8 of room terminals, the restaurant counter's list):
// the rows are read under one key and kept with that key, so that the list read again after
// a delete shows the same customer's rows the terminal showed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/result/result.h"
#include "vodaderav/business/receive_dto.h"
#include "vodaderav/work/rules/smart_operate.h"

namespace vdr::work {

// What a clock list was read with: a wristband id, or a room id when ByRoom.
struct ClockListKey {
  std::string Key;
  bool ByRoom = false;
};
// The business value holding the key of the stored "worker-clock-state" list (ClockListKey).
inline constexpr const char* kValueWorkerClockKey = "worker-clock-key";

// The key of a list about to be shown: a wristband chosen beforehand (the "handBrand" value,
// removed when read), else the bill's wristband, else the bill's room. Needs operate.Receive.
ClockListKey TakeClockListKey(SmartOperate& operate);

// Reads the rows under the key for the card holder (cloud failure texts as the facade gives
// them). A non-empty list is kept in the operation with its key; the operation is not stored.
Result<std::vector<business::WorkerClockState>> ReadClockList(SmartOperate& operate, const ClockListKey& key);

// After row `deleted` of the `shown` list was deleted: the list is read again under the key it
// was shown with (the bill's wristband or room when none was kept), kept, and sent to the
// terminal, so that later positions index the list the terminal shows; an empty list too, which
// clears the terminal's rows. When it cannot be read (logged) the shown list without the deleted
// row is kept and sent instead. Stores the operation.
void ReshowClockList(uint8_t address, SmartOperate& operate, std::vector<business::WorkerClockState> shown,
                     size_t deleted);

}  // namespace vdr::work
