// A fake cloud serving the demo venue, with the service's endpoints and shop identity
// pointed at it, and fresh base-data stores (each test runs in its own process).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pkg/common/common.h"
#include "pkg/db/db.h"
#include "vodaderav/data/local/tea_appraise.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::data::testing {

class DemoCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = cloud.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo");
    ASSERT_TRUE(loaded.ok()) << loaded.ErrorText();
    ASSERT_TRUE(cloud.Start().ok());
    service::Endpoints e;
    e.Server = e.HardwareServer = e.AuxiliaryServer = e.FennServer = cloud.BaseURL();
    service::SetEndpoints(e);
    common::SetCurTenantID(12);
    common::SetCurShopID("1001");
    common::SetCurShopCode("S1");
    // A local database in a fresh working directory, with the tea sold-out record the
    // start-up creates.
    ASSERT_TRUE(db::Setup(true, "usbcan.db").ok());
    local::TeaAppraiseService().InitData(local::TeaAppraiseList{{}, local::Instant::Now()});
  }
  void TearDown() override { cloud.Stop(); }

  // The standard envelope around a JSON data text.
  void Answer(const std::string& path, const std::string& data) {
    cloud.SetJSON("GET", path, fakecloud::EnvelopeText(200, data));
  }
  void FailAlways(const std::string& path) {
    cloud.Fail("GET", path, fakecloud::Reply{200, R"({"code":500,"msg":"down","data":null})"});
  }

  testkit::TempWorkDir dir;
  fakecloud::FakeCloud cloud;
  testkit::LogCapture logs;
};

}  // namespace vdr::data::testing
