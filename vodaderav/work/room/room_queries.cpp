// Look-ups at a room-family terminal after a card opened an operation: the room's queue,
// the free technicians, its consumption, wristbands and tea orders (command 72), members by
// card number (73) and a technician's state by job number (108). Most answers are lists
// written at once, without a reply.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "qellib/common/clock/clock.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/utils/utils.h"
#include "vodaderav/data/goods.h"
#include "vodaderav/data/parameters.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/service/hand_brand.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/business/receive.h"
#include "vodaderav/business/worker.h"
#include "vodaderav/work/helpers/lookups.h"
#include "vodaderav/work/helpers/personal_mask.h"
#include "vodaderav/work/helpers/select_lists.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_display.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/helpers/tea_orders.h"
#include "vodaderav/work/rules/smart_boxes.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

// Counted by recQueryFreeWorker for each run of rows with the same headship.
constexpr size_t kFreeWorkersPerHeadship = 10;
constexpr uint8_t kKeyBindMember = 31;
const std::vector<std::string> kExpired{"操作信息已过期!", "请重新刷卡"};

// Minutes on the wire are one byte: a longer time shows as 255, a negative one as 0.
uint8_t MinuteByte(double minutes) { return static_cast<uint8_t>(std::clamp(minutes, 0.0, 255.0)); }

// Whole minutes since a local date-time text; 0 when it does not read.
double MinutesSince(const std::string& text) {
  auto t = utils::ParseLocalDateTime(text);
  if (!t) return 0;
  // Rounds down: 90 seconds ago gives 1. A time 30 seconds ahead gives -1, which MinuteByte turns
  // into 0.
  return std::floor(std::chrono::duration<double>(clock::Now() - *t).count() / 60.0);
}

int64_t Number(const std::string& text) {
  int64_t n = 0;
  // Reads the leading digits and ignores the rest without throwing: "12a" gives 12. Text that does
  // not start with a number, or a number too large for the type, leaves n at 0.
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

template <class T>
std::optional<T> First(const std::shared_ptr<const events::CommandList>& value) {
  if (!value || value->empty()) return std::nullopt;
  // The type test guards against a payload of another kind: the caller gets no value then, and
  // falls back to a default.
  if (auto* v = std::get_if<T>(&value->front())) return *v;
  return std::nullopt;
}

// The room held by the operation wins over the one the terminal is set up for.
std::string RoomOf(const SmartOperate& op, const data::Smart& smart) { return op.Room ? op.Room->ID : smart.RoomID; }
std::string JobNumberOf(const SmartOperate& op) {
  return op.Card && op.Card->Worker ? op.Card->Worker->ID : "";
}

// The worker and wristband filters of a consumption or wristband query: mode 1 the acting
// worker's lines, mode 2 the bill in hand's wristband (none without a bill), else none.
std::optional<std::pair<std::string, std::string>> FilterOf(const SmartOperate& op, int mode) {
  // No value and a pair of empty strings mean different things: the first stops the query, the
  // second lets it run unfiltered. Job number 88 in mode 1 gives {"88", ""}, wristband id 7 in
  // mode 2 gives {"", "7"}, and mode 0 gives {"", ""}.
  if (mode == 2) {
    if (!op.Receive) return std::nullopt;
    return std::make_pair(std::string(), op.Receive->HandBrandID);
  }
  return std::make_pair(mode == 1 ? JobNumberOf(op) : std::string(), std::string());
}

send::SynBatchMessage ErrorBox(uint8_t address, const std::string& text) { return Box(address, kPromptWarning, {text}); }

// The rows of a consumption or wristband query under its filter, read as
// `fetch(room, first, second)`; nullopt with the reply box set when there is no filter or
// the read fails.
template <typename Fetch>
auto FilteredRows(const SmartOperate& op, int mode, uint8_t address, const std::string& room, Reply& reply,
                  Fetch fetch) -> std::optional<std::decay_t<decltype(*fetch(room, "", ""))>> {
  // The filter is settled before the fetch, so a query refused for want of a bill makes no read at
  // all.
  auto filter = FilterOf(op, mode);
  if (!filter) {
    reply = operateExceptMsg(address, {"操作异常，请检查。", "接待信息为空"});
    return std::nullopt;
  }
  auto rows = fetch(room, filter->first, filter->second);
  if (!rows.ok()) {
    reply = ErrorBox(address, rows.ErrorText());
    return std::nullopt;
  }
  // Moves the rows out of the local result instead of copying the whole list.
  return std::move(*rows);
}

// The two-column member list: card numbers in rows 0-4, balances in rows 5-9.
template <class Member>
std::vector<std::string> MemberRows(const std::vector<Member>& members) {
  // Always ten rows, filled with "-" first, so that the balance column starts at row 5 however few
  // members there are. Two members fill rows 0, 1, 5 and 6; members after the fifth are not shown.
  std::vector<std::string> rows(10, "-");
  for (size_t i = 0; i < std::min<size_t>(members.size(), 5); ++i) {
    rows[i] = members[i].ClientID;
    rows[i + 5] = PlainDecimal(members[i].CanCostMoney);
  }
  return rows;
}

}  // namespace

