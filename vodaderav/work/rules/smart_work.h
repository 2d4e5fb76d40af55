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
#include <vector>

#include "vodaderav/data/can_smart.h"
#include "vodaderav/events/records.h"
#include "vodaderav/send/batch_records.h"
#include "vodaderav/work/rules/smart_operate.h"

namespace vdr::business {
struct ClientInfoDTO;     // vodaderav/business/calls_members.h
struct ReceiveDTO;        // vodaderav/business/receive_dto.h
struct PlanClockCommand;  // vodaderav/business/worker_dto.h
struct WorkerStateRes;    // vodaderav/business/worker_dto.h
struct WorkerClockState;  // vodaderav/business/receive_dto.h
}
namespace vdr::data {
struct GoodsTsInfo;  // vodaderav/data/goods.h
}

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
  // A card swiped (protocol::cmd::kCard): the card number as ten hexadecimal digits.
  virtual Reply ReadCard(uint8_t address, const std::string& cardId) = 0;
  // A business command (never 151: the dispatch serves the data request itself).
  virtual Reply ReceiveCommand(const InboundCommand& receiveCommand) = 0;
  // A dialog key (protocol::cmd::kReminderBoxAnswer) other than 127, 255, 126 and 254, with the copy of the stored context.
  virtual Reply ReceiveReminderBox(uint8_t address, int keyValue, SmartOperate& operate) = 0;
  // A screen code (protocol::cmd::kSurfaceCode, kSurfaceCode2) other than 10 and 11; only reached while a context exists.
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

  // --- staff card entry and the pending operations (room_card_entry.cpp) -------------------
  // A registered staff card of type 1 to 5: continues what the terminal waits for, else the
  // area passage (kind 10) or the card type's own flow.
  void workerReadCard(std::shared_ptr<Worker> worker, const std::string& cardId);
  // A staff card at an area terminal: a floor manager types a room number (key value 31
  // for 16 s, number box 3 at once); technicians and small-item workers their own flow.
  void dealWithPassageway(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room);
  // The continuation of the context's key value; true when it took the card.
  bool workerReadCardExistsOperate(std::shared_ptr<Worker> worker, SmartOperate& operate);
  bool taskWorkerReadCardSelectMenu(std::shared_ptr<Worker> worker, SmartOperate& operate);                 // 5
  bool taskWorkerReadCardChangeRoomForHandbrand(std::shared_ptr<Worker> worker, SmartOperate& operate);     // 6
  bool taskWorkerReadCardAllowArtificerEndClockByMinister(std::shared_ptr<Worker> worker, SmartOperate& operate);  // 13
  bool taskWorkerReadCardAddClock(std::shared_ptr<Worker> worker, SmartOperate& operate);                   // 17
  bool taskWorkerReadCardWaitReadMinisterCard(std::shared_ptr<Worker> worker, SmartOperate& operate);       // 48
  bool taskReadCardCancelCall(std::shared_ptr<Worker> worker, SmartOperate& operate);                       // 50
  bool taskWorkerReadCardDealWithDestine(std::shared_ptr<Worker> worker, SmartOperate& operate);            // 51
  bool taskWorkerReadCardSelectWorker(std::shared_ptr<Worker> worker, SmartOperate& operate);               // 52
  bool taskWorkerReadCardHandbrandReceiveTransfer(std::shared_ptr<Worker> worker, SmartOperate& operate);   // 53

  // --- selection lists and menu keys (room_select_keys.cpp) --------------------------------
  void recSelectReminderBoxKey(const std::shared_ptr<const events::CommandList>& value);  // 94
  void selectReminderBoxKey(int row, SmartOperate& operate);
  void cancelReminderBoxKey(SmartOperate& operate);
  void recSurfaceCode(const std::shared_ptr<const events::CommandList>& value);  // 41
  void recMainMenuKey(const std::shared_ptr<const events::CommandList>& value);  // 78

  // --- queries (room_queries.cpp) ----------------------------------------------------------
  void recInquirer(const std::shared_ptr<const events::CommandList>& value);  // 72
  void recQueryPriorQueueWorker(SmartOperate& operate);
  void recQueryFreeWorker(SmartOperate& operate);
  void recQueryConsume(SmartOperate& operate, int mode);
  void recQueryHandBrand(SmartOperate& operate, int mode);
  void recQueryTeaInfo(SmartOperate& operate, int mode);
  void recQueryClientInfo(SmartOperate& operate);
  void queryClientInfoForCaseHistory(const std::shared_ptr<const events::CommandList>& value);  // 73
  void recQueryClientMoney(const std::shared_ptr<const events::CommandList>& value);            // 73
  void showClientInfo(const business::ClientInfoDTO& member);
  void recNumBox(const std::shared_ptr<const events::CommandList>& value);  // 108

  // --- the technician's card (technician_card.cpp) ---------------------------------------------
  // The technician's job now, from the clocks read afresh: end the clock running here, start
  // the one waiting here, go first where a clock runs or a customer waits, the menu, the next
  // job, or the room's cleaning.
  void artificerReadCard(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room);
  // Technician or small-item card at an area terminal: ends the running clock, else starts
  // the first open one, in the clock's own room; only ended clocks: no reply.
  void dealWithArtificerCard(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room);
  void artificerReadCardOffClock(const business::WorkerClockDetailRes& clock, std::shared_ptr<Worker> worker,
                                 std::shared_ptr<service::RoomInfo> room);
  // Starts the clock (key value 1, room task "起钟"); a queue placeholder item only jumps to
  // screen 11 (key value 28); a refused start stores nothing.
  void artificerReadCardOnClock(const business::WorkerClockDetailRes& clock, std::shared_ptr<Worker> worker,
                                std::shared_ptr<service::RoomInfo> room);
  // Bath area: the clock waits 11 s for the customer's wristband (key value 8).
  void artificerBathRoomOnClock(const business::WorkerClockDetailRes& clock, std::shared_ptr<Worker> worker,
                                std::shared_ptr<service::RoomInfo> room);
  void readCardGetNextWork(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room);
  void artificerReceiveReminderBox(int value, SmartOperate& operate);
  // The technician's (or small-item worker's) cleaning of the context's room.
  void artificerRoomDepurate(SmartOperate& operate);
  // Key 159 of the staff boxes: clears the room for a card whose permission begins with "6",
  // else refuses with "没有清房权限".
  void resetRoomWithRight(SmartOperate& operate);
  // Keys 131, 132 and 148 of the staff boxes: confirm the stored booking, dispatch or named
  // change; without the stored command the box "操作异常！", "请重新刷卡！".
  void confirmStaffReminder(int value, SmartOperate& operate);
  // The keys of an open box that the technician's and the small-item worker's cards share:
  // bind a customer, the room's cleaning, the confirmations above, the room states and the
  // room reset. False (nothing done) for any other key.
  bool artificerSharedBoxKey(int value, SmartOperate& operate);

  // --- the small-item worker's card (small_item_card.cpp) ----------------------------------------
  void pedicureReadCard(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room);
  void pedicureReadCardOffClock(const business::WorkerClockDetailRes& clock,
                                const std::vector<business::WorkerClockDetailRes>& clocks,
                                std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room);
  void pedicureReadCardNotWaiting(const std::vector<business::WorkerClockDetailRes>& clocks,
                                  std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room);
  void pedicureReadCardWithOtherRoomWaiting(const business::WorkerClockDetailRes& next,
                                            const std::vector<business::WorkerClockDetailRes>& clocks,
                                            std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room);
  void pedicureReceiveReminderBox(uint8_t address, int value, SmartOperate& operate);
  void pedicureMenu(SmartOperate& operate);

  // --- the floor manager's card (floor_manager_card.cpp) -----------------------------------------
  // The room's bill: one → the menu; several → pick the customer; none → open, reservation,
  // cleaning or room check.
  void ministerReadCard(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room);
  void ministerReceiveReminderBox(uint8_t address, int value, SmartOperate& operate);

  // --- the cleaner's card (cleaner_card.cpp) ------------------------------------------------------
  void dustManReadCard(std::shared_ptr<Worker> worker, std::shared_ptr<service::RoomInfo> room);
  void dustManReceiveReminderBox(uint8_t address, int value, SmartOperate& operate);
  // Records that the context's worker cleaned the context's room; success ends the context.
  void workerCleanRoomState(SmartOperate& operate);

  // --- the dispatch, clock, row, room and reservation commands (room_*.cpp) ---------------------
  void recAddClock(const std::shared_ptr<const events::CommandList>& value);          // 18
  void recPlanClock(const std::shared_ptr<const events::CommandList>& value);         // 19
  void recrecommendBySex(const std::shared_ptr<const events::CommandList>& value);    // 20
  void recClock(const std::shared_ptr<const events::CommandList>& value, int clockType);  // 21, 22
  void recRecrecommendById(const std::shared_ptr<const events::CommandList>& value);  // 23
  void recProcessDestine(const std::shared_ptr<const events::CommandList>& value);    // 25
  void recChangeGoods(const std::shared_ptr<const events::CommandList>& value);       // 57
  void recChangRoom(const std::shared_ptr<const events::CommandList>& value);         // 65
  void recWorkerClock(const std::shared_ptr<const events::CommandList>& value);       // 70
  void recDestine(const std::shared_ptr<const events::CommandList>& value);           // 71
  void processAddHalfClockByArtificer(SmartOperate& operate);  // screen 212

  // --- dispatch and booking (room_booking.cpp) -------------------------------------------------
  // Asks the technician's state, then books (appointClock) or asks to confirm a wait (key 131).
  void checkWorkerState(const std::string& goodsId, const std::string& workerId, const std::string& archivesId,
                        int clockType, const std::string& destineOrderId, SmartOperate& operate);
  // Books the technician for the context's bill (clock types 1 choose, 2 named, 3 recommended,
  // 4 small-item first add). Key 131 calls it with the stored "rec-name-clock-command".
  void appointClock(const std::string& goodsId, const std::string& workerId, const std::string& archivesId,
                    int clockType, const std::string& destineOrderId, SmartOperate& operate);
  // Dispatches by the shop's queue. Key 132 calls it with the stored "plan-clock-command" and
  // confirmed = true (the stored waits go with it).
  void planClock(const std::vector<business::PlanClockCommand>& items, bool confirmed, SmartOperate& operate);

  // --- adding clocks (room_add_clock.cpp) ------------------------------------------------------
  // Adds `amount` clocks of the item to the context's current row and confirms. The foreman's
  // card of key value 17 calls it with the stored "add-clock-goods-command".
  void addClock(const std::string& goodsId, const std::string& goodsName, double startTimes, double amount,
                SmartOperate& operate);
  // A small-item worker without a current row books the item for himself (clock type 4).
  void pedicureFirstAddClock(const std::string& goodsId, int amount, SmartOperate& operate);

  // --- staff clock list actions (room_clock_list.cpp) -----------------------------------------
  void workerClockChangeGoods(const business::WorkerClockState& row, SmartOperate& operate,
                              const std::string& goodsId);                                 // action 0
  bool workerClockDeleteGoods(const business::WorkerClockState& row, SmartOperate& operate);  // action 1
  bool workerClockOffClock(const business::WorkerClockState& row, SmartOperate& operate);    // action 4

  // --- changing a row's technician (room_change_worker.cpp) ---------------------------------------
  bool workerClockChangeWorker(const business::WorkerClockState& row, SmartOperate& operate,
                               const std::string& sex);  // action 2
  bool workerClockChangeWorkerNamed(const business::WorkerClockState& row, SmartOperate& operate,
                                    const std::string& typed);  // action 3
  // Checks the new technician's state, then changes the named technician of the row (mode 0)
  // with `state` (null: none) or asks to confirm a wait (key 148). Key 148 calls it with the
  // fields of the stored "change-worker-named-command", its Res as the state.
  bool changeWorkerNamed(const std::string& receiveId, const std::string& consumeWorkerId,
                         const std::string& workerId, const std::string& workerShowId,
                         const std::string& oldWorkerShowId, const business::WorkerStateRes* state,
                         SmartOperate& operate);
  void initAndShowRecommendWorkers(const business::WorkerClockState& row, SmartOperate& operate);  // action 5
  void doChangeRecommendWorker(int pos, SmartOperate& operate);                                    // action 6

  // --- items, rooms and bill transfers (room_changes.cpp) ----------------------------------------
  // The real item of a clock started on the queue item (key value 28).
  void recChangeGoodsClockUp(const std::string& goodsId, SmartOperate& operate);
  // Moving and transferring bills (also the wristband flow's keys 7 and 149); both end the context.
  void processChangeRoom(const std::string& newRoomID, const std::string& newRoomShowID, SmartOperate& operate);
  void processReceiveTransfer(SmartOperate& operate);

  // --- reservations (room_destine.cpp) -----------------------------------------------------------
  void recDestineInfo(int queryType, const std::string& key, SmartOperate& operate);

  // Whether adding the goods needs a foreman's card; true: the reply holds the swipe prompt
  // (room_add_clock.cpp). False with a reply set: the check failed and the reply says why.
  bool artificerAddClockCheck(SmartOperate& operate, const data::GoodsTsInfo& goods);

  // --- the customer wristband at a room terminal (wristband_room.cpp) ------------------------
  // A card that is not a registered staff card: the waiting context's continuation, else
  // the area bill opening (value 32 on kind 10, also expired) or the wristband decision.
  void otherReadCard(const std::string& cardId);
  // The continuation of values 2, 4, 7, 8 and 9; true when it took the wristband.
  bool otherReadCardExistsOperate(const std::string& cardId, SmartOperate& operate);
  void handbrandReadCard(std::shared_ptr<service::RoomInfo> room, const std::string& cardId);
  void processInvoiceRoomByExpenseCard(std::shared_ptr<service::RoomInfo> room, const std::string& cardId);
  void handbrandReadCardOpenReceive(std::shared_ptr<HandBrand> handbrand, std::shared_ptr<service::RoomInfo> room);
  void handbrandReadCardAfterOpenReceive(const business::ReceiveDTO& receive, std::shared_ptr<HandBrand> handbrand,
                                         std::shared_ptr<service::RoomInfo> room);
  void handbrandTransferReceive(const business::ReceiveDTO& receive, std::shared_ptr<HandBrand> handbrand,
                                std::shared_ptr<service::RoomInfo> room);
  // Starts the bath-area technician's chosen waiting clock for this wristband's bill.
  void bathRoomReadCardOnClock(SmartOperate& operate, std::shared_ptr<HandBrand> handBrand,
                               const std::string& receiveID);

  // --- wristband binding and keypad entry (wristband_binding.cpp) ----------------------------
  bool taskReadCardSwingHandbrandCardDirectLogin(const std::string& cardId, SmartOperate& operate);  // 2, 4
  bool taskReadCardInputHandBrand(const std::string& cardId, SmartOperate& operate);                 // 7
  bool taskReadCardBindHandBrandId(const std::string& cardId, SmartOperate& operate);                // 8
  bool taskSelectCardBindHandBrandId(const std::string& showID, SmartOperate& operate);              // 8, list
  bool taskBindHandBrandForOpenReceive(const std::string& cardId, SmartOperate& operate);            // 9
  void recBindHandBrand(const std::shared_ptr<const events::CommandList>& value);    // 108 on kind 12
  void confirmInputRoomId(const std::shared_ptr<const events::CommandList>& value);  // 108 on kind 10
  void bindHandBrandIdAtInput(std::shared_ptr<HandBrand> handbrand, SmartOperate& operate);
  // The answers to the dialogs a wristband opened (keys 1, 7, 18, 25, 149 at value 1).
  void handbrandReceiveReminderBox(uint8_t address, int value, SmartOperate& operate);

  // --- room screens (room_screens.cpp) -------------------------------------------------------
  void surfaceRoomState(const std::string& roomTypeID, SmartOperate& operate);  // 7
  void surfaceWorkerClock(SmartOperate& operate);                               // 8
  void surfacePedicureWaiting(SmartOperate& operate);                           // 211
  void surfaceSmartMessage(SmartOperate& operate);                              // 221
  void surfaceRoomCheckLog(SmartOperate& operate);                              // 230
  void roomStatusReset(SmartOperate& operate, bool showBox);                    // 236
  void selectRoomCheckType(const std::string& typeName, SmartOperate& operate);
  // Ends the context's clock with `mode`; on success key value 1 and the room task "下钟".
  void artificerOffClock(SmartOperate& operate, int mode);
  // Cleans the room (the cloud decides start or end); the reply's box and the room
  // automation state to ask for (-1 nothing, 0 free, 2 cleaning).
  std::pair<send::SynBatchMessage, int> processRoomDepurate(const Worker& worker, const service::RoomInfo& room);
  // Box value 145: the room states, a pause, the context ended, screen 7.
  void jumpToRoomState(SmartOperate& operate);
  // Box value 31: binds the member found by the card-number query to the bill in hand.
  void bandingClientToReceive(SmartOperate& operate);
};

