// JSON decoding and encoding the way the service's peers expect it.
//
// Decoding matches object keys without regard to case (an exact match wins), ignores
// unknown keys, leaves a field untouched when its key is missing or null, and fails on a
// value of the wrong JSON type ("json: cannot unmarshal string into Go struct field
// AppConfig.Port of type int"). Encoding keeps the record's field order.
//
// Records declare their JSON form with the macros of record.h; the code that encodes or
// decodes includes this header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"

namespace vdr::jsonx {

// The JSON type word Go's decoder uses in its error texts.
std::string JsonKind(const Json& value);

// --- integer decoders ----------------------------------------------------------------
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
bool DecodeValue(const Json& j, I& out, Ctx& ctx) {
  if (j.is_null()) return true;
  const char* tname = std::is_signed_v<I> ? (sizeof(I) == 8 ? "int64" : "int") : (sizeof(I) == 8 ? "uint64" : "uint");
  if (j.is_number_unsigned()) {
    auto v = j.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<I>::max())) return ctx.Fail(j, tname);
    out = static_cast<I>(v);
    return true;
  }
  if (j.is_number_integer()) {
    auto v = j.get<int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (v < 0) return ctx.Fail(j, tname);
      if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<I>::max())) return ctx.Fail(j, tname);
    } else {
      if (v < static_cast<int64_t>(std::numeric_limits<I>::min()) || v > static_cast<int64_t>(std::numeric_limits<I>::max()))
        return ctx.Fail(j, tname);
    }
    out = static_cast<I>(v);
    return true;
  }
  return ctx.Fail(j, tname);
}

// --- container decoders (declared first so they can nest) ----------------------------
template <class T>
bool DecodeValue(const Json& j, std::vector<T>& out, Ctx& ctx);
template <class T>
bool DecodeValue(const Json& j, std::optional<T>& out, Ctx& ctx);
template <class T>
bool DecodeValue(const Json& j, std::map<std::string, T>& out, Ctx& ctx);
template <class T, std::size_t N>
bool DecodeValue(const Json& j, std::array<T, N>& out, Ctx& ctx);

template <class T>
bool DecodeValue(const Json& j, std::vector<T>& out, Ctx& ctx) {
  if (j.is_null()) {
    out.clear();
    return true;
  }
  if (!j.is_array()) return ctx.Fail(j, "slice");
  std::vector<T> tmp;
  tmp.reserve(j.size());
  for (const auto& e : j) {
    T item{};
    if (!DecodeValue(e, item, ctx)) return false;
    tmp.push_back(std::move(item));
  }
  out = std::move(tmp);
  return true;
}

template <class T>
bool DecodeValue(const Json& j, std::optional<T>& out, Ctx& ctx) {
  if (j.is_null()) {
    out.reset();
    return true;
  }
  T v{};
  if (!DecodeValue(j, v, ctx)) return false;
  out = std::move(v);
  return true;
}

template <class T>
bool DecodeValue(const Json& j, std::map<std::string, T>& out, Ctx& ctx) {
  if (j.is_null()) return true;
  if (!j.is_object()) return ctx.Fail(j, "map");
  for (auto it = j.begin(); it != j.end(); ++it) {
    T v{};
    if (!DecodeValue(it.value(), v, ctx)) return false;
    out[it.key()] = std::move(v);
  }
  return true;
}

// Fixed-length lists: extra elements are ignored, missing ones are zero.
template <class T, std::size_t N>
bool DecodeValue(const Json& j, std::array<T, N>& out, Ctx& ctx) {
  if (j.is_null()) return true;
  if (!j.is_array()) return ctx.Fail(j, "array");
  std::array<T, N> tmp{};
  for (std::size_t i = 0; i < N && i < j.size(); ++i)
    if (!DecodeValue(j[i], tmp[i], ctx)) return false;
  out = tmp;
  return true;
}


// One JSON value (text after it is an error); false for text that is not JSON. Out of line,
// so that the parser is compiled once and not in every unit that decodes text.
bool ParseValue(std::string_view text, Json& out);

// Parses the text (one JSON value; text after it is an error) and decodes it.
template <class T>
Status DecodeText(std::string_view text, T& out) {
  Json j;
  if (!ParseValue(text, j)) return Error("invalid character in JSON text");
  return Decode(j, out);
}

// Parses a JSON text; the error text for malformed input.
Result<Json> Parse(std::string_view text);

}  // namespace vdr::jsonx
