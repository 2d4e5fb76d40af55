// Small steps the customer-wristband flows share (room terminals, restaurant, shoe bar).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vodaderav/business/receive_dto.h"
#include "vodaderav/events/records.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {

// Box values of the wristband dialogs.
// ("取消" sends kKeyCancel and the context ends with kKeyEnd, smart_receive.h.)
inline constexpr uint8_t kBoxOpenBill = 1;   // "确认" of an open-bill question
inline constexpr uint8_t kBoxArranged = 18;  // go on although a technician is arranged
inline constexpr uint8_t kBoxDestine = 25;   // handle the room's reservation

// The activation check of a wristband; none when it may go on, else its refusal box:
// a value below 0 "手牌数据错误！重启服务尝试" (also with an error), else an error's text,
// 0 "手牌未激活, 请先发牌".
Reply HandBrandActivationRefusal(uint8_t address, const std::string& handBrandID);

// The box row of a cloud read that failed.
inline constexpr const char* kServerFault = "访问服务器故障！";

// The bill a wristband flow has just opened, read back by its id ("ReceiveId", no acting
// worker); nothing when the read fails or finds no bill, after the Error line
// "获取: 接待单 %s 发生错误：%s" (the id, the read's error text).
std::optional<business::ReceiveDTO> ReadOpenedReceive(const std::string& receiveID);

// The text typed into a number box (command 108); empty without one.
std::string TypedText(const std::shared_ptr<const events::CommandList>& value);


}  // namespace vdr::work
