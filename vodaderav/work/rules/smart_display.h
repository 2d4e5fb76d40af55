// Dialog and screen helpers of the rules and workflows. They fill the command protocol's
// records and call its builders; the byte layouts are package send's.
//
// Two kinds:
//   - builders answer a composite reply (send::SynBatchMessage) that the caller returns as
//     its answer to the event; the dispatch sends it after the step returns;
//   - Display…ToDevice / DisplaySelectWorker / DisplayWaitWorkerClockInfo /
//     DisplayClientAnaphylaxis send at once through a command sender of the address, so their
//     line reaches the terminal before the event's reply.
// Replies made here carry the address, a send type and the record; every other part (voice,
// screen jump, room control, title, door) is off unless said otherwise.
//
// Dialog defaults every terminal shares: four rows at most, two keys at most, "确认" as the
// only key when none is given. Row and key texts go unchanged: send cuts them to the widths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/clock/clock.h"
#include "vodaderav/send/batch_records.h"
#include "vodaderav/send/dialog_records.h"
#include "vodaderav/send/screen_records.h"

namespace vdr::service {
struct ReceiveHandBrand;  // vodaderav/service/hand_brand.h
}
namespace vdr::business {
struct WorkerClockState;      // vodaderav/business/receive_dto.h
struct WorkerClockWaitInfo;   // vodaderav/business/worker_dto.h
struct RecommendedWokrer;     // vodaderav/business/worker_dto.h
struct ClientAnaphylaxisDTO;  // vodaderav/business/calls_members.h
}

