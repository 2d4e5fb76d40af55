#include "qellib/common/settings/settings.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::settings {

VDR_JSON(Deployment, CloudBase, AuxiliaryServer, FennServer, ConfigServer, RobotServer, MQTTServer, MQTTUserName,
         MQTTPassword, DesKey, PanelPassword, ReleaseKeyFile)

namespace {

// Never destroyed: pool and wheel threads may still read the settings during exit.
struct Store {
  std::mutex mu;
  std::optional<Deployment> current;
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

Result<Deployment> Read() {
  Deployment d;
  std::ifstream in(kDeploymentFile, std::ios::binary);
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    Status st = jsonx::DecodeText(ss.str(), d);
    if (!st.ok()) return Error(std::string("deployment.json: ") + st.ErrorText());
  }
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
  return d;
}

}  // namespace

std::string Deployment::Auxiliary() const { return WithPath(AuxiliaryServer, CloudBase, kAuxiliaryPath); }
std::string Deployment::Fenn() const { return WithPath(FennServer, CloudBase, kFennPath); }
std::string Deployment::Config() const { return WithPath(ConfigServer, CloudBase, kConfigPath); }

Deployment Get() {
  Store& s = S();
  std::lock_guard lk(s.mu);
  if (!s.current) {
    auto r = Read();
    // A malformed installation file leaves the built-in (empty) values. Only the decoder's
    // text is reported, never a value.
    if (!r.ok()) qellog::StdLog(r.ErrorText());
    s.current = r.ok() ? r.value() : Deployment{};
  }
  return *s.current;
}

void Set(Deployment d) {
  Store& s = S();
  std::lock_guard lk(s.mu);
  s.current = std::move(d);
}

Status Reload() {
  auto r = Read();
  Store& s = S();
  std::lock_guard lk(s.mu);
  if (!r.ok()) {
    s.current = Deployment{};
    return r.error();
  }
  s.current = r.value();
  return {};
}

}  // namespace vdr::settings
