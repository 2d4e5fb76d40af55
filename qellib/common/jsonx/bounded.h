// Parsing JSON text from outside the process with a bound on its nesting.
//
// A parsed value is built, copied, printed and freed recursively, and each level costs a
// node: a body of a few megabytes of brackets becomes a tree of a hundred megabytes or
// more. The bound is checked while parsing, so a text nested past it is refused when the
// parser opens the first level too many: nothing deeper is read or built.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "qellib/common/result/result.h"

namespace vdr::jsonx {

// Deep enough for every record the service reads or stores (none nests past ten).
inline constexpr int kMaxNesting = 64;
inline constexpr const char* kTooDeep = "exceeded max depth";

// One JSON value (white space may follow, nothing else) whose arrays and objects nest at
// most `max_depth` levels ("[]" is one level). Errors: kTooDeep (code kInvalid) for a text
// nested deeper; the parser's own text for malformed input.
Result<nlohmann::json> ParseBounded(std::string_view text, int max_depth = kMaxNesting);

}  // namespace vdr::jsonx
