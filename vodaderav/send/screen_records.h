// Records of the information screens.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vdr::send {

// Both times are sent as an hour byte and a minute byte, so 135 minutes becomes 2 and 15.
struct DisplayPriorQueueWorker {
  std::string WorkerId;
  uint8_t WaitedTime = 0;  // minutes waited
  int64_t ClockType = 0;
  uint8_t WaitForTime = 0;  // minutes still to wait
};

struct DisplayFreeWorker {
  std::string WorkerID;
  std::string HeadshipName;
  int64_t Index = 0;
  uint8_t FinishTime = 0;
};

// Money is sent as 16 bits, the other numbers as their low byte.
struct DisplayConsumeInfo {
  int64_t TypeId = 0;
  int64_t GoodsCategoryIndex = 0;
  int64_t GoodsCategoryDetailIndex = 0;
  int64_t Amount = 0;
  int64_t Money = 0;
  std::string HandBrandId;
};

struct DisplayHandBrandInfo {
  int64_t Index = 0;
  std::string HandBrandId;
  uint8_t EnterTimeHour = 0;
  uint8_t EnterTimeMin = 0;
};

// Used by two messages: DisplayConsumeTeaInfoToDevice sends both times, DisplayBringingTea leaves
// out the delivery time.
struct DisplayConsumeTeaInfo {
  int64_t GoodsCategoryIndex = 0;
  int64_t GoodsCategoryDetailIndex = 0;
  int64_t Amount = 0;
  uint8_t DianDanTimeHour = 0;  // order time
  uint8_t DianDanTimeMin = 0;
  uint8_t SongDaTimeHour = 0;   // delivery time
  uint8_t SongDaTimeMin = 0;
};

// An empty ClientId is sent as five FF bytes. The phone prefix travels in one byte and the suffix
// in 16 bits.
struct DisplayDestineInfo {
  std::string DestineNo;
  std::string ClientId;
  std::string ClientName;
  int64_t DestineTime_Hour = 0;
  int64_t DestineTime_Min = 0;
  std::string DestineWorker;
  int64_t MovePhone_Prefix = 0;
  int64_t MovePhone_Suffix = 0;
};

// Each cell is sent up to ten characters long and closed by FF, so an empty cell still keeps its
// column.
struct FiveEqualDivisionTableRom {
  std::string Cell1, Cell2, Cell3, Cell4, Cell5;
};

struct FiveEqualDivisionTable {
  FiveEqualDivisionTableRom Title;
  std::vector<FiveEqualDivisionTableRom> Content;
};

// WorkerConsumeTitleToDevice sends these counts as single bytes and does not send WatingCount.
struct WorkerClockTitle {
  int64_t NoStartCount = 0;
  int64_t HangInTheAirCount = 0;
  int64_t WatingCount = 0;
  int64_t FinishedCount = 0;
  int64_t BoyCount = 0;
  int64_t GirlCount = 0;
};

struct WorkerClock {
  int64_t Pos = 0;
  int64_t GoodsType = 0;
  int64_t ShowGoods = 0;
  std::string HandBrandId;
  std::string Workerid;
  int64_t Amount = 0;
  int64_t QueueState = 0;
  int64_t RemainingTime = 0;
  int64_t State = 0;
};

// Flag i belongs to row i. The sender reads the first 19 flags, one for each row, and skips a row
// whose flag is not 1.
struct WorkerClockInfo {
  std::array<uint8_t, 20> ArrEffectivePos{};   // 1: the row at that position is shown
  std::array<WorkerClock, 19> ArrMainRoomInfoRow{};
};

struct WorkerConsumeDetail {
  WorkerClockTitle Title;
  WorkerClockInfo Info;
};

struct TCardEnable {
  uint8_t CardType = 0;
  uint8_t Enable1 = 0;
  uint8_t Enable2 = 0;
  uint8_t Enable3 = 0;
};

// X and Y are sent as 16 bits each, FontSize and Color as one byte each.
struct DisplayCustom {
  int64_t X = 0;
  int64_t Y = 0;
  int64_t FontSize = 0;
  int64_t Color = 0;
  std::string Content;
};

}  // namespace vdr::send
