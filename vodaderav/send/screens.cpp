// Information screens: worker queues, consumption, wristbands, bookings, tables, the worker
// clock page, custom texts, QR codes, card enables and page jumps.
#include <algorithm>
#include <string>

#include "vodaderav/send/gbk.h"
#include "vodaderav/send/usb_can_send.h"
#include "vodaderav/protocol/commands.h"

namespace vdr::send {

namespace cmd = protocol::cmd;
namespace {

// Serves as both character limit and field width in bytes: of eight two-byte characters, the first
// four fit.
constexpr std::size_t kHeadshipBytes = 8;
constexpr std::size_t kClientIdChars = 5;
constexpr std::size_t kClientNameChars = 8;
// This limit and the next two count characters before encoding, and a GBK character takes up to
// two bytes. A QR text of 65 characters is thus at most 130 bytes, which a one-byte length can
// still express.
constexpr std::size_t kTableCellChars = 10;
constexpr std::size_t kCustomTextChars = 40;
constexpr std::size_t kQrTextChars = 65;
// Must equal the bytes DisplayBringingTea writes for one order, because the number of orders that
// fit is derived from it.
constexpr std::size_t kTeaOrderBytes = 5;
// Must not exceed the size of ArrMainRoomInfoRow, which is indexed up to this bound.
constexpr std::size_t kWorkerClockRows = 19;

// Keeps the low 8 bits, so 300 becomes 44.
uint8_t Lo(int64_t v) { return static_cast<uint8_t>(v); }

// Booking number: padded on the left with F to six digits, three hexadecimal pairs; a pair
// that does not read gives 0.
std::array<uint8_t, 3> BookingNumber(std::string_view no) {
  // "1234" becomes "FF1234" and then FF 12 34; "12G4" gives FF 12 00. An empty number gives FF FF
  // FF.
  if (no.size() > 6) no = no.substr(0, 6);
  std::string s(6 - no.size(), 'F');
  s.append(no);
  std::array<uint8_t, 3> out{};
  ReadHexPairs(s, out, 0);
  return out;
}

// Nothing marks the end of a row; the position within each run of five FF-terminated cells tells
// the columns apart.
void AddTableRow(MessageBuilder& m, const FiveEqualDivisionTableRom& r) {
  for (const std::string* cell : {&r.Cell1, &r.Cell2, &r.Cell3, &r.Cell4, &r.Cell5})
    m.Terminated(GbkChars(*cell, kTableCellChars));
}

}  // namespace

// The two zeros after the command reserve the 16-bit length of the long form. Each worker adds 8
// bytes: three for the number, hours and minutes waited, the clock type, then hours and minutes
// still to wait.
void UsbCanSend::DisplayPriorQueueWorkerToDevice(const std::vector<DisplayPriorQueueWorker>& list) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(cmd::kPriorQueueWorkers).Byte(0).Byte(0);
  for (const auto& w : list) {
    m.Raw(transStrValue(w.WorkerId));
    m.Byte(w.WaitedTime / 60).Byte(w.WaitedTime % 60).Byte(Lo(w.ClockType));
    m.Byte(w.WaitForTime / 60).Byte(w.WaitForTime % 60);
  }
  SendLong(m);
}

// Each worker takes 13 bytes: 3 for the number, 8 for the headship name and 2 for index and finish
// time. The name field has a fixed width, which keeps the records evenly spaced.
void UsbCanSend::DisplayFreeWorkerToDevice(const std::vector<DisplayFreeWorker>& list) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(cmd::kFreeWorkers).Byte(0).Byte(0);
  for (const auto& w : list) {
    m.Raw(transStrValue(w.WorkerID));
    m.Raw(GbkField(w.HeadshipName, kHeadshipBytes, kHeadshipBytes));
    m.Byte(Lo(w.Index)).Byte(w.FinishTime);
  }
  SendLong(m);
}

void UsbCanSend::DisplayConsumeInfoToDevice(const std::vector<DisplayConsumeInfo>& list) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(cmd::kConsumeInfo).Byte(0).Byte(0);
  for (const auto& c : list) {
    m.Byte(Lo(c.TypeId)).Byte(Lo(c.GoodsCategoryIndex)).Byte(Lo(c.GoodsCategoryDetailIndex)).Byte(Lo(c.Amount));
    // The mask keeps the low 16 bits, written high byte first: 1280 goes out as 05 00.
    m.BE16(static_cast<unsigned>(c.Money & 0xFFFF));
    m.Raw(transStrValue(c.HandBrandId));
  }
  SendLong(m);
}

void UsbCanSend::DisplayHandBrand(const std::vector<DisplayHandBrandInfo>& list) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(cmd::kHandBrands).Byte(0).Byte(0);
  for (const auto& h : list) {
    m.Byte(Lo(h.Index)).Raw(transStrValue(h.HandBrandId));
    m.Byte(h.EnterTimeHour).Byte(h.EnterTimeMin);
  }
  SendLong(m);
}

void UsbCanSend::DisplayConsumeTeaInfoToDevice(const std::vector<DisplayConsumeTeaInfo>& list) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(cmd::kConsumeTeaInfo).Byte(0).Byte(0);
  for (const auto& t : list) {
    m.Byte(t.DianDanTimeHour).Byte(t.DianDanTimeMin);
    m.Byte(Lo(t.GoodsCategoryIndex)).Byte(Lo(t.GoodsCategoryDetailIndex)).Byte(Lo(t.Amount));
    m.Byte(t.SongDaTimeHour).Byte(t.SongDaTimeMin);
  }
  SendLong(m);
}

