/*
 * Checks how the deployment settings are put together: built-in values first, then deployment.json
 * in the working directory, then the VDR_ environment variables, with the later source winning.
 * Reload reads the sources again and returns the file's error, Get hands out the current values,
 * and Set replaces them. Service addresses are derived from the cloud base unless the file names a
 * server of its own. Settings and environment belong to the whole process, so what one test leaves
 * behind must be cleared or reloaded before the next one reads it.
 */
#include "qellib/common/settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/testsupport.h"

using namespace vdr;

namespace {

class DeploymentSettings : public ::testing::Test {
 protected:
  // Also the working directory: tests below remove deployment.json by its relative name. As a
  // fixture member it exists before SetUp runs.
  testkit::TempWorkDir dir;
  void SetUp() override {
    // A variable set with setenv outlives its test. Without this, VDR_DESKEY from one test would
    // override the file in the next.
    for (const char* v : {"VDR_CLOUDBASE", "VDR_DESKEY", "VDR_MQTTPASSWORD", "VDR_CONFIGSERVER", "VDR_PANELPASSWORD",
                          "VDR_RECEPTIONSERVER", "VDR_CAMERAHOST"}) ::unsetenv(v);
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
  EXPECT_EQ(d.Reception(), "");
  EXPECT_EQ(d.CameraList(), "");
}

TEST_F(DeploymentSettings, FileThenEnvironment) {
  // Keys match in any letter case: cloudbase fills the field CloudBase.
  dir.WriteFile("deployment.json",
                R"({"cloudbase":"https://cloud.example","DesKey":"fromfile123","MQTTPassword":"12345678",
                    "FennServer":"https://qr.example/fenn"})");
  ::setenv("VDR_DESKEY", "fromenv4567", 1);
  ASSERT_TRUE(settings::Reload().ok());
  auto d = settings::Get();
  // The override works field by field: DesKey is in both sources and comes from the environment,
  // while MQTTPassword keeps the file's value.
  EXPECT_EQ(d.DesKey, "fromenv4567");
  EXPECT_EQ(d.MQTTPassword, "12345678");
  EXPECT_EQ(d.Auxiliary(), "https://cloud.example/saas-auxiliary-service");
  EXPECT_EQ(d.Fenn(), "https://qr.example/fenn");
  EXPECT_EQ(d.Config(), "https://cloud.example/saas-acm-service/api/v1/correspond-data?dataId=k7-config");
  EXPECT_EQ(d.Reception(), "https://cloud.example/smart-reception-service");
}

// The camera's list of known persons: the camera's port unless the host names one.
TEST_F(DeploymentSettings, CameraListAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"192.168.1.20", "http://192.168.1.20:8011/Request"},
      {"127.0.0.1:9000", "http://127.0.0.1:9000/Request"},
      {"cam.local", "http://cam.local:8011/Request"},
      {"[fe80::1]", "http://[fe80::1]:8011/Request"},
      {"[fe80::1]:81", "http://[fe80::1]:81/Request"},
  };
  // A colon alone does not prove a port. In "[fe80::1]" the colons sit inside the brackets, so
  // 8011 is added; in "[fe80::1]:81" one follows the bracket, so 81 stays.
  for (const auto& [host, list] : cases) {
    settings::Deployment d;
    d.CameraHost = host;
    EXPECT_EQ(d.CameraList(), list) << host;
  }
  dir.WriteFile("deployment.json", R"({"ReceptionServer":"http://r.example/smart-reception-service","camerahost":"10.0.0.7"})");
  ASSERT_TRUE(settings::Reload().ok());
  EXPECT_EQ(settings::Get().Reception(), "http://r.example/smart-reception-service");
  EXPECT_EQ(settings::Get().CameraList(), "http://10.0.0.7:8011/Request");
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
  // Well-formed JSON of the wrong type: a number is refused for a text field, not converted.
  dir.WriteFile("deployment.json", R"({"DesKey":12})");
  auto st = settings::Reload();
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.ErrorText().find("deployment.json"), std::string::npos);
  EXPECT_EQ(settings::Get().DesKey, "");
}

// A file that cannot be used gives way to the built-in values; the environment still
// applies, and the reason names a position or a field, never a value.
TEST_F(DeploymentSettings, BrokenFileLeavesTheEnvironmentInForce) {
  struct Case {
    const char* text;
    std::string error;
  };
  // Lines and columns count from 1. The second line of the first text holds 16 characters, so its
  // unfinished string is reported one past the end, at 17. In the second text the brace after the
  // trailing comma is character 23.
  const Case cases[] = {
      {"{\"CloudBase\": \"https://c.example\",\n  \"DesKey\": \"sec", "deployment.json: syntax error at line 2, column 17"},
      {"{\"DesKey\": \"secret-x\",}", "deployment.json: syntax error at line 1, column 23"},
      {"", "deployment.json: syntax error at line 1, column 1"},
      {"{\"DesKey\": 5}", "deployment.json: json: cannot unmarshal number into Go struct field Deployment.DesKey of type string"},
  };
  ::setenv("VDR_CLOUDBASE", "https://env.example", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dir.WriteFile("deployment.json", c.text);
    auto st = settings::Reload();
    EXPECT_EQ(st.ErrorText(), c.error);
    // FileError keeps the reason of the latest Reload for later callers; a Reload that succeeds
    // clears it.
    EXPECT_EQ(settings::FileError(), c.error);
    EXPECT_EQ(settings::Get().CloudBase, "https://env.example");
    EXPECT_EQ(settings::Get().DesKey, "");
  }
  std::filesystem::remove("deployment.json");
  // A folder under the file's name exists but cannot be read, which is an error. A missing file,
  // as after the removal below, is not.
  std::filesystem::create_directory("deployment.json");
  EXPECT_EQ(settings::Reload().ErrorText(), "deployment.json: cannot be read");
  std::filesystem::remove("deployment.json");
  EXPECT_TRUE(settings::Reload().ok());
  EXPECT_EQ(settings::FileError(), "");
  ::unsetenv("VDR_CLOUDBASE");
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
  // Makes the next Get read the sources itself. With no Reload there is no returned status, so the
  // reason goes to stderr, and the capture has to start before Get.
  vdr::settings::ForgetForTest();  // an earlier test of the program may have read them
  vdr::testkit::CaptureStderr();
  // This field is valid and comes before the bad one, yet it is dropped too: one bad field
  // discards the whole file.
  EXPECT_EQ(vdr::settings::Get().MQTTPassword, "");
  std::string err = vdr::testkit::CapturedStderr();
  EXPECT_NE(err.find("deployment.json: json: cannot unmarshal array"), std::string::npos) << err;
  EXPECT_EQ(err.find("secret-key"), std::string::npos);
  EXPECT_EQ(err.find("12345678"), std::string::npos);
}
}  // namespace
