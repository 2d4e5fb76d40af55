// The workflow venue: the demo venue with the terminals, staff cards, staff-number rule and
// shop parameters that the staff and wristband workflows need, plus helpers that script the
// cloud's clocks and bills as tests need them. Fixture files are in venues/workflow (its
// README lists what they hold).
//
// Shop parameters are read by the service at start-up, so a test sets them before it starts
// the service: LoadWorkflowVenue(cloud, venues, R"({"depurateType":2})").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qellib/common/result/result.h"
#include "tools/fakecloud/fakecloud.h"

namespace vdr::fakecloud::workflow {

// Terminal addresses (all on the first channel except 5).
inline constexpr uint8_t kRoomV01 = 1;      // kind 4, room R001 "V01"
inline constexpr uint8_t kRoomV02 = 2;      // kind 4, room R002 "V02"
inline constexpr uint8_t kClockRoom = 3;    // kind 5
inline constexpr uint8_t kWashroom = 4;     // kind 8, room W01
inline constexpr uint8_t kArea = 10;        // kind 10, room R001, room type RT01
inline constexpr uint8_t kKeypadV04 = 12;   // kind 12, room R004 "V04"
inline constexpr uint8_t kBathAreaB01 = 13; // kind 13, room R005 "B01"
inline constexpr uint8_t kShoesbar = 9;     // kind 9, no room
inline constexpr uint8_t kRestaurant = 18;  // kind 18, no room

// Customer wristbands: id, printed number, card as the terminals send it.
struct Wristband {
  const char* id;
  const char* showId;
  const char* card;
};
inline constexpr Wristband kBand12{"H12", "12", "00cd000012"};
inline constexpr Wristband kBand15{"H15", "15", "00cd000015"};
inline constexpr Wristband kBand16{"H16", "16", "00cd000016"};

// Staff cards as the terminals send them (ten lower-case hexadecimal digits).
struct Staff {
  const char* card;
  const char* archivesId;
  const char* id;  // job number
};
inline constexpr Staff kFloorManager{"00ab220001", "W9001", "9001"};       // kind 1, "1111111111"
inline constexpr Staff kFloorManager6{"00ab220002", "W9002", "9002"};      // kind 1, "6111111116"
inline constexpr Staff kTechnician{"00ab110001", "W000123", "000123"};     // kind 2, shown "123"
inline constexpr Staff kTechnician6{"00ab110002", "W8002", "8002"};        // kind 2, "6"
inline constexpr Staff kCleaner{"00ab330001", "W7001", "7001"};            // kind 3, ""
inline constexpr Staff kCleaner6{"00ab330002", "W7002", "7002"};           // kind 3, "6"
inline constexpr Staff kTeaServer{"00ab440001", "W6001", "6001"};          // kind 4
inline constexpr Staff kTeaServer6{"00ab440002", "W6002", "6002"};         // kind 4, "006"
inline constexpr Staff kSmallItemWorker{"00ab550001", "W5001", "5001"};    // kind 5, ""
inline constexpr Staff kSmallItemWorker6{"00ab550002", "W5002", "5002"};   // kind 5, "6"

// Loads the demo venue, then the workflow venue, both from `venuesDir`
// (".../tools/fakecloud/venues"), and serves the shop parameters with `shopParameters`
// (a JSON object, keys as the cloud spells them) over the venue's.
Status LoadWorkflowVenue(FakeCloud& cloud, const std::string& venuesDir, const std::string& shopParameters = "{}");
// Serves the venue's shop parameters with `overrides` over them.
Status SetShopParameters(FakeCloud& cloud, const std::string& venuesDir, const std::string& overrides);

// Local date and time `minutesFromNow` away, "2006-01-02 15:04:05".
std::string LocalDateTime(int minutesFromNow);

// One service clock of a worker, as the clock query lists it.
struct Clock {
  std::string ID = "CW1";  // the consume-worker id the clock operations address
  std::string ConsumeID = "C1", ReceiveID = "B1001";
  std::string RoomID = "R001", RoomShowID = "V01";
  std::string HandbrandID, HandbrandShowID;
  std::string GoodsID = "G001", GoodsName = "足浴";
  double GoodsStartTimes = 60, Amount = 1;
  int IsNamed = 0;
  std::string WorkerID, WorkerShowID;
  std::string EnterDatetime, StartDatetime, EndDatetime;  // empty: unset
};
// The clock query's list text.
std::string ClocksText(const std::vector<Clock>& clocks);
// Operation 31 answers the clocks of the worker asked (archive id); others have none.
void AnswerClocks(FakeCloud& cloud, std::map<std::string, std::vector<Clock>> byWorker);

// One consumption line of a bill, served by one worker.
struct Line {
  std::string ID = "L1";
  std::string GoodsID = "G001", GoodsType1ID = "GT1-02";
  double Amount = 1;
  std::string StartDatetime, EndDatetime;  // empty: unset
  std::string WorkerID;                    // the serving worker's archive id
  // Written only when set: the goods name and minutes per unit, the worker's job number.
  std::string GoodsName, WorkerShowID;
  double StartTimes = 0;
};

// One bill as the bill query lists it.
struct Bill {
  std::string ID = "B1001";
  std::string RoomID = "R001", RoomShowID = "V01";
  std::string HandbrandID, HandbrandShowID, GroupID;
  int Version = 1;
  std::vector<Line> Consumes;
};
std::string BillsText(const std::vector<Bill>& bills);
// Operation 30 answers the bills of the key asked (room id, wristband id or bill id);
// other keys have none.
void AnswerBills(FakeCloud& cloud, std::map<std::string, std::vector<Bill>> byKey);

// Operation 30, 31 or any other answering the cloud's refusal (result code 400) with `text`.
void RefuseOperation(FakeCloud& cloud, int code, const std::string& text);

}  // namespace vdr::fakecloud::workflow
