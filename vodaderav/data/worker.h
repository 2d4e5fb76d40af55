// Staff with their cards, staff rooms, supervisor headships and the staff-number rule.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qellib/common/concurrent/concurrent_map.h"
#include "vodaderav/service/auxiliary.h"
#include "vodaderav/service/headship.h"
#include "vodaderav/service/worker.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::data {

using MinisterheadshipVO = service::MinisterHeadship;

// Card number → the staff member with that card's kind and rights; one entry per card.
// A successful download replaces the whole map, so a card the cloud no longer lists stops
// working at once.
inline NoDestroy<concurrent::ConcurrentMap<std::string, service::Worker>> WorkerMapHolder;
inline concurrent::ConcurrentMap<std::string, service::Worker>& WorkerMap = *WorkerMapHolder;
// Staff, staff rooms and supervisor headships.
void InitWorker(bool isFirst);

std::optional<service::Worker> GetWorkerByCardID(const std::string& cardID);
std::optional<service::Worker> GetWorkerByArchivesID(const std::string& archivesID);
std::optional<service::WorkerRoom> GetWorkerRoomByWrokerArchivesID(const std::string& archivesID);
// The worker of this shop whose shown number is what was typed.
std::optional<service::Worker> GetWorkerByShowID(const std::string& typed);
// The part of a staff number that is shown.
std::string GetShowIDByWorker(const std::string& id);

// The comma-joined ids of the supervisor headships and the headships under them.
std::string MinisterCostHeadShipIds();
// Test hook: no supervisor headships, as before the first download.
void ResetMinisterHeadshipsForTest();
bool IsMinisterCostHeadShip(const std::string& headshipID);

// The staff-number rule (null before the first download).
std::shared_ptr<const service::WorkerIDRules> GetWorkerIDRules();
void SetWorkerIDRules(service::WorkerIDRules rules);

}  // namespace vdr::data
