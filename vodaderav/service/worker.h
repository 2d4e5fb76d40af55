// Staff members with their cards, and the staff rooms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

// One card of a staff member, with its own kind and rights value. Worker holds a list of these
// beside its main card fields.
struct WorkerCardItem {
  std::string CardID;
  int64_t CardType = 0;
  std::string PopedomvVlue;
};
// The key popedomValue differs from the member's spelling, so the pair must be named explicitly;
// the same holds in Worker.
VDR_JSON_NAMED(WorkerCardItem, (CardID, "cardId"), (CardType, "cardType"), (PopedomvVlue, "popedomValue"))

struct Worker {
  std::string ArchivesID;  // staff archive id
  // Filled from the key "id", so this number, not the archive id, is what a plain "id" means in
  // the reply.
  std::string ID;          // staff number
  std::string Name;
  std::string HeadshipID;
  std::string HeadshipName;
  std::string State;
  std::string WorkState;
  std::string Sex;
  int64_t IsQueue = 0;
  std::string ShopID;
  std::string CardID;      // main card
  int64_t CardType = 0;    // main card kind
  std::string PopedomvVlue;  // rights value
  std::string PetName;
  std::string WorkerRoomID;
  std::string WorkerRoomName;
  // Both dates stay as the text received; no format is checked on decoding.
  std::string JoinDate;
  std::string StartWorkingDate;
  // Separate from CardID above: code that reads only the main card fields does not see the entries
  // here.
  std::vector<WorkerCardItem> WorkerCardItems;
};
// The key joindate is all lower case, unlike startWorkingDate beside it.
VDR_JSON_NAMED(Worker, (ArchivesID, "archivesId"), (ID, "id"), (Name, "name"), (HeadshipID, "headshipId"),
               (HeadshipName, "headshipName"), (State, "state"), (WorkState, "workState"), (Sex, "sex"),
               (IsQueue, "isQueue"), (ShopID, "shopId"), (CardID, "cardId"), (CardType, "cardType"),
               (PopedomvVlue, "popedomValue"), (PetName, "petName"), (WorkerRoomID, "workerRoomId"),
               (WorkerRoomName, "workerRoomName"), (JoinDate, "joindate"), (StartWorkingDate, "startWorkingDate"),
               (WorkerCardItems, "workerCardItems"))

struct WorkerRoom {
  std::string ID;
  std::string Name;
  std::string ShopID;
};
VDR_JSON_NAMED(WorkerRoom, (ID, "id"), (Name, "name"), (ShopID, "shopId"))

struct WorkerService : ShopClient {
  // Shop id empty for all shops.
  Result<std::vector<Worker>> GetAll(const std::string& shopID) const;
  Result<std::vector<WorkerRoom>> GetWorkerRoom(const std::string& shopID) const;
};

}  // namespace vdr::service
