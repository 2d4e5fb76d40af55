/*
 * Reads staff members and staff rooms as two separate lists; each call makes its own request and
 * joins nothing.
 */
#include "vodaderav/service/worker.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

Result<std::vector<Worker>> WorkerService::GetAll(const std::string& shopID) const {
  return GetData<std::vector<Worker>>(GetEndpoints().Server + "/api/k7/worker/get?shopid=" + http::Escape(shopID));
}

// The shop id is escaped so that a special character in it cannot break the query.
Result<std::vector<WorkerRoom>> WorkerService::GetWorkerRoom(const std::string& shopID) const {
  return GetData<std::vector<WorkerRoom>>(GetEndpoints().Server + "/api/k7/worker-room/get?shopid=" +
                                          http::Escape(shopID));
}

}  // namespace vdr::service
