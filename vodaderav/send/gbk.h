// Texts as they travel to the terminals: GBK, cut by characters before encoding.
#pragma once

#include <cstddef>
#include <string_view>

#include "vodaderav/send/frames.h"

namespace vdr::send {

// The GBK bytes of the whole text; ok false (and no bytes) when a character has no GBK form.
Bytes GbkWhole(std::string_view utf8, bool* ok = nullptr);
// The GBK bytes of the first `chars` characters; no bytes when they do not encode.
Bytes GbkChars(std::string_view utf8, std::size_t chars);
// GBK of the first `chars` characters in a field of exactly `width` bytes: cut at the last
// whole character that fits, padded with 0.
Bytes GbkField(std::string_view utf8, std::size_t chars, std::size_t width);
// Longest prefix of GBK bytes of at most `limit` bytes that ends on a character boundary.
std::size_t GbkFit(const Bytes& gbk, std::size_t limit);

}  // namespace vdr::send