// The operator line of a dispatch or booking step.
struct OperateLogDTO {
  int Address = 0;
  std::string Type;     // "派工", "点钟", "选钟", "预约点钟", "按工号推荐", "小项卡加钟"
  std::string Operate;  // the operator's job number
  std::string Remark;   // the result text
};
// With the configuration's ShowLog: "设备: %d  设备操作: %s  操作人:%s  [%s]" (without the
// brackets for an empty remark) as an operator line of type 0; otherwise nothing.
void ShowLog(const OperateLogDTO& log);

// Clock-room terminals (kinds 5, 6). Steps in clock_room.cpp.
class RespondRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS
  // A live context waiting with key value 13 takes the card first; technicians and
  // small-item workers get their clocks' next step, other staff the card menu.
  void workerReadCard(std::shared_ptr<Worker> worker);
  bool workerReadCardExistsOperate(std::shared_ptr<Worker> worker, SmartOperate& operate);
  void artificerAndPedicureReadCard(std::shared_ptr<Worker> worker);
  void respondEndClock(const business::WorkerClockDetailRes& clock, const Worker& worker, SmartOperate& operate);
  void outClockRoom(const business::WorkerClockDetailRes& clock, const Worker& worker, SmartOperate& operate);
  void backClockRoom(const business::WorkerClockDetailRes& clock, const Worker& worker, SmartOperate& operate);
  void checkNextClock(bool isBack, const Worker& worker, SmartOperate& operate);
  void procsNoTask(const Worker& worker, SmartOperate& operate);
  void createArtificerOutgoing(const Worker& worker, SmartOperate& operate);
  void processOutgoing(SmartOperate& operate, int mode);  // keys 42 (1), 43 (0)
  // Key 40 (value 1) or a foreman's card (value 13): ends the clock, then reports the
  // worker back; a failed back report is only logged.
  void artificerOffClock(SmartOperate& operate);
  void attendance(int mode, SmartOperate& operate);       // screens 206 (1), 207 (2)
  void applyOverTime(const std::string& mode, SmartOperate& operate);  // screens 208 ("1"), 209 ("0")
};

