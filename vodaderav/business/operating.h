// Cloud clients made with the process's shop identity, for the facades and workflows.
#pragma once

#include "vodaderav/service/client.h"
#include "vodaderav/service/open_service.h"

namespace vdr::business {

// The front-desk operation client for the current shop.
service::OpenService Operating();
// Tenant id (decimal) and shop code of the current shop, for the plain cloud services.
service::ShopClient ShopClient();

}  // namespace vdr::business