void LogeRule::recInquirer(const std::shared_ptr<const events::CommandList>& value) {
  auto operate = getOperate(Address);
  if (!operate) {
    SynBatchMessage = operateExceptMsg(Address, kExpired);
    return;
  }
  const auto command = First<events::ClockCommand>(value).value_or(events::ClockCommand{});
  // Room terminals with several wristbands show a small-item worker his own lines and
  // everyone else the lines of the bill in hand.
  int mode = 0;
  // On other kinds of terminal the mode stays 0, and the consumption and wristband queries cover
  // the whole room without a filter.
  if (Smart.Type == kKindRoom7 || Smart.Type == kKindKeypad)
    mode = operate->Card && operate->Card->CardType == kCardSmallItem ? 1 : 2;
  switch (command.Action) {
    case 0: recQueryPriorQueueWorker(*operate); return;
    case 1: recQueryFreeWorker(*operate); return;
    case 2: recQueryConsume(*operate, mode); return;
    case 3: recQueryHandBrand(*operate, mode); return;
    case 4: recQueryTeaInfo(*operate, 0); return;
    case 5:
      if (!data::ShopParameter()->Flag("IsAllowSelectClient")) {
        SynBatchMessage = ErrorBox(Address, "系统中不允许操作！");
        return;
      }
      // Acknowledges at once, before the reads in recQueryClientInfo. That method acknowledges
      // again when it gets through without an error.
      send::InitUsnSend(Address).CommitSuccessBox();
      recQueryClientInfo(*operate);
      return;
    case 8: {
      // Depends on action 3 having run before: recQueryHandBrand stores this list, and the
      // position in the command refers to its order.
      auto list = operate->TakeOutBusinessAs<std::vector<service::ReceiveHandBrand>>(kValueHandBrands);
      if (!list) {
        SynBatchMessage = MissingContextBox(Address);
        return;
      }
      // Zero-based, so a list of four accepts 0 to 3. The sign is tested before the cast to an
      // unsigned type.
      if (command.Pos < 0 || static_cast<size_t>(command.Pos) >= list->size()) {
        SynBatchMessage = ErrorBox(Address, "无效选择");
        return;
      }
      const auto& chosen = (*list)[static_cast<size_t>(command.Pos)];
      // Only the two ids are carried over. The chosen band is kept under its own key,
      // kValueHandBrand, apart from the list under kValueHandBrands.
      HandBrand band;
      band.ID = chosen.ID;
      band.ShowID = chosen.ShowID;
      operate->AppendBusiness(kValueHandBrand, band);
      saveOperate(*operate);
      // A successful choice is stored without setting a reply.
      return;
    }
    // An action without a case of its own ends here without a reply.
    default: return;
  }
}

