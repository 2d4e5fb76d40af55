#include "vodaderav/data/local/panel_password.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "qellib/common/qellog/qellog.h"

namespace vdr::local {
namespace {
std::mutex g_mu;
std::optional<std::string> g_password;
}  // namespace

bool IsPanelPassword(const std::string& text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string DefaultPanelPassword() {
  std::lock_guard lk(g_mu);
  if (!g_password) {
    const char* env = std::getenv("VDR_PANELPASSWORD");
    if (env && IsPanelPassword(env)) {
      g_password = env;
    } else {
      if (env && *env) qellog::Error("VDR_PANELPASSWORD 不是8位数字，使用默认面板密码");
      g_password = kDefaultPanelPassword;
    }
  }
  return *g_password;
}

bool SetDefaultPanelPassword(const std::string& password) {
  if (!IsPanelPassword(password)) return false;
  std::lock_guard lk(g_mu);
  g_password = password;
  return true;
}

}  // namespace vdr::local
