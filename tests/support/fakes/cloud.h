// A fake cloud serving the demo venue, with the service's endpoints and shop identity
// pointed at it, and fresh base-data stores (each test runs in its own process).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testsupport.h"
#include "tests/vodaderav/data/fake_cloud_shop.h"
#include "tools/fakecloud/fakecloud.h"

namespace vdr::data::testing {

class DemoCloud : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = cloud.LoadVenue(testkit::SourceDir() + "/tools/fakecloud/venues/demo");
    ASSERT_TRUE(loaded.ok()) << loaded.ErrorText();
    ASSERT_TRUE(cloud.Start().ok());
    // The database goes into the fresh working directory of `dir`.
    auto shop = UseFakeCloudShop(cloud, true);
    ASSERT_TRUE(shop.ok()) << shop.ErrorText();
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