void LogeRule::recQueryPriorQueueWorker(SmartOperate& operate) {
  // Makes two reads and joins them into one list that is sent once at the end. If the second read
  // fails, the rows gathered from the first are dropped and only the error box is answered.
  const business::WorkerBusiness workers{OperatorOf(operate)};
  const std::string roomID = RoomOf(operate, Smart);
  auto queued = workers.GetPriorQueueDataByRoomId(OperatorOf(operate), roomID);
  if (!queued.ok()) {
    SynBatchMessage = ErrorBox(Address, queued.ErrorText());
    return;
  }
  std::vector<send::DisplayPriorQueueWorker> list;
  // Shared by both reads, which return the same kind of record; only the clock type is worked out
  // differently, so it comes in as an argument.
  auto add = [&](const business::ClockPriorQueueDTO& e, int64_t clockType) {
    send::DisplayPriorQueueWorker w;
    w.WorkerId = e.PriorWorkerShowID;
    w.WaitedTime = MinuteByte(MinutesSince(e.EnterDateTime));
    w.ClockType = clockType;
    w.WaitForTime = MinuteByte(e.PriorCostMinute);
    list.push_back(w);
  };
  // Rows from the queue read go first and always carry type 1.
  for (const auto& e : *queued) add(e, 1);
  auto named = workers.GetPriorNamedDataByRoomId(OperatorOf(operate), roomID);
  if (!named.ok()) {
    SynBatchMessage = ErrorBox(Address, named.ErrorText());
    return;
  }
  // IsNamed is tested first and wins when both marks are set: named gives 0, otherwise selected
  // gives 2, and with neither mark the row gets 1 like a plain queue row.
  for (const auto& e : *named) add(e, e.IsNamed == 1 ? 0 : e.IsSelClock == 1 ? 2 : 1);
  send::InitUsnSend(Address).DisplayPriorQueueWorkerToDevice(list);
}

void LogeRule::recQueryFreeWorker(SmartOperate& operate) {
  auto queue = business::WorkerBusiness{OperatorOf(operate)}.QueryWorkerQueue(OperatorOf(operate));
  if (!queue.ok()) {
    SynBatchMessage = ErrorBox(Address, queue.ErrorText());
    return;
  }
  std::vector<send::DisplayFreeWorker> list;
  std::string group;
  // The next place to hand out within the current headship, starting at 1.
  size_t place = 1;
  for (size_t i = 0; i < queue->size(); ++i) {
    const auto& w = (*queue)[i];
    // Detects a new group by comparing with the previous row only, so the count per headship
    // relies on the queue arriving with equal headships next to each other. Comes before the skip
    // below, so that a skipped first row still opens its group.
    if (i == 0 || w.HeadshipName != group) {
      group = w.HeadshipName;
      place = 1;
    }
    // Skipped workers use up no place: if the first of a group is reserved and the second is not,
    // the second gets Index 1. Once ten are listed the place is 11, and the rest of the group is
    // passed over.
    if (place > kFreeWorkersPerHeadship || w.IsDestine || w.WorkerState == 3 || w.WorkerState == 4) continue;
    send::DisplayFreeWorker f;
    f.WorkerID = w.WorkerShowID;
    f.HeadshipName = w.HeadshipName;
    // The place goes up only here, after all the reasons to skip a row.
    f.Index = static_cast<int64_t>(place++);
    f.FinishTime = MinuteByte(w.RemainMinutes);
    list.push_back(f);
  }
  send::InitUsnSend(Address).DisplayFreeWorkerToDevice(list);
}