namespace vdr::work {

// "HH:MM" of a time in local time, and of now: the times the dialogs show.
std::string HourMinuteText(clock::TimePoint t);
std::string NowHourMinute();

// Prompt codes the terminals know (the workflows also use 3 and 4).
inline constexpr uint8_t kPromptInfo = 1;
inline constexpr uint8_t kPromptWarning = 2;
inline constexpr uint8_t kPromptSwipe = 3;
inline constexpr uint8_t kPromptConfirm = 4;

// --- reminder boxes -----------------------------------------------------------------------
// The box record alone. Rows: the first four texts (fewer leave the rest empty). Keys: the
// first two captions; one caption leaves Secondkey empty; none gives Firstkey "确认".
// FirstKeyValue = pvFirstKeyValue and SecondKeyValue = pvSecondKeyValue whatever the keys.
// Mind the order: the SECOND key's value comes first. One key "取消" answering 127:
//   GetReminderBox(3, rows, {"取消"}, 0, 127, 15).
send::TReminderBox GetReminderBox(uint8_t pvPromptCode, const std::vector<std::string>& pvArrContent,
                                  const std::vector<std::string>& pvArrButton, uint8_t pvSecondKeyValue,
                                  uint8_t pvFirstKeyValue, uint8_t pvShowTime);
// A reply of send type send::kSendReminderBox holding GetReminderBox(...) of the same parameters.
send::SynBatchMessage DisplayReminderBox(uint8_t aAddress, uint8_t pvPromptCode,
                                         const std::vector<std::string>& pvArrContent,
                                         const std::vector<std::string>& pvArrButton, uint8_t pvSecondKeyValue,
                                         uint8_t pvFirstKeyValue, uint8_t pvShowTime);
// DisplayReminderBox(aAddress, 2, rows, no keys, 0, 0, 10).
send::SynBatchMessage DisplayFailureBox(uint8_t aAddress, const std::vector<std::string>& pvArrContent);
// DisplayReminderBox(aAddress, 1, rows, no keys, 0, 0, 10).
send::SynBatchMessage DisplaySuccessBox(uint8_t aAddress, const std::vector<std::string>& pvArrContent);
// GetReminderBox(2, rows, no keys, 0, 0, 10), for callers that send the box themselves.
send::TReminderBox GetFailureBoxBox(const std::vector<std::string>& pvArrContent);
// A reply without a record (send type 0) whose only action is the jump to that screen.
send::SynBatchMessage DisplayOhterSurface(uint8_t aAddress, uint8_t pvSurfaceCode);

// The box of a broken or outdated workflow step: DisplayReminderBox(address, 2, content, no
// keys, 0, 0, 10) that then jumps to screen 0; logs Info "设备地址 %d  流程异常：%s" with the
// first row. Callers pass at least one row. The expired answer is
//   operateExceptMsg(address, {"操作信息已过期!", "请重新刷卡"}).
send::SynBatchMessage operateExceptMsg(uint8_t address, const std::vector<std::string>& content);

// --- selection box --------------------------------------------------------------------------
// A reply of send type send::kSendSelectBox: that prompt code, title, show time and ten items, the first ten
// of `data`; an empty or missing item is sent as " ", so the terminal always gets ten.
// The terminal answers with command 94 and the item index (255 cancel).
send::SynBatchMessage DisplaySelectReminderBox(uint8_t aAddress, uint8_t pvPromptCode, const std::string& pvTitle,
                                               const std::vector<std::string>& data, uint8_t pvShowTime);

// --- staff clock list -----------------------------------------------------------------------
// A reply holding a send::WorkerConsumeDetail, send type send::kSendWorkerClockAlt for card
// type 5 (small-item worker), send::kSendWorkerClock for every other. The first 19 entries
// fill rows 0-18 (ArrEffectivePos 1; position 19 stays 0); Amount is the entry's Amount × 10 truncated (0.95 → 9). The title
// counts every entry: State 1 NoStart, 3 HangInTheAir, 2 Wating, other Finished; Sex exactly
// "男" Boy, anything else Girl.
send::SynBatchMessage DisplayWorkerClockState(uint8_t aAddress, int aCardType,
                                              const std::vector<business::WorkerClockState>& workerClockState);

// --- screens sent at once ---------------------------------------------------------------------
// Five-column table: title "", "房间", "项目", "已等时间", ""; one row per entry
// "", RoomShowID, GoodsName, WaitMinute, "".
void DisplayWaitWorkerClockInfo(uint8_t aAddress, const std::vector<business::WorkerClockWaitInfo>& workerClockWaitInfo);
// Seven texts at X 200, Y 100 + 29 i, font 24, colour 0: "会员卡号:", "会员姓名:", "卡内余额:"
// (the balance as the shortest plain decimal: 120 "120", 99.5 "99.5", 1234567 "1234567"),
// "主穴:", "配穴:", "调节穴:", "药汤:".
void DisplayClientAnaphylaxis(uint8_t address, const business::ClientAnaphylaxisDTO& clientAnaphylaxis);
// The wristband list of a bill: Index from 1, ShowID, hour and minute of Datetime (local
// "2006-01-02 15:04:05"; unreadable: 0 and 0).
void DisplayHandBrandInfoToDevice(uint8_t address, const std::vector<service::ReceiveHandBrand>& receiveHandBrandDTOs);
// The technician selection screen: the WorkerShowID of each entry, in list order.
void DisplaySelectWorker(uint8_t aAddress, const std::vector<business::RecommendedWokrer>& recommendedWokrers);

// --- room control -----------------------------------------------------------------------------
// checkRoomSmartControl(roomID, 0); a control → TransmitSmartControl to that address at once;
// otherwise nothing.
void DisplayRoomStateAndCheckControl(int64_t address, const std::string& roomID);
// The same for the terminal of the room (the first found); a room without one: nothing.
void roomStateControlByRoom(const std::string& roomID);

// --- card-enable masks ------------------------------------------------------------------------
// Built-in masks (CardType, Enable1-3): kinds 5, 6 → 02 FF FF FF; 9 → 04 FF FF FF;
// 18 → 05 11 13 91; card types 1 → 00 31 13 91; 2 → 01 11 11 D3; 5 → 03 11 11 B1; any other
// → CardType 255 (none). A built-in mask is completed by setCardByEnable.
send::TCardEnable GetCardEnableForSmart(int64_t pvSmartListType);
send::TCardEnable GetCardEnableForWorker(int aCardType);
// Each non-zero byte of the operation-card category CardType (data::GetCardByEnable) replaces
// the corresponding Enable byte; a 0 keeps the built-in one.
void setCardByEnable(send::TCardEnable& cardEnable);
// A reply of send type send::kSendCardEnable holding the mask, or none when the kind / card type has no mask.
std::optional<send::SynBatchMessage> DisplayCardEnable(uint8_t aAddress, int64_t pvSmartListType);
std::optional<send::SynBatchMessage> DisplayWorkerCardEnable(uint8_t aAddress, int aCardType);

// The shortest plain decimal that reads back to v, never an exponent (1e6 → "1000000").
std::string PlainDecimal(double v);

}  // namespace vdr::work
