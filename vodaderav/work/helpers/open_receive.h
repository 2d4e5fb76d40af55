// Opening a bill from a terminal, and the wristband groups ("团体": several wristbands'
// bills joined to pay together): joining, leaving, deleting a wristband's bill, its last
// checkout time, and the over-time test of wristband bills.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vodaderav/business/receive_dto.h"
#include "vodaderav/send/batch_records.h"
#include "vodaderav/work/rules/smart_operate.h"

namespace vdr::work {

// The business value under which the shoe bar keeps the first wristband of a new group
// (a HandBrand).
inline constexpr const char* kValueFirstHandBrand = "handBrand";
// The key that ends a grouping.
inline constexpr uint8_t kKeyEndJoin = 100;

// The reservation id passed on with a bill opening or room move: the first offered
// reservation's (business value "destine"), when its technician is "随意" (any) or it has
// no room; else empty.
std::string ChosenDestineID(const SmartOperate& operate);

// Opens a bill for the context's room and/or the wristband; refused when the context
// already holds one. The operator is the worker's archive id (empty without worker). On
// success the context holds the bill (and, with a worker, that worker's card), is stored,
// and the room task "开单" is submitted; the reply carries voice 1.
send::SynBatchMessage openReceive(uint8_t address, std::shared_ptr<Worker> worker, const std::string& aJoinID,
                                  const std::string& aDestineID, std::shared_ptr<HandBrand> handBrand,
                                  SmartOperate& operate);

// A wristband read while a group is formed: joins its bill (or the wristband) into the
// context's group, or with the first wristband in "handBrand" forms a new group of both.
send::SynBatchMessage disposeHandBrandJoinReceive(uint8_t address, const HandBrand& handbrand, SmartOperate& operate);
// Takes the wristband's bill out of its group.
send::SynBatchMessage cancelHandBrandJoinReceive(uint8_t address, const HandBrand& handbrand, SmartOperate& operate);
// Deletes the wristband's bill.
send::SynBatchMessage cancelReceiveByHandBrand(uint8_t address, const HandBrand& handbrand, SmartOperate& operate);
// Shows when the wristband was last checked out ("MM-dd HH:mm").
send::SynBatchMessage getHandBrandLastUseDateTime(uint8_t address, const HandBrand& handbrand, SmartOperate& operate);

// The first wristband bill (in list order) opened at least timeOutMinutes ago: its rows
// and true; none (and never with timeOutMinutes <= 0): no rows, false.
std::pair<std::vector<std::string>, bool> checkHandBrandOverTime(int timeOutMinutes,
                                                                  const std::vector<business::ReceiveDTO>& receives);

}  // namespace vdr::work
