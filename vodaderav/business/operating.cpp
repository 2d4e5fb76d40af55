/*
 * Builds a new client on each call, so it carries the tenant and shop that are current at that
 * moment.
 */
#include "vodaderav/business/operating.h"

#include "pkg/common/common.h"

namespace vdr::business {

service::OpenService Operating() {
  return service::OpenService(
      service::OperatingIdentity{common::CurTenantIDText(), common::CurShopCode(), common::CurShopID()});
}

service::ShopClient ShopClient() { return service::ShopClient{common::CurTenantIDText(), common::CurShopCode()}; }

}  // namespace vdr::business