void LogeRule::recQueryConsume(SmartOperate& operate, int mode) {
  business::ReceiveBusiness facade{OperatorOf(operate)};
  auto lines = FilteredRows(operate, mode, Address, RoomOf(operate, Smart), SynBatchMessage,
                            [&](const auto& room, const auto& a, const auto& b) {
                              return facade.GetReceiveConsumeInfo(room, a, b);
                            });
  // FilteredRows has already set the reply box when it returns nothing.
  if (!lines) return;
  std::vector<send::DisplayConsumeInfo> list;
  for (const auto& line : *lines) {
    auto goods = data::GetGoodsTsInfo(line.GoodsID);
    // A line whose goods are not found is left out, the others are still shown.
    if (!goods) continue;
    send::DisplayConsumeInfo c;
    // The category type is held as text; one that is not a number is sent as 0.
    c.TypeId = Number(goods->CategoryType);
    c.GoodsCategoryIndex = goods->CategoryIndex;
    c.GoodsCategoryDetailIndex = goods->DetailIndex;
    // Sent in tenths, with anything finer cut off: 1.5 goes out as 15 and 1.25 as 12. The price
    // below loses its fraction too, so 98.5 goes out as 98.
    c.Amount = static_cast<int64_t>(line.Amount * 10);
    c.Money = static_cast<int64_t>(line.Price);
    c.HandBrandId = line.HandbrandShowID;
    list.push_back(c);
  }
  // Sent even when no line is left, unlike the wristband query, which answers an empty result with
  // a box.
  send::InitUsnSend(Address).DisplayConsumeInfoToDevice(list);
}

void LogeRule::recQueryHandBrand(SmartOperate& operate, int mode) {
  business::ReceiveBusiness facade{OperatorOf(operate)};
  auto bands = FilteredRows(operate, mode, Address, RoomOf(operate, Smart), SynBatchMessage,
                            [&](const auto& room, const auto& a, const auto& b) {
                              return facade.GetReceiveHandBrandInfo(room, a, b);
                            });
  if (!bands) return;
  if (bands->empty()) {
    SynBatchMessage = ErrorBox(Address, "没有找到手牌信息");
    return;
  }
  // Stored and saved before the display goes out, because action 8 of recInquirer picks from this
  // very list by position.
  operate.AppendBusiness(kValueHandBrands, *bands);
  saveOperate(operate);
  DisplayHandBrandInfoToDevice(Address, *bands);
}

void LogeRule::recQueryTeaInfo(SmartOperate& operate, int) {
  auto teas = business::ReceiveBusiness{OperatorOf(operate)}.GetReceiveTea(RoomOf(operate, Smart), "");
  if (!teas.ok()) {
    SynBatchMessage = ErrorBox(Address, teas.ErrorText());
    return;
  }
  const auto list = TeaDisplayLines(*teas, true);
  send::InitUsnSend(Address).DisplayConsumeTeaInfoToDevice(list);
}

void LogeRule::recQueryClientInfo(SmartOperate& operate) {
  // The history is an extra step. With the flag off, no bill in hand, no member on the bill or no
  // record for the member, control drops to the acknowledgement at the end. A failed read returns
  // early with an error box and skips that acknowledgement.
  if (data::SystemParameter()->Flag("IsShowCaseHistory") && operate.Receive) {
    // The bill is read again by its id, because the member's card number is taken from this record
    // and not from the operation.
    auto bills = business::ReceiveBusiness{OperatorOf(operate)}.GetReceive(operate.Receive->ReceiveID, "ReceiveId");
    if (!bills.ok()) {
      SynBatchMessage = ErrorBox(Address, bills.ErrorText());
      return;
    }
    // The emptiness test has to stand first, since front() on an empty list is undefined.
    if (!bills->empty() && !bills->front().ClientID.empty()) {
      auto records =
          business::ClientInfoBusiness{OperatorOf(operate)}.GetClientAnaphylaxis(1, bills->front().ClientID);
      if (!records.ok()) {
        SynBatchMessage = ErrorBox(Address, records.ErrorText());
        return;
      }
      if (!records->empty()) {
        DisplayClientAnaphylaxis(Address, records->front());
        // The lines must reach the terminal before the closing acknowledgement.
        clock::Sleep(std::chrono::milliseconds(300));
      }
    }
  }
  send::InitUsnSend(Address).CommitSuccessBox();
}

