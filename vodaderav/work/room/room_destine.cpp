// Reservations at a room terminal: looked up by a technician's job number or a typed key
// (command 71) and shown on the booking screen, then one picked with an item (command 25)
// and its technician booked as a named clock carrying the reservation id.
#include <algorithm>
#include <cctype>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/business/calls_members.h"
#include "vodaderav/work/helpers/personal_mask.h"
#include "vodaderav/work/room/room_command_kit.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/work/rules/smart_work.h"
#include "vodaderav/work/rules/smart_key_values.h"

namespace vdr::work {
namespace {

// Also the offset base for the last four digits in BookingLine.
constexpr size_t kTelephoneLength = 11;

// The number written in `n` characters of `text` from `pos`; 0 unless they are all digits.
int64_t DigitsAt(const std::string& text, size_t pos, size_t n) {
  // A text that ends too early counts as unreadable, which also keeps the loop below inside the
  // string.
  if (text.size() < pos + n) return 0;
  int64_t v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    // The cast matters for bytes above 127, as in Chinese text: where char is signed they are
    // negative, and isdigit is undefined for such values.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// "MM-dd HH:mm:ss": the hour at characters 7-8, the minute at 10-11.
send::DisplayDestineInfo BookingLine(size_t number, const business::DestineInfoDTO& d) {
  send::DisplayDestineInfo line;
  line.DestineNo = std::to_string(number);
  line.ClientName = d.Name;
  // Offsets count from 0: in "05-20 14:30:00" offset 6 reads 14 and offset 9 reads 30. A text in
  // another shape gives 0 for a part that is not two digits.
  line.DestineTime_Hour = DigitsAt(d.StartDateTime, 6, 2);
  line.DestineTime_Min = DigitsAt(d.StartDateTime, 9, 2);
  line.DestineWorker = d.WorkerID;
  // Only the first three and last four digits go to the terminal, the middle four are left out.
  // With any other length both fields keep their defaults.
  if (d.Telephone.size() == kTelephoneLength) {
    line.MovePhone_Prefix = DigitsAt(d.Telephone, 0, 3);
    line.MovePhone_Suffix = DigitsAt(d.Telephone, kTelephoneLength - 4, 4);
  }
  return line;
}

// The reservation as a log line writes a record, with the customer's name and telephone masked.
std::string Logged(const business::DestineInfoDTO& d) {
  return gofmt::Sprintf("{%s %s %s %s %s %s %s %s %s}", d.WorkerArchiveID, d.WorkerID, d.StartDateTime, d.EndDateTime,
                        d.RoomID, d.RoomShowID, MaskTelephone(d.Telephone), MaskName(d.Name), d.DestineID);
}

}  // namespace

void LogeRule::recDestine(const std::shared_ptr<const events::CommandList>& value) {
  // A missing payload, or one whose first element has another type, turns into a default command
  // instead of an error of its own.
  const auto command = FirstOf<events::QueryCommand>(value).value_or(events::QueryCommand{});
  if (command.Value.empty()) {
    SynBatchMessage = ErrorBox(Address, {"查询信息为空"});
    return;
  }
  auto operate = OperationWithCard(Address, SynBatchMessage);
  if (!operate) return;
  // Type 0 is a job number and is translated below; type 1 passes the typed value on unchanged as
  // the key.
  if (command.QueryType != 0 && command.QueryType != 1) {
    SynBatchMessage = ErrorBox(Address, {"不支持会员卡号和预约号查询!"});
    return;
  }
  std::string key = command.Value;
  if (command.QueryType == 0) {
    auto worker = data::GetWorkerByShowID(command.Value);
    if (!worker) {
      SynBatchMessage = ErrorBox(Address, {"无效的工号请检查!"});
      return;
    }
    // The reservation query takes the worker's ID, not the job number as typed.
    key = worker->ID;
  }
  recDestineInfo(static_cast<int>(command.QueryType), key, *operate);
}

void LogeRule::recDestineInfo(int queryType, const std::string& key, SmartOperate& operate) {
  auto found = business::DestineOrderBusiness{HolderOf(operate).ArchivesID}.GetDestineInfo(queryType, key);
  if (!found.ok()) {
    SynBatchMessage = ErrorBox(Address, {"查询预约失败,请检查!"});
    return;
  }
  qellog::Infof("设备地址 %d  查询预约信息 key=%s", Address, key);
  if (found->empty()) {
    SynBatchMessage = ErrorBox(Address, {"没有找到预约信息!"});
    return;
  }
  qellog::Infof("设备地址 %d  处理预约数据 共%d条信息", Address, found->size());
  std::vector<send::DisplayDestineInfo> lines;
  for (size_t i = 0; i < found->size(); ++i) {
    // The shown numbers start at 1 while recProcessDestine indexes the stored list from 0, so the
    // lines have to keep the order of the list.
    lines.push_back(BookingLine(i + 1, (*found)[i]));
    qellog::Infof("设备地址 %d  计算预约数据%s", Address, Logged((*found)[i]));
  }
  // recProcessDestine picks from this stored list by position. It is saved before the lines go
  // out, so that a pick made right after they appear finds it.
  operate.AppendBusiness(kValueDestine, *found);
  saveOperate(operate);
  qellog::Infof("设备地址 %d  查询到%d个预约", Address, found->size());
  send::InitUsnSend(Address).DisplayDestineInfoToDevice(lines);
}

void LogeRule::recProcessDestine(const std::shared_ptr<const events::CommandList>& value) {
  auto operate = getOperate(Address);
  // Reads back the list recDestineInfo stored. No operation and no stored list end in the same
  // failure box; a missing card is told apart further down.
  auto destine = operate ? operate->TakeOutBusinessAs<std::vector<business::DestineInfoDTO>>(kValueDestine)
                         : std::nullopt;
  if (!destine) {
    SynBatchMessage = ErrorBox(Address, {"处理预约失败,请检查!"});
    return;
  }
  if (!operate->Card) {
    SynBatchMessage = ExpiredAnswer(Address);
    return;
  }
  const auto command = LastOf<events::DestineWorkerCommand>(value).value_or(events::DestineWorkerCommand{});
  // Positions count from 0: with three reservations 0, 1 and 2 pass, 3 and -1 are refused. The
  // sign is tested before the cast to an unsigned type.
  if (command.Pos < 0 || static_cast<size_t>(command.Pos) >= destine->size()) {
    SynBatchMessage = ErrorBox(Address, {"处理预约失败,请检查!"});
    return;
  }
  // A reference into the local list, still needed for the reservation id in the last call.
  const auto& chosen = (*destine)[command.Pos];
  auto worker = data::GetWorkerByArchivesID(chosen.WorkerArchiveID);
  if (!worker) {
    SynBatchMessage =
        ErrorBox(Address, {gofmt::Sprintf("%s不是正确的工号或卡号为空", data::GetShowIDByWorker(chosen.WorkerID))});
    return;
  }
  // Comes after all the checks, so a refused pick does not touch the values of an earlier booking,
  // and before appointClock, which gets the operation without them.
  ForgetBooking(*operate);
  appointClock(command.GoodsId, worker->ID, worker->ArchivesID, 2, chosen.DestineID, *operate);
}

}  // namespace vdr::work
