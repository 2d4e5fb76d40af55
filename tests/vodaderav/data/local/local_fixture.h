// A fresh usbcan.db in a temporary directory and a fake cloud behind the hardware
// configuration service; the process-wide records start unpublished.
#pragma once

#include <gtest/gtest.h>

#include "pkg/common/common.h"
#include "pkg/db/db.h"
#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"
#include "vodaderav/data/local/cloud.h"
#include "vodaderav/data/local/config.h"
#include "vodaderav/data/local/module_online.h"
#include "vodaderav/data/local/room_state_work.h"
#include "vodaderav/data/local/switch_template.h"
#include "vodaderav/data/local/touch_smart.h"
#include "vodaderav/service/endpoints.h"

namespace vdr::local {

class LocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::Setup(false).ok());
    ASSERT_TRUE(cloud_.Start().ok());
    auto e = service::GetEndpoints();
    e.HardwareServer = cloud_.BaseURL();
    service::SetEndpoints(e);
    common::SetCurTenantID(12);
    common::SetCurShopCode("S1");
    SetHardwareCloud(nullptr);
    ResetConfig();
    ResetSmartConfig();
    ResetRoomStateWork();
    ResetSwitchTemplate();
    SmartModuleOnlineMap.Clear();
  }
  void TearDown() override {
    cloud_.Stop();
    db::Close();
  }

  // The cloud answers GET path with {code 200, data {resultCode, resultData}}.
  void ServeRecord(const std::string& path, const std::string& result_data_json, const std::string& code = "200") {
    cloud_.SetJSON("GET", path,
                   fakecloud::EnvelopeText(200, "{\"resultCode\":\"" + code + "\",\"resultData\":" + result_data_json + "}"));
  }
  void AcceptSave(const std::string& path) {
    cloud_.SetJSON("POST", path, fakecloud::EnvelopeText(200, "{\"resultCode\":\"200\",\"resultData\":null}"));
  }
  // The stored JSON text of a record of table DATA.
  std::string Row(const std::string& key) {
    auto r = db::DataModelTable().Get(key);
    return r.ok() ? r->Value : "<" + r.ErrorText() + ">";
  }
  void StoreRow(const std::string& key, const std::string& value) {
    ASSERT_TRUE(db::DataModelTable().Save(key, {key, value}).ok());
  }

  testkit::TempWorkDir dir_;
  fakecloud::FakeCloud cloud_;
};

}  // namespace vdr::local
