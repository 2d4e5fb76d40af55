// Dialog commands: reminder box, success box, selection box, number box, worker list.
#include <algorithm>

#include "vodaderav/send/gbk.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/protocol/commands.h"

namespace vdr::send {

namespace cmd = protocol::cmd;
namespace {

constexpr std::size_t kReminderRowChars = 30;
constexpr std::size_t kKeyCaptionChars = 3;
constexpr std::size_t kSelectTitleChars = 20;
constexpr std::size_t kSelectChoiceChars = 6;
// 2 header bytes + 3 bytes per worker must fit the one length byte.
constexpr std::size_t kMaxSelectWorkers = (kShortFormMax - 2) / 3;

// An empty text still takes a byte before its terminator.
void AddBoxText(MessageBuilder& m, const Bytes& gbk) {
  if (gbk.empty()) m.Byte(0);
  m.Terminated(gbk);
}

std::size_t BoxTextSize(const Bytes& gbk) { return (gbk.empty() ? 1 : gbk.size()) + 1; }

// The length byte cannot describe more than 255 bytes: drop the last character of the
// longest row (the lower row on a tie) until the box fits.
void FitReminderRows(std::array<Bytes, 4>& rows, std::size_t fixed) {
  auto total = [&] {
    std::size_t t = fixed;
    for (const auto& r : rows) t += BoxTextSize(r);
    return t;
  };
  while (total() > kShortFormMax) {
    auto longest = rows.begin();
    for (auto it = rows.begin(); it != rows.end(); ++it)
      if (it->size() >= longest->size()) longest = it;
    if (longest->empty()) break;
    longest->resize(GbkFit(*longest, longest->size() - 1));
  }
}

}  // namespace

void UsbCanSend::ReminderBoxToDevice(const TReminderBox& box) {
  if (!Mode) return;
  std::array<Bytes, 4> rows = {GbkChars(box.FirstRow, kReminderRowChars), GbkChars(box.SecondRow, kReminderRowChars),
                               GbkChars(box.ThirdRow, kReminderRowChars), GbkChars(box.FourRow, kReminderRowChars)};
  Bytes key1 = GbkChars(box.Firstkey, kKeyCaptionChars);
  Bytes key2 = GbkChars(box.Secondkey, kKeyCaptionChars);
  FitReminderRows(rows, 4 + BoxTextSize(key1) + 1 + BoxTextSize(key2) + 1);

  MessageBuilder m;
  m.Byte(cmd::kReminderBox).Byte(0).Byte(box.PromptCode).Byte(box.ShowTime);
  for (const auto& r : rows) AddBoxText(m, r);
  AddBoxText(m, key1);
  m.Byte(box.FirstKeyValue);
  AddBoxText(m, key2);
  m.Byte(box.SecondKeyValue);
  SendShort(m);
}

void UsbCanSend::CommitSuccessBox() { SendSingle({cmd::kReminderBox, 0x03, 0x00}); }

void UsbCanSend::ReminderSelectBoxToDevice(const TReminderSelectBox& box) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(cmd::kReminderSelectBox).Byte(0).Byte(box.PromptCode).Byte(box.ShowTime);
  m.Terminated(GbkChars(box.Title, kSelectTitleChars));
  for (const auto& choice : box.SelectContent) {
    if (!choice.empty()) m.Terminated(GbkChars(choice, kSelectChoiceChars));
  }
  SendShort(m);
}

void UsbCanSend::SendNumberBox(uint8_t kind) { SendSingle({cmd::kNumberBox, 0x02, kind}); }

void UsbCanSend::SendSelectWorker(const std::vector<std::string>& workers) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(cmd::kSelectWorker).Byte(0);
  const std::size_t n = std::min(workers.size(), kMaxSelectWorkers);
  for (std::size_t i = 0; i < n; ++i) m.Raw(transStrValue(workers[i]));
  SendShort(m);
}

}  // namespace vdr::send
