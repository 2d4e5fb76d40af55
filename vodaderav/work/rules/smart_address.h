// Terminal addresses as the registry and the settings write them.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vdr::work {

// A registry address text ("1" .. "255", decimal) as a bus address; nothing for any other
// text, so a malformed entry is never wrapped onto another terminal.
inline std::optional<uint8_t> ParseBusAddress(std::string_view text) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 1 || n > 255) return std::nullopt;
  return static_cast<uint8_t>(n);
}

}  // namespace vdr::work