// Washroom terminals (kind 8). Steps in washroom.cpp.
class RemindCleanRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS
  // Floor managers and cleaners only; the cloud must have the room's reminder scheme on.
  void workerReadCard(std::shared_ptr<Worker> worker);
  // Records the check on the pending reminder; refused with DepurateType 2, asks whether to
  // record a cleaning anyway (key value 46, context stored).
  void dealWithRemindClean(std::shared_ptr<Worker> worker, const std::string& roomID);
  // Key 46: records a new cleaning, only while the question stands (then key value 5).
  void dustManClean(std::shared_ptr<Worker> worker, SmartOperate& operate);
};

// Shoe-bar terminals (kind 9). Steps in shoesbar.cpp.
class ShoesbarRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS
  // A wristband: its bill or last checkout, then the menu (shoesbar.cpp).
  void checkHandBrand(std::shared_ptr<HandBrand> handBrand);
  void confirmInputHandBrandOrJoinID(const std::shared_ptr<const events::CommandList>& value);  // 108
  void startJoin(SmartOperate& operate);  // screen 213
  void toJoin(SmartOperate& operate);     // screen 214
};

// Wristband issue desks (kind 16). Steps in wristband_desks.cpp.
class HandBrandActivateRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS
  void activate(std::shared_ptr<HandBrand> handBrand);
};

