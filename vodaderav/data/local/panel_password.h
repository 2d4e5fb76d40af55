// The panels' default settings password as new records take it: the deployment setting
// `settings::Deployment::PanelPassword` (eight digits, "20571346" unless the installation
// sets another). It goes into new records only and is never logged.
#pragma once

#include <string>

namespace vdr::local {

// The deployment's password; a setting that is not eight digits is reported once and
// the built-in default is used instead.
std::string DefaultPanelPassword();
bool IsPanelPassword(const std::string& text);

}  // namespace vdr::local