// Each booking takes 24 bytes, whatever its texts hold, since short names are padded and long ones
// cut at a whole character.
void UsbCanSend::DisplayDestineInfoToDevice(const std::vector<DisplayDestineInfo>& list) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(cmd::kDestineInfo).Byte(0).Byte(0);
  for (const auto& d : list) {
    m.Raw(BookingNumber(d.DestineNo));
    // GbkField would turn an empty id into five zeros, so the FF filling needs its own branch.
    if (d.ClientId.empty()) {
      for (int i = 0; i < 5; ++i) m.Byte(0xFF);
    } else {
      m.Raw(GbkField(d.ClientId, kClientIdChars, kClientIdChars));
    }
    m.Raw(GbkField(d.ClientName, kClientNameChars, kClientNameChars));
    m.Byte(Lo(d.DestineTime_Hour)).Byte(Lo(d.DestineTime_Min));
    m.Raw(transStrValue(d.DestineWorker));
    m.Byte(Lo(d.MovePhone_Prefix)).BE16(static_cast<unsigned>(d.MovePhone_Suffix & 0xFFFF));
  }
  SendLong(m);
}

// The title goes out as the first row, in the same layout as the content; only its place sets it
// apart.
void UsbCanSend::SendFiveEqualDivisionTable(const FiveEqualDivisionTable& table) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(cmd::kFiveEqualDivisionTable).Byte(0).Byte(0);
  AddTableRow(m, table.Title);
  for (const auto& row : table.Content) AddTableRow(m, row);
  SendLong(m);
}

// The caller picks the command byte. A row takes 13 bytes, so a full page is 2 + 19 × 13 = 249
// bytes and stays within a one-byte length.
void UsbCanSend::WorkerConsumeInfoToDevice(const WorkerClockInfo& info, uint8_t code) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(code).Byte(0);
  std::size_t rows = 0;
  for (std::size_t i = 0; i < kWorkerClockRows; ++i) {
    if (info.ArrEffectivePos[i] != 1) continue;
    const WorkerClock& w = info.ArrMainRoomInfoRow[i];
    m.Byte(Lo(w.Pos)).Byte(Lo(w.GoodsType)).Byte(Lo(w.ShowGoods));
    m.Raw(transStrValue(w.HandBrandId)).Raw(transStrValue(w.Workerid));
    m.Byte(Lo(w.QueueState)).Byte(Lo(w.RemainingTime)).Byte(Lo(w.State)).Byte(Lo(w.Amount));
    ++rows;
  }
  // FF closes a page with fewer than 19 rows, even one with none; a full page carries no end mark.
  if (rows < kWorkerClockRows) m.Byte(0xFF);
  SendShort(m);
}

void UsbCanSend::DisplayBringingTea(const std::vector<DisplayConsumeTeaInfo>& list) {
  if (!Mode) return;
  MessageBuilder m;
  m.Byte(cmd::kBringingTea).Byte(0);
  // Only as many orders as the one length byte can describe.
  const std::size_t n = std::min(list.size(), (kShortFormMax - 2) / kTeaOrderBytes);
  // Orders past the limit are dropped from the end of the list. With 2 header bytes and 5 per
  // order, a one-byte length leaves room for 50 at most.
  for (std::size_t i = 0; i < n; ++i) {
    const auto& t = list[i];
    m.Byte(t.DianDanTimeHour).Byte(t.DianDanTimeMin);
    m.Byte(Lo(t.GoodsCategoryIndex)).Byte(Lo(t.GoodsCategoryDetailIndex)).Byte(Lo(t.Amount));
  }
  SendShort(m);
}

void UsbCanSend::DisplayCustomInfoToDevice(const std::vector<DisplayCustom>& list) {
  if (!Mode) return;
  // Each text is a message of its own, so an empty list sends nothing, whereas the list screens
  // above send a bare header.
  for (const auto& c : list) {
    MessageBuilder m;
    m.Byte(cmd::kCustomInfo).Byte(0);
    m.BE16(static_cast<unsigned>(c.X & 0xFFFF)).BE16(static_cast<unsigned>(c.Y & 0xFFFF));
    m.Byte(Lo(c.FontSize)).Byte(Lo(c.Color));
    m.Raw(GbkChars(c.Content, kCustomTextChars));
    SendShort(m);
  }
}

void UsbCanSend::QrCodeToDevice(uint8_t kind, std::string_view content, std::string_view title) {
  if (!Mode) return;
  std::string text;
  if (!title.empty()) {
    // Appends the four characters backslash, n, backslash, n, not line breaks. They and the title
    // count towards the 65 characters: a title of 20 leaves 41 for the content.
    text.append(title).append("\\n\\n");
  }
  text.append(content);
  MessageBuilder m;
  m.Byte(cmd::kQrCode).Byte(0).Byte(kind);
  m.Raw(GbkChars(text, kQrTextChars));
  SendShort(m);
}

void UsbCanSend::CardEnableToDevice(const TCardEnable& e) {
  SendSingle({cmd::kCardEnable, 0x06, e.CardType, e.Enable1, e.Enable2, e.Enable3});
}

// The counts go out in this order, not in the order of the record's fields.
void UsbCanSend::WorkerConsumeTitleToDevice(const WorkerClockTitle& t) {
  SendSingle({cmd::kWorkerClockTitle, 0x07, Lo(t.BoyCount), Lo(t.GirlCount), Lo(t.NoStartCount), Lo(t.HangInTheAirCount),
              Lo(t.FinishedCount)});
}

void UsbCanSend::SendSufaceToDevice(uint8_t page) { SendSingle({cmd::kSurface, 0x03, page}); }

}  // namespace vdr::send
