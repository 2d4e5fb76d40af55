#include "qellib/common/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/testsupport.h"

using namespace vdr;

namespace {

class DeploymentSettings : public ::testing::Test {
 protected:
  testkit::TempWorkDir dir;
  void SetUp() override {
    for (const char* v : {"VDR_CLOUDBASE", "VDR_DESKEY", "VDR_MQTTPASSWORD", "VDR_CONFIGSERVER", "VDR_PANELPASSWORD"}) ::unsetenv(v);
  }
};

TEST_F(DeploymentSettings, EmptyWithoutAnInstallation) {
  ASSERT_TRUE(settings::Reload().ok());
  auto d = settings::Get();
  EXPECT_EQ(d.DesKey, "");
  EXPECT_EQ(d.MQTTServer, "");
  EXPECT_EQ(d.Auxiliary(), "");
  EXPECT_EQ(d.Fenn(), "");
  EXPECT_EQ(d.Config(), "");
}

TEST_F(DeploymentSettings, FileThenEnvironment) {
  dir.WriteFile("deployment.json",
                R"({"cloudbase":"https://cloud.example","DesKey":"fromfile123","MQTTPassword":"12345678",
                    "FennServer":"https://qr.example/fenn"})");
  ::setenv("VDR_DESKEY", "fromenv4567", 1);
  ASSERT_TRUE(settings::Reload().ok());
  auto d = settings::Get();
  EXPECT_EQ(d.DesKey, "fromenv4567");
  EXPECT_EQ(d.MQTTPassword, "12345678");
  EXPECT_EQ(d.Auxiliary(), "https://cloud.example/saas-auxiliary-service");
  EXPECT_EQ(d.Fenn(), "https://qr.example/fenn");
  EXPECT_EQ(d.Config(), "https://cloud.example/saas-acm-service/api/v1/correspond-data?dataId=k7-config");
}

TEST_F(DeploymentSettings, PanelPasswordHasItsDefaultThenFileThenEnvironment) {
  ASSERT_TRUE(settings::Reload().ok());
  EXPECT_EQ(settings::Get().PanelPassword, "20571346");
  dir.WriteFile("deployment.json", R"({"panelpassword":"11112222"})");
  ASSERT_TRUE(settings::Reload().ok());
  EXPECT_EQ(settings::Get().PanelPassword, "11112222");
  ::setenv("VDR_PANELPASSWORD", "33334444", 1);
  ASSERT_TRUE(settings::Reload().ok());
  EXPECT_EQ(settings::Get().PanelPassword, "33334444");
}

TEST_F(DeploymentSettings, MalformedFileIsReportedAndLeavesEmptyValues) {
  dir.WriteFile("deployment.json", R"({"DesKey":12})");
  auto st = settings::Reload();
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.ErrorText().find("deployment.json"), std::string::npos);
  EXPECT_EQ(settings::Get().DesKey, "");
}

TEST_F(DeploymentSettings, SetReplacesForTheProcess) {
  settings::Deployment d;
  d.MQTTServer = "127.0.0.1";
  settings::Set(d);
  EXPECT_EQ(settings::Get().MQTTServer, "127.0.0.1");
}

}  // namespace

namespace {
TEST(DeploymentSettingsFirstUse, MalformedFileIsReportedWithoutValues) {
  vdr::testkit::TempWorkDir dir;
  dir.WriteFile("deployment.json", R"({"MQTTPassword":"12345678","DesKey":["secret-key"]})");
  testing::internal::CaptureStderr();
  EXPECT_EQ(vdr::settings::Get().MQTTPassword, "");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("deployment.json: json: cannot unmarshal array"), std::string::npos) << err;
  EXPECT_EQ(err.find("secret-key"), std::string::npos);
  EXPECT_EQ(err.find("12345678"), std::string::npos);
}
}  // namespace
