// The search of reservations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

struct DestineInfo {
  std::string WorkerArchiveID;
  std::string WorkerID;
  std::string StartDateTime;  // RFC 3339
  std::string EndDateTime;    // RFC 3339
  std::string RoomID;
  std::string RoomShowID;
  std::string Suretel;
  std::string Name;
  std::string DestineID;
  std::string Phone;
};
VDR_JSON_NAMED(DestineInfo, (WorkerArchiveID, "workerArchiveId"), (WorkerID, "workerId"),
               (StartDateTime, "startDateTime"), (EndDateTime, "endDateTime"), (RoomID, "roomId"),
               (RoomShowID, "roomShowId"), (Suretel, "suretel"), (Name, "name"), (DestineID, "destineId"),
               (Phone, "phone"))

// Search modes: by a staff member's id, by a value a terminal user entered, by a room id.
inline constexpr int kDestineByWorker = 0;
inline constexpr int kDestineByInput = 1;
inline constexpr int kDestineByRoom = 5;

struct DestineOrderService : ShopClient {
  Result<std::vector<DestineInfo>> GetDestineInfo(int mode, const std::string& shopID, const std::string& key) const;
};

}  // namespace vdr::service
