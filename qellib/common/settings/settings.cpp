#include "qellib/common/settings/settings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::settings {

VDR_JSON(Deployment, CloudBase, AuxiliaryServer, FennServer, ConfigServer, RobotServer, MQTTServer, MQTTUserName,
         MQTTPassword, DesKey, PanelPassword, ReleaseKeyFile,
         ClockRoomQrLink, ReceptionServer, CameraHost)

namespace {

// Never destroyed: pool and wheel threads may still read the settings during exit.
struct Store {
  std::mutex mu;
  std::optional<Deployment> current;
  std::string file_error;
};
Store& S() {
  static NoDestroy<Store> s;
  return *s;
}

std::string WithPath(const std::string& own, const std::string& base, const char* path) {
  if (!own.empty()) return own;
  if (base.empty()) return "";
  std::string b = base;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b + path;
}

void FromEnv(const char* name, std::string& field) {
  if (const char* v = std::getenv(name)) field = v;
}

// The file's values; an error names the file and what is wrong (a field and its type, or
// the position of a syntax error), never a value.
Result<Deployment> ReadFile() {
  Deployment d;
  std::error_code ec;
  if (!std::filesystem::exists(kDeploymentFile, ec)) return d;
  std::ifstream in(kDeploymentFile, std::ios::binary);
  std::stringstream ss;
  if (in) ss << in.rdbuf();
  if (!in || in.bad() || std::filesystem::is_directory(kDeploymentFile, ec)) return Error("deployment.json: cannot be read");
  std::string text = ss.str();
  jsonx::Json j;
  try {
    j = jsonx::Json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own text quotes what it last read, which may be part of a secret.
    std::size_t at = std::min<std::size_t>(e.byte == 0 ? 0 : e.byte - 1, text.size());
    int line = 1, column = 1;
    for (std::size_t k = 0; k < at; ++k) {
      if (text[k] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return Error("deployment.json: syntax error at line " + std::to_string(line) + ", column " + std::to_string(column));
  }
  Status st = jsonx::Decode(j, d);
  if (!st.ok()) return Error(std::string("deployment.json: ") + st.ErrorText());
  return d;
}

struct ReadOutcome {
  Deployment values;
  std::string file_error;
};

// The file, then the environment over it; a file that cannot be used gives way to the
// built-in values, and the environment still applies.
ReadOutcome Read() {
  ReadOutcome out;
  auto file = ReadFile();
  if (file.ok()) out.values = file.value();
  else out.file_error = file.ErrorText();
  Deployment& d = out.values;
  FromEnv("VDR_CLOUDBASE", d.CloudBase);
  FromEnv("VDR_AUXILIARYSERVER", d.AuxiliaryServer);
  FromEnv("VDR_FENNSERVER", d.FennServer);
  FromEnv("VDR_CONFIGSERVER", d.ConfigServer);
  FromEnv("VDR_ROBOTSERVER", d.RobotServer);
  FromEnv("VDR_MQTTSERVER", d.MQTTServer);
  FromEnv("VDR_MQTTUSERNAME", d.MQTTUserName);
  FromEnv("VDR_MQTTPASSWORD", d.MQTTPassword);
  FromEnv("VDR_DESKEY", d.DesKey);
  FromEnv("VDR_PANELPASSWORD", d.PanelPassword);
  FromEnv("VDR_RELEASEKEYFILE", d.ReleaseKeyFile);
  FromEnv("VDR_CLOCKROOMQRLINK", d.ClockRoomQrLink);
  FromEnv("VDR_RECEPTIONSERVER", d.ReceptionServer);
  FromEnv("VDR_CAMERAHOST", d.CameraHost);
  return out;
}

}  // namespace

std::string Deployment::Auxiliary() const { return WithPath(AuxiliaryServer, CloudBase, kAuxiliaryPath); }
std::string Deployment::Fenn() const { return WithPath(FennServer, CloudBase, kFennPath); }
std::string Deployment::Config() const { return WithPath(ConfigServer, CloudBase, kConfigPath); }
std::string Deployment::Reception() const { return WithPath(ReceptionServer, CloudBase, kReceptionPath); }

std::string Deployment::CameraList() const {
  if (CameraHost.empty()) return "";
  // A host that ends in ":digits" names its port; a bracketed IPv6 address alone does not.
  const auto colon = CameraHost.rfind(':');
  const bool has_port = colon != std::string::npos && colon + 1 < CameraHost.size() &&
                        CameraHost.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
                        (CameraHost[0] != '[' || CameraHost[colon - 1] == ']');
  return "http://" + CameraHost + (has_port ? "" : ":" + std::to_string(kCameraPort)) + kCameraListPath;
}

Deployment Get() {
  Store& s = S();
  std::lock_guard lk(s.mu);
  if (!s.current) {
    auto r = Read();
    // Only the decoder's text is reported, never a value; start-up logs it too.
    if (!r.file_error.empty()) qellog::StdLog(r.file_error);
    s.current = r.values;
    s.file_error = r.file_error;
  }
  return *s.current;
}

std::string FileError() {
  (void)Get();
  Store& s = S();
  std::lock_guard lk(s.mu);
  return s.file_error;
}

void Set(Deployment d) {
  Store& s = S();
  std::lock_guard lk(s.mu);
  s.current = std::move(d);
  s.file_error.clear();
}

Status Reload() {
  auto r = Read();
  Store& s = S();
  std::lock_guard lk(s.mu);
  s.current = r.values;
  s.file_error = r.file_error;
  if (!r.file_error.empty()) return Error(r.file_error);
  return {};
}

void ForgetForTest() {
  Store& s = S();
  std::lock_guard lk(s.mu);
  s.current.reset();
  s.file_error.clear();
}

}  // namespace vdr::settings
