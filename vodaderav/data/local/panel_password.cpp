/*
 * Supplies the password for new panel records: the deployment setting when it is exactly eight
 * ASCII digits, otherwise the built-in constant.
 */
#include "vodaderav/data/local/panel_password.h"

#include <atomic>

#include "qellib/common/qellog/qellog.h"
#include "qellib/common/settings/settings.h"

namespace vdr::local {

bool IsPanelPassword(const std::string& text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string DefaultPanelPassword() {
  std::string password = settings::Get().PanelPassword;
  if (IsPanelPassword(password)) return password;
  static std::atomic<bool> reported{false};
  // exchange returns the previous value, so when several threads get here together just one of
  // them logs.
  if (!reported.exchange(true)) qellog::Error("面板默认密码设置不是8位数字，使用内置默认密码");
  return settings::kDefaultPanelPassword;
}

}  // namespace vdr::local
