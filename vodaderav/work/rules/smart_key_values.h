// What a terminal waits for: the key values (WorkKeyValue) of the operation context that
// every terminal workflow uses, with who sets them and what continues them.
//
// Rules that hold for every value:
//   1. A staff card at a room-family terminal: a stored context that has not expired runs
//      the continuation of its value (LogeRule::workerReadCardExistsOperate). No
//      continuation, one that does not take the card, or an expired context: the context
//      ends and the card is handled afresh with the ended context's room.
//   2. A customer wristband at a room-family terminal continues values 2, 4, 7, 8 and 9
//      while the context is live; 32 at an area terminal even after expiry.
//   3. A dialog key needs only an existing context, expired or not (127/255/126/254 are
//      the dispatch's; the rest go to the box step of the context's card type).
//   4. A selection-list answer (command 94) acts for 4, 54, 8, 12, 45 and 47.
//   5. Screens 10 and 11 keep the context only at 28 or 5.
//   6. Only SetWorkerUseExpired sets an expiry; a value written directly keeps the old one.
//      A fresh context expires at its creation.
#pragma once

#include "vodaderav/work/rules/smart_operate.h"

namespace vdr::work {

inline constexpr int kKeyBoxOpen = 1;                  // a dialog box is open
inline constexpr int kKeyWaitHandBrand = 2;            // floor manager asked for the customer's wristband (16 s)
inline constexpr int kKeyCleanedQuestion = 3;          // cleaner asked whether the room is clean
inline constexpr int kKeyHandBrandPick = 4;            // wristband pick list, floor manager / small-item (11 s)
inline constexpr int kKeyMain = kWorkKeyMain;          // 5: nothing pending
inline constexpr int kKeyChangeRoomAuthorise = 6;      // a wristband's room change awaits a staff card (16 s)
inline constexpr int kKeyKeypadHandBrand = 7;          // keypad awaits a typed or swiped wristband (16 s)
inline constexpr int kKeyBathHandBrandPick = 8;        // bath-area technician's wristband list (11 s)
inline constexpr int kKeySmallItemHandBrand = 9;       // small-item worker's own order awaits a wristband (11 s)
inline constexpr int kKeySeatPick = 12;                // seat list (30 s)
inline constexpr int kKeyEndClockAuthorise = 13;       // ending a clock awaits a foreman card (16 s / 11 s)
inline constexpr int kKeyAddClockAuthorise = 17;       // adding a clock awaits a foreman card (16 s)
inline constexpr int kKeyGoingOut = 19;                // clock-room outgoing dialog: going out
inline constexpr int kKeyComingBack = 20;              // clock-room outgoing dialog: coming back
inline constexpr int kKeyChangeRowWorker = 24;         // changing a service row's worker awaits a foreman card
inline constexpr int kKeyQueueItemStarted = 28;        // a queue item started, its real item awaited (screen 11)
inline constexpr int kKeyAreaRoomNumber = 31;          // area: a room number is typed (16 s); shoe bar: group joining
inline constexpr int kKeyAreaWaitHandBrand = 32;       // area terminal awaits a wristband to open a bill
inline constexpr int kKeyOpenBillAuthorise = 43;       // a confirmed bill awaits a foreman card (11 s)
inline constexpr int kKeyMemberList = 45;              // member list shown
inline constexpr int kKeyRecordCleanAgain = 46;        // washroom: record the cleaning again?
inline constexpr int kKeyRoomCheckTypes = 47;          // room-check type list
inline constexpr int kKeyWaitMinister = 48;            // a verified wristband awaits a foreman card (16 s)
inline constexpr int kKeySmallItemRooms = 49;          // small-item worker shown the rooms waiting for him
inline constexpr int kKeyCancelCall = 50;              // a room call is cancelled, any staff card awaited (6 s)
inline constexpr int kKeyDestineAuthorise = 51;        // a reservation awaits a foreman card (16 s)
inline constexpr int kKeyFindWorker = 52;              // find technician: a staff card is awaited (15 s)
inline constexpr int kKeyTransferAuthorise = 53;       // a wristband's bill transfer awaits a foreman card (16 s)
inline constexpr int kKeyTeaHandBrandPick = 54;        // the tea server's wristband pick list (11 s)
inline constexpr int kKeyCleared = kWorkKeyCleared;    // 255: cleared by a cancel key

// Business values the room rule's continuations read.
inline constexpr const char* kValueTransferReq = "receive_transfer_req";  // service::ReceiveTransferReq
inline constexpr const char* kValueReceive = "receive";                   // business::ReceiveDTO
inline constexpr const char* kValueAddClockGoods = "add-clock-goods-command";  // business::AddClockGoodsCommand
inline constexpr const char* kValueHandBrand = "handBrand";               // work::HandBrand
inline constexpr const char* kValueClientAnaphylaxis = "client-anaphylaxis";  // vector<business::ClientAnaphylaxisDTO>
inline constexpr const char* kValueClients = "clients";                   // vector<business::ClientInfoDTO>
inline constexpr const char* kValueRoomCheckTypes = "room-check-type";    // vector<business::RoomCheckTypeDTO>
inline constexpr const char* kValueWorkerClockState = "worker-clock-state";  // vector<business::WorkerClockState>
inline constexpr const char* kValueDestine = "destine";                   // vector<business::DestineInfoDTO>
// Bookings, dispatches and named changes awaiting "确认" (keys 131, 132, 148).
inline constexpr const char* kValueWorkerState = "worker-state";          // business::WorkerStateRes
inline constexpr const char* kValueRecNameClock = "rec-name-clock-command";  // events::NameClockCommand
inline constexpr const char* kValueWorkerWaits = "worker-wait-msg";       // vector<service::WaitDTO>
inline constexpr const char* kValuePlanClock = "plan-clock-command";      // vector<business::PlanClockCommand>
inline constexpr const char* kValueChangeWorkerNamed = "change-worker-named-command";  // business::ChangeWorkerNamedCommand
inline constexpr const char* kValueRecommendedWorker = "recommended-worker";  // work::ChangeRecommendWorker (room_change_worker.cpp)

}  // namespace vdr::work