void LogeRule::queryClientInfoForCaseHistory(const std::shared_ptr<const events::CommandList>& value) {
  const auto query = First<events::QueryCommand>(value).value_or(events::QueryCommand{});
  // An empty input is simply acknowledged. This comes before the operation is fetched, so it works
  // the same after the operation has expired.
  if (query.Value.empty()) {
    send::InitUsnSend(Address).CommitSuccessBox();
    return;
  }
  auto operate = getOperate(Address);
  if (!operate) {
    SynBatchMessage = operateExceptMsg(Address, kExpired);
    return;
  }
  // The bill is required before the search, since the box for a single member offers binding and
  // bandingClientToReceive cannot bind without a bill.
  if (!operate->Receive) {
    SynBatchMessage = ErrorBox(Address, "操作异常，请检查。");
    qellog::Errorf("设备地址 %d 操作流程异常！接待信息为空", Address);
    return;
  }
  auto members = business::ClientInfoBusiness{OperatorOf(*operate)}.GetClientAnaphylaxis(
      static_cast<int>(query.QueryType), query.Value);
  if (!members.ok()) {
    SynBatchMessage = ErrorBox(Address, members.ErrorText());
    return;
  }
  if (members->empty()) {
    SynBatchMessage = ErrorBox(Address, "没有会员信息！");
    return;
  }
  // Stored whether one or several members were found; bandingClientToReceive takes its member from
  // this value.
  operate->AppendBusiness(kValueClientAnaphylaxis, *members);
  // One match goes straight to its details with a bind key, several go to a selection list. Each
  // branch sets its own WorkKeyValue to match the screen it puts up.
  if (members->size() == 1) {
    const auto& m = members->front();
    operate->WorkKeyValue = kKeyBoxOpen;
    SynBatchMessage = Box(Address, kPromptInfo,
                          {gofmt::Sprintf("卡号:%s 余额:%s 姓名:%s", m.ClientID, PlainDecimal(m.CanCostMoney), m.ClientName),
                           "主穴:" + m.MasterPoint, "配穴:" + m.CostarPonit, "调节穴:" + m.AdjustPoint},
                          {{"取消", 0}, {"绑定", kKeyBindMember}});
  } else {
    operate->WorkKeyValue = kKeyMemberList;
    SynBatchMessage = DisplaySelectReminderBox(Address, kPromptInfo, "卡号尾号     余额", MemberRows(*members), 10);
  }
  // One save after both branches, covering the member list and the WorkKeyValue; without it later
  // commands would not find them.
  saveOperate(*operate);
}

void LogeRule::recQueryClientMoney(const std::shared_ptr<const events::CommandList>& value) {
  const auto query = First<events::QueryCommand>(value).value_or(events::QueryCommand{});
  if (query.Value.empty()) {
    send::InitUsnSend(Address).CommitSuccessBox();
    return;
  }
  auto operate = getOperate(Address);
  if (!operate) {
    SynBatchMessage = operateExceptMsg(Address, kExpired);
    return;
  }
  auto members =
      business::ClientInfoBusiness{OperatorOf(*operate)}.GetClientInfo(static_cast<int>(query.QueryType), query.Value);
  if (!members.ok()) {
    qellog::Errorf("获取会员信息发送错误：%s", members.ErrorText());
    SynBatchMessage = ErrorBox(Address, members.ErrorText());
    return;
  }
  if (members->empty()) {
    SynBatchMessage = ErrorBox(Address, "未查询到相关记录");
    return;
  }
  // A single member is shown directly, and the operation stays unchanged and unsaved, because
  // nothing has to be picked afterwards.
  if (members->size() == 1) {
    showClientInfo(members->front());
    return;
  }
  operate->WorkKeyValue = kKeyMemberList;
  // The whole list is stored, although MemberRows shows no more than the first five.
  operate->AppendBusiness(kValueClients, *members);
  SynBatchMessage = DisplaySelectReminderBox(Address, kPromptInfo, "卡号尾号     余额", MemberRows(*members), 10);
  saveOperate(*operate);
}

