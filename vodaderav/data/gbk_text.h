// GBK texts as the terminals receive them: a text that GBK cannot encode gives no bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vdr::data {

// The GBK bytes of the whole text, or "" when it cannot be encoded.
std::string GbkWhole(std::string_view utf8);
// The GBK bytes of the first `chars` characters (not bytes), or "" when they cannot be
// encoded.
std::string GbkPrefix(std::string_view utf8, size_t chars);

}  // namespace vdr::data
