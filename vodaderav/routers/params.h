// Reading numbers from query and path values the way the API's clients expect.
#pragma once

#include <cstdint>
#include <string>

#include "qellib/common/result/result.h"

namespace vdr::routers {

// A decimal integer with an optional sign; the error texts are those of the number parser
// the clients know: "strconv.Atoi: parsing \"x\": invalid syntax" / "...: value out of range".
Result<int64_t> Atoi(const std::string& text);

// A terminal address 0..255 from a path or query value; the Atoi texts, and "value out of
// range" for a number outside 0..255 (address 300 must not reach terminal 44).
Result<uint8_t> ParseAddress(const std::string& text);

// The refusal of an address that is no terminal address.
inline constexpr const char* kBadAddress = "地址错误";

}  // namespace vdr::routers