void LogeRule::showClientInfo(const business::ClientInfoDTO& member) {
  const std::vector<std::string> texts{"会员卡号:" + member.ClientID, "卡类型:" + member.CardTypeName,
                                       "会员姓名:" + MaskName(member.ClientName),
                                       "卡内余额:" + PlainDecimal(member.CanCostMoney), "    备注:" + member.Remark};
  std::vector<send::DisplayCustom> lines;
  for (size_t i = 0; i < texts.size(); ++i) {
    send::DisplayCustom line;
    line.X = 200;
    // Lines are 29 apart, so the five texts sit at 100, 129, 158, 187 and 216.
    line.Y = 100 + 29 * static_cast<int64_t>(i);
    line.FontSize = 24;
    line.Color = 0;
    line.Content = texts[i];
    lines.push_back(line);
  }
  auto sender = send::InitUsnSend(Address);
  sender.DisplayCustomInfoToDevice(lines);
  // A short gap between the lines and the acknowledgement, which has to come after them.
  clock::Sleep(std::chrono::milliseconds(50));
  sender.CommitSuccessBox();
}

void LogeRule::recNumBox(const std::shared_ptr<const events::CommandList>& value) {
  const std::string typed = First<std::string>(value).value_or("");
  // Nothing typed, or a payload that is not text, ends without a reply.
  if (typed.empty()) return;
  auto worker = data::GetWorkerByShowID(typed);
  if (!worker) {
    SynBatchMessage = ErrorBox(Address, gofmt::Sprintf("%s不是正确的工号", typed));
    return;
  }
  // Works without a card or an open operation: the query runs under the archive id of the worker
  // who was looked up.
  auto state = business::WorkerBusiness{worker->ArchivesID}.QueryWorkerState(worker->ArchivesID);
  if (!state.ok()) {
    SynBatchMessage = ErrorBox(Address, state.ErrorText());
    return;
  }
  // Starts with two fixed rows. The blocks below are independent of each other and can add one row
  // for a reason, two for a running clock and one for reservations, so the box has between two and
  // six rows.
  std::vector<std::string> rows{
      gofmt::Sprintf("工号：%s 职务：%s", data::GetShowIDByWorker(state->WorkerShowID), worker->HeadshipName),
      gofmt::Sprintf("钟态信息：%s", state->WorkerState)};
  // The reason is shown for these two states only, and only when one was given.
  if ((state->WorkerState == "停牌" || state->WorkerState == "挂牌") && !state->Causation.empty())
    rows.push_back(gofmt::Sprintf("%s原因: %s", state->WorkerState, state->Causation));
  if (state->IsWaited) {
    rows.push_back(gofmt::Sprintf("当前在%s 房间上钟", state->WaitRoomShowID));
    rows.push_back(gofmt::Sprintf("共%d 人等 预计时间：%d", state->WaitCount, state->WaitMinutes));
  }
  if (state->IsDetined) {
    // The room part is dropped when the first reservation has no room yet.
    rows.push_back(state->FirstDestineRoomShowID.empty()
                       ? gofmt::Sprintf("共%d 预约：%s", state->DestineCount, state->FirstDestineTime)
                       : gofmt::Sprintf("共%d 预约：%s 房间：%s", state->DestineCount, state->FirstDestineTime,
                                        state->FirstDestineRoomShowID));
  }
  SynBatchMessage = Box(Address, kPromptWarning, rows);
}

}  // namespace vdr::work
