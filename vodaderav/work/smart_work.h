// The terminal rules: one rule per terminal kind, made fresh for every event and dropped
// after it. What outlives an event lives in the operation context (smart_operate.h).
//
// Kind → rule (the same table for all four events):
//   4, 7, 10, 12, 13 LogeRule (room family; 10 area terminal, 12 keypad terminal)
//   5, 6             RespondRule (clock room)
//   8                RemindCleanRule (washroom)
//   9                ShoesbarRule (shoe bar)
//   16               HandBrandActivateRule (wristband issue desk)
//   17               HandBrandDeActivateRule (wristband collection desk)
//   18               RestaurantRule
//   other            none: the dispatch logs "设备类型: %d 设置错误" and drops the event
//
// A rule answers each event with at most one composite reply (Reply); none means nothing is
// sent. Handlers that "leave their reply in the rule's reply field" set Work::SynBatchMessage,
// and the operation returns it. The rule bodies live in smart_receive_read_card.cpp,
// smart_receive_command.cpp, smart_receive_reminder_box.cpp and smart_receive_surface_code.cpp;
// the workflow handlers they call are added to these classes by the workflows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "vodaderav/data/can_smart.h"
#include "vodaderav/work/events/records.h"
#include "vodaderav/work/send/batch_records.h"
#include "vodaderav/work/smart_operate.h"

namespace vdr::work {

// A composite reply, or none (nothing is sent).
using Reply = std::optional<send::SynBatchMessage>;

// The decoded business command: Command, Address and the payload list Value (may be null).
using InboundCommand = events::InboundCommand;

// Terminal kinds.
inline constexpr int64_t kKindRoom = 4;
inline constexpr int64_t kKindClockRoom = 5;
inline constexpr int64_t kKindClockRoom2 = 6;
inline constexpr int64_t kKindRoom7 = 7;
inline constexpr int64_t kKindWashroom = 8;
inline constexpr int64_t kKindShoesbar = 9;
inline constexpr int64_t kKindArea = 10;
inline constexpr int64_t kKindKeypad = 12;
inline constexpr int64_t kKindRoom13 = 13;
inline constexpr int64_t kKindHandBrandIssue = 16;
inline constexpr int64_t kKindHandBrandCollect = 17;
inline constexpr int64_t kKindRestaurant = 18;

// The rule interface, operations in this order.
class SmartSuper {
 public:
  virtual ~SmartSuper() = default;
  // A card swiped (0x43): the card number as ten hexadecimal digits.
  virtual Reply ReadCard(uint8_t address, const std::string& cardId) = 0;
  // A business command (never 151: the dispatch serves the data request itself).
  virtual Reply ReceiveCommand(const InboundCommand& receiveCommand) = 0;
  // A dialog key (0x42) other than 127, 255, 126 and 254, with the copy of the stored context.
  virtual Reply ReceiveReminderBox(uint8_t address, int keyValue, SmartOperate& operate) = 0;
  // A screen code (0x44, 0x45) other than 10 and 11; only reached while a context exists.
  virtual Reply ReceiveSurfaceCode(int code, SmartOperate& operate) = 0;
};

// What every rule embeds.
struct Work {
  data::Smart Smart;      // copy of the registry entry
  uint8_t Address = 0;    // the terminal's bus address
  Reply SynBatchMessage;  // the reply being built; empty: no reply
};

#define VDR_WORK_RULE_OPERATIONS                                                  \
  Reply ReadCard(uint8_t address, const std::string& cardId) override;            \
  Reply ReceiveCommand(const InboundCommand& receiveCommand) override;            \
  Reply ReceiveReminderBox(uint8_t address, int keyValue, SmartOperate& operate) override; \
  Reply ReceiveSurfaceCode(int code, SmartOperate& operate) override;

// Room, hall, area and bath-room terminals (kinds 4, 7, 10, 12, 13).
class LogeRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS

  // Tea orders and the tea server's card (tea_orders.h).
  // The tea server's card: the room's tea list when the room has bills, else the box
  // offering the room cleaning (key 48; key value 1, context stored).
  void teaReadCard(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room);
  // The tea screen: one bill becomes the context's (screen 1 at once, no reply), several
  // give the wristband pick list (key value 54); the context is stored.
  void surfaceTea(SmartOperate& operate);
  // Command 74: delivers the tea line of that row of "consumes", or (255) all of the room.
  void recTeaKeyValue(const std::shared_ptr<const events::CommandList>& value);
  // The room's undelivered tea list (room screens, room_tea_list.cpp).
  void bringingTea(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room);
};

// Clock-room terminals (kinds 5, 6).
class RespondRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS
};

// Washroom terminals (kind 8).
class RemindCleanRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS
};

// Shoe-bar terminals (kind 9).
class ShoesbarRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS
};

// Wristband issue desks (kind 16).
class HandBrandActivateRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS
};

// Wristband collection desks (kind 17).
class HandBrandDeActivateRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS
};

// Restaurant terminals (kind 18).
class RestaurantRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS
};

#undef VDR_WORK_RULE_OPERATIONS

// A new rule with the terminal record (aSmart) and the address (key).
std::unique_ptr<LogeRule> NewLoge(const data::Smart& aSmart, uint8_t key);
std::unique_ptr<RespondRule> NewRespond(const data::Smart& aSmart, uint8_t key);
std::unique_ptr<RemindCleanRule> NewRemindClean(const data::Smart& aSmart, uint8_t key);
std::unique_ptr<ShoesbarRule> NewShoesbar(const data::Smart& aSmart, uint8_t key);
std::unique_ptr<HandBrandActivateRule> NewHandBrandActivate(const data::Smart& aSmart, uint8_t key);
std::unique_ptr<HandBrandDeActivateRule> NewHandBrandDeActivate(const data::Smart& aSmart, uint8_t key);
std::unique_ptr<RestaurantRule> NewRestaurant(const data::Smart& aSmart, uint8_t key);

// The rule of the terminal's kind (table above); null for a kind without a rule.
std::unique_ptr<SmartSuper> NewSmartRule(const data::Smart& aSmart, uint8_t key);

}  // namespace vdr::work
