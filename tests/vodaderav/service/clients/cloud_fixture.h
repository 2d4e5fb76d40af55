// A fake cloud on 127.0.0.1 with every service address of the clients pointed at it.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::service {

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.Start().ok());
    const std::string base = cloud_.BaseURL();
    SetEndpoints(Endpoints{base, base, base, base, base + "/saas-acm-service/api/v1/correspond-data?dataId=k7-config",
                           base});
  }
  // The full URL the clients build for a path.
  std::string URL(const std::string& path_and_query) const { return cloud_.BaseURL() + path_and_query; }
  // Answers GET path with the envelope {code, data, msg}.
  void Serve(const std::string& path, int code, const std::string& data, const std::string& msg = "",
             const std::string& method = "GET") {
    cloud_.SetJSON(method, path, fakecloud::EnvelopeText(code, data, msg));
  }

  fakecloud::FakeCloud cloud_;
};

}  // namespace vdr::service
