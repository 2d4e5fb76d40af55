/*
 * Sends bill, room-call and cleaning operations for the current shop, and turns returned bills
 * into terminal views. Most actions pass straight through Operating(). The bill views share one
 * path: GetReceive() fetches and decodes the bills, then each method filters lines or wristbands
 * from them. The staff clock list adds two stages, SelectClockLines() to choose lines and
 * AddClockRows() to turn their assignments into rows. Both compare against the object's WorkerID,
 * so it must be set first. Bills are not cached here; each view fetches them again.
 */
#include "vodaderav/business/receive.h"

#include <cmath>

#include "pkg/common/common.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/business/decode.h"
#include "vodaderav/business/goods_time.h"
#include "vodaderav/business/operating.h"

namespace vdr::business {
namespace {

constexpr const char* kGroupUserID = "星澜台";
constexpr const char* kPlatformType = "K7";

// Builds the one record that grouping, ungrouping, cancelling and the last-use query all send.
// Either list may be empty: the last-use query passes one wristband and no bills.
service::GroupReceiveDTO GroupRecord(const std::vector<std::string>& handBrandIDs,
                                     const std::vector<std::string>& receiveIDs) {
  service::GroupReceiveDTO g;
  g.HandBrandIDs = handBrandIDs;
  for (const auto& id : receiveIDs) g.Receives.push_back(service::BillReceiveDTO{id, 0});
  g.UserID = kGroupUserID;
  g.ShopID = common::CurShopID();
  g.PlatformType = kPlatformType;
  return g;
}

service::RemindSchemeDTO RemindScheme(const std::string& roomID, const std::string& workerID, int type) {
  return service::RemindSchemeDTO{roomID, workerID, common::CurShopID(), false, type};
}

// An assignment can carry one of these words, meaning male, female or either, in place of a
// worker's ID; AddClockRows() gives such a row its own state.
bool IsSexPlaceholder(const std::string& workerID) {
  return workerID == "男" || workerID == "女" || workerID == "随意";
}

// The display line of a consumed, free or tea line: goods, price, amount, end and wristband.
template <class Line>
ConsumeInfoDTO DisplayLine(const ReceiveDTO& bill, const Line& line) {
  ConsumeInfoDTO info;
  info.GoodsID = line.GoodsID;
  info.Price = line.Price;
  info.Amount = line.Amount;
  info.EndDatetime = line.EndDatetime;
  info.HandbrandShowID = bill.HandbrandShowID;
  return info;
}

// Whole minutes since a local date-time text, truncated; 0 when it does not read.
int WholeMinutesSince(const std::string& text) {
  auto [minutes, ok] = utils::DateBetweenMinutes(text);
  // Truncation drops the unfinished minute, so 4.9 gives 4.
  return ok ? static_cast<int>(std::trunc(minutes)) : 0;
}

}  // namespace

// ---- bills ------------------------------------------------------------------------------

Result<std::vector<ReceiveDTO>> ReceiveBusiness::GetReceive(const std::string& key, const std::string& keyType) const {
  auto text = Operating().GetReceive(WorkerID, service::QueryBillReq{keyType, key});
  if (!text.ok()) return text.error();
  std::vector<ReceiveDTO> bills;
  auto st = DecodePayload(text.value(), bills);
  if (!st.ok()) {
    qellog::Errorf("获取: %s 接待单 发生错误：%s", keyType, st.ErrorText());
    // Bills decoded before the failure are dropped, so callers get the full list or an error.
    return st.error();
  }
  return bills;
}

Result<std::string> ReceiveBusiness::ProcessInvoiceRoom(const std::string& roomID, const std::string& handbrandID,
                                                        const std::string& groupID, const std::string& destineID,
                                                        const std::string& expenseCardCode) const {
  // The request is filled by position with five strings, so a swapped pair would still compile.
  return Operating().CreateReceive(WorkerID,
                                   service::ReceiveDTO{roomID, handbrandID, groupID, destineID, expenseCardCode});
}

Status ReceiveBusiness::ChangeReceiveRoom(const std::string& roomID, const std::string& newRoomID,
                                          const std::string& receiveID, const std::string& destineOrderID) const {
  // The request wants the bill first and then the old and new room, which differs from this
  // method's own parameter order.
  return Operating().ChangeReceiveRoom(WorkerID, service::ChangeRoomReq{receiveID, roomID, newRoomID, destineOrderID});
}

Status ReceiveBusiness::UpdateReceiveClientInfo(const std::string& receiveID, const std::string& clientID) const {
  auto st = Operating().UpdateReceiveClientInfo(WorkerID, service::ReceiveClientInfoDTO{receiveID, clientID});
  if (!st.ok()) qellog::Errorf("会员绑定接待单 发生错误：%s", st.ErrorText());
  return st;
}

Result<std::string> ReceiveBusiness::UpdateReceivePassWord(const std::string& handbrandID,
                                                           const std::string& password) const {
  // The password travels in groupId; it is never written to a log line.
  return Operating().UpdateReceivePassWord(WorkerID, service::ReceiveDTO{"", handbrandID, password, "", ""});
}

Result<std::string> ReceiveBusiness::GroupReceiveDTO(const std::vector<std::string>& handBrandIDs,
                                                     const std::vector<std::string>& receiveIDs) const {
  return Operating().GroupReceive(WorkerID, GroupRecord(handBrandIDs, receiveIDs));
}

Status ReceiveBusiness::CancelGroupReceiveDTO(const std::vector<std::string>& handBrandIDs,
                                              const std::vector<std::string>& receiveIDs) const {
  return Operating().CancelGroupReceive(WorkerID, GroupRecord(handBrandIDs, receiveIDs));
}

Status ReceiveBusiness::CancelReceive(const std::vector<std::string>& handBrandIDs,
                                      const std::vector<std::string>& receiveIDs) const {
  return Operating().CancelReceive(WorkerID, GroupRecord(handBrandIDs, receiveIDs));
}

Result<LastCheckout> ReceiveBusiness::GetHandBrandLastUseDateTime(const std::string& handBrandID) const {
  auto text = Operating().GetHandBrandLastUseDateTime(WorkerID, GroupRecord({handBrandID}, {}));
  if (!text.ok()) return text.error();
  auto t = utils::ParseLocalDateTime(text.value());
  // A reply that does not read as a date-time is not treated as a failure: the caller gets success
  // with an empty record.
  if (!t) return LastCheckout{};
  return LastCheckout{utils::FormatDate(*t, "MM-dd HH:mm")};
}

Result<std::vector<service::ReceiveHandBrand>> ReceiveBusiness::GetHandBrandData(const std::string& roomID) const {
  auto shop = ShopClient();
  service::HandBrandService svc;
  svc.TenantID = shop.TenantID;
  svc.ShopCode = shop.ShopCode;
  auto list = svc.GetReceiveHandBrand(common::CurShopID(), roomID);
  if (!list.ok()) qellog::Errorf("获取房间开单手牌 失败： %s", list.ErrorText());
  return list;
}

// ---- room calls -------------------------------------------------------------------------

Status ReceiveBusiness::K7RoomCall(const std::string& roomID, const std::string& callType) const {
  // No worker is named when a call is placed or its state is read; CancelK7RoomCall() does send
  // one.
  return Operating().QueryK7RoomAddCall(WorkerID, service::K7CallDTO{roomID, callType, ""});
}

Status ReceiveBusiness::CancelK7RoomCall(const std::string& roomID, const std::string& callType,
                                         const std::string& workerID) const {
  return Operating().CancelK7RoomAddCall(WorkerID, service::K7CallDTO{roomID, callType, workerID});
}

Result<std::vector<RoomCall>> ReceiveBusiness::GetK7RoomCallState(const std::string& roomID,
                                                                  const std::string& callType) const {
  return ReadPayload<std::vector<RoomCall>>(
      Operating().GetK7RoomCallState(WorkerID, service::K7CallDTO{roomID, callType, ""}));
}

// ---- cleaning records -------------------------------------------------------------------

bool ReceiveBusiness::CheckRemindSchemeForRoomID(const std::string& roomID, const std::string& workerID,
                                                 int type) const {
  return Operating().CheckRemindSchemeForRoom(WorkerID, RemindScheme(roomID, workerID, type));
}

service::ReminderReading ReceiveBusiness::UpdateCleanBill(const std::string& roomID, const std::string& workerID,
                                                          int type) const {
  return Operating().UpdateCleanBill(WorkerID, RemindScheme(roomID, workerID, type));
}

bool ReceiveBusiness::AddCleanBill(const std::string& roomID, const std::string& workerID, int type) const {
  return Operating().AddCleanBill(WorkerID, RemindScheme(roomID, workerID, type));
}

// ---- views ------------------------------------------------------------------------------

bool ReceiveBusiness::IsConsumeChanged(const std::string& receiveID, const std::string& consumeID,
                                       const std::string& goodsID, const std::string& roomID) const {
  // The answer is false only while a bill in this room still holds the line with the same goods. A
  // failed read counts as changed, so a caller never takes an unconfirmed line for a current one.
  auto bills = GetReceive(receiveID, "ReceiveId");
  if (!bills.ok()) return true;
  for (const auto& bill : bills.value()) {
    if (bill.RoomID != roomID) continue;
    for (const auto& line : bill.Consumes)
      if (line.ID == consumeID && line.GoodsID == goodsID) return false;
  }
  return true;
}

Result<bool> ReceiveBusiness::IsAllClockDown(const std::string& roomID) const {
  // Empty worker and wristband arguments switch those filters off, so every line of the room with
  // a nonzero amount is checked. A room without such lines gives true.
  auto lines = GetReceiveConsumeInfo(roomID, "", "");
  if (!lines.ok()) return lines.error();
  for (const auto& line : lines.value())
    if (line.EndDatetime.empty()) return false;
  return true;
}

Result<std::vector<ConsumeInfoDTO>> ReceiveBusiness::GetReceiveConsumeInfo(const std::string& roomID,
                                                                           const std::string& workerID,
                                                                           const std::string& handBrandID) const {
  auto bills = GetReceive(roomID, "RoomId");
  if (!bills.ok()) return bills.error();
  std::vector<ConsumeInfoDTO> out;
  for (const auto& bill : bills.value()) {
    // An empty argument keeps all bills; otherwise the wristband's ID is compared, not the number
    // shown.
    if (!handBrandID.empty() && bill.HandbrandID != handBrandID) continue;
    for (const auto& line : bill.Consumes) {
      if (!workerID.empty()) {
        bool served = false;
        // One matching assignment is enough. When a worker is asked for, a line without
        // assignments is dropped.
        for (const auto& w : line.ConsumeWorkers) served = served || w.WorkerID == workerID;
        if (!served) continue;
      }
      if (line.Amount == 0) continue;
      out.push_back(DisplayLine(bill, line));
    }
  }
  return out;
}

Result<std::vector<service::ReceiveHandBrand>> ReceiveBusiness::GetReceiveHandBrandInfo(
    const std::string& roomID, const std::string& workerID, const std::string& handBrandID) const {
  auto bills = GetReceive(roomID, "RoomId");
  if (!bills.ok()) return bills.error();
  std::vector<service::ReceiveHandBrand> out;
  for (const auto& bill : bills.value()) {
    if (bill.HandbrandShowID.empty()) continue;
    if (!handBrandID.empty() && bill.HandbrandID != handBrandID) continue;
    // Here the worker filter covers the whole bill: serving any one of its lines keeps the
    // wristband. Lines with a zero amount count too, unlike in GetReceiveConsumeInfo().
    if (!workerID.empty()) {
      bool served = false;
      for (const auto& line : bill.Consumes)
        for (const auto& w : line.ConsumeWorkers) served = served || w.WorkerID == workerID;
      if (!served) continue;
    }
    service::ReceiveHandBrand hb;
    hb.ID = bill.HandbrandID;
    hb.ShowID = bill.HandbrandShowID;
    hb.Datetime = bill.Datetime;
    hb.IsPlan = 0;
    out.push_back(std::move(hb));
  }
  return out;
}

namespace {

// The tea lines of the kept bills: free lines first, then tea goods among the consumed.
std::vector<ConsumeInfoDTO> TeaLines(const std::vector<ReceiveDTO>& bills, const std::string& handBrandID,
                                     bool onlyNotArrived) {
  std::vector<ConsumeInfoDTO> out;
  auto add = [&](const ReceiveDTO& bill, const auto& line) {
    if (line.Amount == 0) return;
    // An end time marks the tea as arrived, so the open list drops the line.
    if (onlyNotArrived && !line.EndDatetime.empty()) return;
    ConsumeInfoDTO info = DisplayLine(bill, line);
    // The start shown is the time the line was entered. Start and ID are added here because
    // DisplayLine() leaves them out.
    info.StartDatetime = line.EnterDatetime;
    info.ID = line.ID;
    if (onlyNotArrived) info.ReceiveID = bill.ID;
    out.push_back(std::move(info));
  };
  for (const auto& bill : bills) {
    if (!handBrandID.empty() && bill.HandbrandID != handBrandID) continue;
    // Free lines are all taken as tea, while consumed lines need IsTeaGoods.
    for (const auto& line : bill.GratistConsumes) add(bill, line);
    for (const auto& line : bill.Consumes)
      if (line.IsTeaGoods) add(bill, line);
  }
  return out;
}

}  // namespace

Result<std::vector<ConsumeInfoDTO>> ReceiveBusiness::GetReceiveTea(const std::string& roomID,
                                                                   const std::string& handBrandID) const {
  auto bills = GetReceive(roomID, "RoomId");
  if (!bills.ok()) return bills.error();
  return TeaLines(bills.value(), handBrandID, false);
}

Result<std::vector<ConsumeInfoDTO>> ReceiveBusiness::GetNotArriveReceiveTea(const std::string& roomID) const {
  auto bills = GetReceive(roomID, "RoomId");
  if (!bills.ok()) return bills.error();
  return TeaLines(bills.value(), "", true);
}

// ---- the staff clock list ---------------------------------------------------------------

Result<std::vector<WorkerClockState>> ReceiveBusiness::GetWorkerConsumeState(const std::string& key, bool byRoom,
                                                                             int cardType) const {
  auto bills = GetReceive(key, byRoom ? "RoomId" : "HandBrandId");
  if (!bills.ok()) return bills.error();
  std::vector<WorkerClockState> rows;
  // Rows keep the order of bills, lines and assignments; one line can give no row, one or several.
  for (const auto& line : SelectClockLines(bills.value(), cardType)) AddClockRows(line, cardType, rows);
  return rows;
}

// Picks the lines a card may show. A floor manager's card keeps every line that has an amount,
// assignments and a goods screen record; the other cards also need WorkerID among the line's
// assignments.
std::vector<ReceiveConsumeDTO> ReceiveBusiness::SelectClockLines(const std::vector<ReceiveDTO>& bills,
                                                                 int cardType) const {
  auto base = Base();
  const std::string spiceTypes = base->DefaultConsumeSpiceType();
  std::vector<ReceiveConsumeDTO> kept;
  for (const auto& bill : bills) {
    for (const auto& line : bill.Consumes) {
      if (line.Amount == 0 || line.ConsumeWorkers.empty()) continue;
      auto goods = base->GetGoodsTsInfo(line.GoodsID);
      if (!goods) continue;
      // True when the line's goods type is in the shop's add-on list, such as type "12" in "7,12".
      // The flag travels with the line because AddClockRows() chooses rows by it as well.
      bool spice = utils::CheckHaveSubString(spiceTypes, line.GoodsType1ID, ",");
      if (cardType != kCardFloorManager) {
        bool mine = false;
        // An assignment with HeadshipType 1 makes the line the worker's own only on an add-on line
        // or a technician card; the other types do so on every card.
        for (const auto& w : line.ConsumeWorkers)
          if (w.WorkerID == WorkerID && (w.HeadshipType != 1 || spice || cardType == kCardTechnician)) mine = true;
        if (!mine) continue;
      }
      kept.push_back(ReceiveConsumeDTO{bill.ID, bill.HandbrandShowID, line, *goods, spice});
    }
  }
  return kept;
}

// Decides for each assignment of a line whether the card shows it, then fills in the row. The walk
// must keep the list's order, because remembered carries an ID from one assignment to later ones.
void ReceiveBusiness::AddClockRows(const ReceiveConsumeDTO& sel, int cardType,
                                   std::vector<WorkerClockState>& rows) const {
  auto base = Base();
  const auto& line = sel.Consume;
  const auto& workers = line.ConsumeWorkers;
  const std::size_t n = workers.size();
  std::string remembered;  // the assignment a small-item card's actions address
  for (std::size_t k = 0; k < n; ++k) {
    const auto& w = workers[k];
    bool row = false;
    if (cardType == kCardTechnician) {
      // Co-workers on the same line get rows too; QueueState 4 sets them apart below.
      row = sel.IsConsumeSpiceType || w.HeadshipType != 1;
    } else if (cardType == kCardSmallItem) {
      if (sel.IsConsumeSpiceType) {
        row = true;
      } else if (n < 2) {
        row = w.HeadshipType != 1;
      } else if (w.HeadshipType != 1) {
        // This assignment gives no row of its own; its ID is kept for the HeadshipType 1 rows that
        // follow.
        remembered = w.ID;
      } else {
        // The assignment being served is the next one when none came before; a last
        // position has no next one.
        if (remembered.empty() && k + 1 < n) remembered = workers[k + 1].ID;
        // Take A of type 1 followed by B of type 2: A finds nothing remembered, looks ahead and
        // gets a row that addresses B, while B gets none. In the order B, A, the ID of B is stored
        // first and A's row addresses it again.
        row = true;
      }
    } else {
      // On an add-on line a floor manager's card shows just the manager's own assignment; on other
      // lines it shows every assignment whose HeadshipType is not 1.
      row = sel.IsConsumeSpiceType ? w.WorkerID == WorkerID : w.HeadshipType != 1;
    }
    if (!row) continue;

    WorkerClockState r;
    r.ReceiveID = sel.ReceiveID;
    r.ConsumeID = line.ID;
    r.ConsumeWorkerID = w.ID;
    r.OnClockConsumeWorkerID = remembered;
    r.WorkerID = w.WorkerID;
    r.WorkerShowID = w.WorkerShowID;
    r.Sex = "随";
    // The row uses the one-character form, so "随意" is shortened to match the default that stays
    // when no staff record is found.
    if (auto staff = base->GetWorkerByArchivesID(w.WorkerID)) r.Sex = staff->Sex == "随意" ? "随" : staff->Sex;
    r.Amount = line.Amount;
    r.HandBrandShowID = sel.HandbrandShowID;
    r.GoodsID = line.GoodsID;
    r.GoodsName = line.GoodsName;
    r.ShowGoodsIndex = sel.GoodsInfo.DetailIndex;
    r.GoodsTypeIndex = sel.GoodsInfo.CategoryIndex;
    // IsAddClock is tested before IsNamed, so an assignment with both flags gives 3 and not 2.
    // State 4 is left for co-workers on a technician card.
    if (w.WorkerID == WorkerID || cardType != kCardTechnician)
      r.QueueState = w.IsAddClock == 1 ? 3 : (w.IsNamed == 1 ? 2 : 1);
    else
      r.QueueState = 4;

    // The order of these tests matters: a placeholder gives state 2 even on a line that has ended,
    // and an ended line gives 0 even if it was never started.
    if (IsSexPlaceholder(w.WorkerID)) {
      r.State = 2;
      // In this state RemainingTime counts up, as the whole minutes waited since the line was
      // entered.
      if (line.StartDatetime.empty() && line.EndDatetime.empty()) r.RemainingTime = WholeMinutesSince(line.EnterDatetime);
    } else if (line.StartTimes <= 0 || !line.EndDatetime.empty()) {
      r.State = 0;
    } else if (line.StartDatetime.empty()) {
      r.State = 1;
    } else {
      float m = GetGoodsRemainingMinutes(line.GoodsID, static_cast<float>(line.StartTimes),
                                         static_cast<float>(line.Amount), static_cast<float>(line.Delay),
                                         line.StartDatetime);
      // RemainingTime drops the sign and State carries it. With a unit of 60, an amount of 1, no
      // delay and 72.4 minutes gone, m is -12, so the row holds 12 with state 4. Exactly 0 left
      // also gives 4.
      r.RemainingTime = static_cast<int>(std::fabs(m));
      r.State = m > 0 ? 3 : 4;
    }
    // This comes after the state tests so that it overrides their result; RemainingTime keeps its
    // value. A type index of 3 becomes 53.
    if (sel.GoodsInfo.CategoryType == "1") {
      r.GoodsTypeIndex += 50;
      r.State = 1;
    }
    r.StartDatetime = line.StartDatetime;
    r.EndDatetime = line.EndDatetime;
    r.DisPlayShowID = w.WorkerShowID;
    // Small-item cards display the number of HeadshipType 1 assignments and the other cards that
    // of the remaining types. WorkerShowID keeps the number in either case.
    if (cardType == kCardSmallItem ? w.HeadshipType != 1 : w.HeadshipType == 1) r.DisPlayShowID.clear();
    rows.push_back(std::move(r));
  }
}

}  // namespace vdr::business
