// The deployment's default panel settings password: eight digits, "20571346" unless the
// installation sets VDR_PANELPASSWORD. It goes into new records only and is never logged.
#pragma once

#include <string>

namespace vdr::local {

inline constexpr const char* kDefaultPanelPassword = "20571346";

std::string DefaultPanelPassword();
// Replaces the setting (tests, embedding); a value that is not eight digits is refused.
bool SetDefaultPanelPassword(const std::string& password);
bool IsPanelPassword(const std::string& text);

}  // namespace vdr::local