// Wristband collection desks (kind 17). Steps in wristband_desks.cpp.
class HandBrandDeActivateRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS
  void deActivate(std::shared_ptr<HandBrand> handBrand);
};

// Restaurant terminals (kind 18). Steps in restaurant.cpp.
class RestaurantRule : public Work, public SmartSuper {
 public:
  VDR_WORK_RULE_OPERATIONS
  void workerReadCard(std::shared_ptr<Worker> worker);
  void checkOtherCardId(std::shared_ptr<HandBrand> handBrand);
  void handbrandReadCardAfterOpenReceive(const business::ReceiveDTO& receive, std::shared_ptr<HandBrand> handbrand);
  void recWorkerClock(const std::shared_ptr<const events::CommandList>& value);  // 70
  void surfaceWorkerClock(SmartOperate& operate);                                // screen 8
  void openHandBrandReceive(SmartOperate& operate);                              // key 1
  // Deletes the item of a shown service row within the shop's limits; true when deleted.
  bool workerClockDeleteGoods(const business::WorkerClockState& clockState, SmartOperate& operate);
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

// Dialog keys WorkContext handles before any rule; the workflows
// test for them too.
inline constexpr int kKeyCancel = 127;
inline constexpr int kKeyCancel2 = 255;
inline constexpr int kKeyEnd = 126;
inline constexpr int kKeyMainScreen = 254;

// Sends a reply when there is one.
void sendReply(const Reply& reply);

}  // namespace vdr::work
