/*
 * Fetches the worker ID rules from the auxiliary server and returns the result of GetData
 * unchanged.
 */
#include "vodaderav/service/auxiliary.h"

#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

Result<WorkerIDRules> AuxiliaryService::GetWorkerIDRules() const {
  return GetData<WorkerIDRules>(GetEndpoints().AuxiliaryServer + "/api/v1/worker-id-rules");
}

}  // namespace vdr::service
