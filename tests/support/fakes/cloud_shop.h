// Points the service at a running fake cloud as its demo shop. Shared by the fake-cloud
// fixtures (cloud.h), the device bench and the benches that load base data.
#pragma once

#include "pkg/common/common.h"
#include "pkg/db/db.h"
#include "qellib/common/result/result.h"
#include "tools/fakecloud/fakecloud.h"
#include "vodaderav/data/local/tea_appraise.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::testkit {

// The cloud endpoints, the shop identity, a local database in the working directory and the
// tea sold-out record the start-up creates.
inline Status UseFakeCloudShop(const fakecloud::FakeCloud& cloud, bool db_test_mode) {
  service::Endpoints e;
  e.Server = e.HardwareServer = e.AuxiliaryServer = e.FennServer = cloud.BaseURL();
  service::SetEndpoints(e);
  common::SetCurTenantID(12);
  common::SetCurShopID("1001");
  common::SetCurShopCode("S1");
  if (auto opened = db::Setup(db_test_mode, "usbcan.db"); !opened.ok()) return opened;
  local::TeaAppraiseService().InitData(local::TeaAppraiseList{{}, local::Instant::Now()});
  return Status::Ok();
}

}  // namespace vdr::testkit
