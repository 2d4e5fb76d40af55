// The staff-number display rule, from the auxiliary service.
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/jsonx/record.h"
#include "vodaderav/service/client.h"

namespace vdr::service {

struct WorkerIDRules {
  std::string ID;
  std::string TenantID;
  std::string ShopCode;
  int64_t IsEnable = 0;
  int64_t TotalLength = 0;
  int64_t ShowLength = 0;
  std::string ModifyUserID;
};
VDR_JSON_NAMED(WorkerIDRules, (ID, "id"), (TenantID, "tenantId"), (ShopCode, "shopCode"), (IsEnable, "isEnable"),
               (TotalLength, "totalLength"), (ShowLength, "showLength"), (ModifyUserID, "modifyUserId"))

struct AuxiliaryService : ShopClient {
  // GET AuxiliaryServer + "/api/v1/worker-id-rules"; the shop travels in the headers.
  Result<WorkerIDRules> GetWorkerIDRules() const;
};

}  // namespace vdr::service
