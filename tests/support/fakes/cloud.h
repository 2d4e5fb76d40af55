// Fake-cloud fixtures: tools/fakecloud on 127.0.0.1 with the service's cloud addresses
// pointed at it.
//   CloudTest   every client address at the cloud, no shop (the cloud clients' tests);
//   DemoCloud   the demo venue served to the demo shop, with a fresh working directory and
//               database and a log capture (the base-data tests; each test runs in its own
//               process, so the stores start empty).
// The demo shop itself is cloud_shop.h (UseFakeCloudShop), which benches include as well.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fakes/cloud_shop.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::testkit {

// A started fake cloud and the reply helpers both fixtures use.
class FakeCloudTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cloud.Start().ok()); }
  void TearDown() override { cloud.Stop(); }

  // The full URL the clients build for a path.
  std::string URL(const std::string& path_and_query) const { return cloud.BaseURL() + path_and_query; }
  // Answers `method` path with the envelope {code, data, msg}.
  void Serve(const std::string& path, int code, const std::string& data, const std::string& msg = "",
             const std::string& method = "GET") {
    cloud.SetJSON(method, path, fakecloud::EnvelopeText(code, data, msg));
  }

  fakecloud::FakeCloud cloud;
};

class CloudTest : public FakeCloudTest {
 protected:
  void SetUp() override {
    FakeCloudTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string base = cloud.BaseURL();
    service::SetEndpoints(service::Endpoints{
        base, base, base, base, base + "/saas-acm-service/api/v1/correspond-data?dataId=k7-config", base});
  }
};

class DemoCloud : public FakeCloudTest {
 protected:
  void SetUp() override {
    auto loaded = cloud.LoadVenue(SourceDir() + "/tools/fakecloud/venues/demo");
    ASSERT_TRUE(loaded.ok()) << loaded.ErrorText();
    FakeCloudTest::SetUp();
    if (HasFatalFailure()) return;
    // The database goes into the fresh working directory of `dir`.
    auto shop = UseFakeCloudShop(cloud, true);
    ASSERT_TRUE(shop.ok()) << shop.ErrorText();
  }

  // GET path answers the standard envelope around a JSON data text.
  void Answer(const std::string& path, const std::string& data) { Serve(path, 200, data); }
  void FailAlways(const std::string& path) {
    cloud.Fail("GET", path, fakecloud::Reply{200, R"({"code":500,"msg":"down","data":null})"});
  }

  TempWorkDir dir;
  LogCapture logs;
};

}  // namespace vdr::testkit
