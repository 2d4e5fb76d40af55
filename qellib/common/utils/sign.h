// The MD5 signatures of the cloud's and the peers' signed parameters.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/utils/utils.h"

namespace vdr::utils {

// The signing texts: of a record's JSON form (its non-empty text members, "k=v" sorted by
// lower-case form, "&"-joined, then "&key=" + key; "" when no member takes part) and of a
// map (keys other than "sign" in any case, sorted by lower-case form, non-empty values,
// "&"-joined, then the key directly).
std::string Struct2map(const jsonx::OJson& record, std::string_view key);
std::string OrderParam(const std::map<std::string, std::string>& params, std::string_view key);
std::string OrderParam(const std::map<std::string, jsonx::Json>& params, std::string_view key);

// The MD5 signature of parameters and a business key:
//   a record (anything jsonx encodes, or its JSON object) → Struct2map;
//   a map of texts to texts or to JSON values              → OrderParam;
//   a text                                                  → text followed by key;
//   anything else, pointers included                         → "" (no signature).
template <class T>
std::string Getsign(const T& params, std::string_view key) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_pointer_v<U> && !std::is_same_v<U, const char*> && !std::is_same_v<U, char*>) {
    return "";
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view> ||
                       std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    return MD5Hex(std::string(std::string_view(params)) + std::string(key));
  } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_extent_t<U>, const char>) {
    return Getsign(std::string_view(params), key);
  } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_extent_t<U>, char>) {
    return Getsign(std::string_view(params), key);
  } else if constexpr (std::is_same_v<U, std::map<std::string, std::string>> ||
                       std::is_same_v<U, std::map<std::string, jsonx::Json>>) {
    return MD5Hex(OrderParam(params, key));
  } else if constexpr (std::is_same_v<U, jsonx::OJson>) {
    return MD5Hex(Struct2map(params, key));
  } else if constexpr (std::is_same_v<U, jsonx::Json>) {
    return MD5Hex(Struct2map(jsonx::OJson::parse(params.dump()), key));
  } else if constexpr (requires { typename U::key_type; typename U::mapped_type; }) {
    return MD5Hex("");  // a map of another value type: the empty signing text
  } else if constexpr (std::is_class_v<U> && std::is_constructible_v<jsonx::OJson, const U&>) {
    jsonx::OJson j;
    try {
      j = jsonx::Encode(params);
    } catch (const std::exception& e) {
      // On standard output, not in the log: this header sits below the logger.
      std::printf("%s\n", e.what());
      j = jsonx::OJson::object();
    }
    if (!j.is_object()) return "";  // lists and other non-records are not signed
    return MD5Hex(Struct2map(j, key));
  } else {
    return "";
  }
}

}  // namespace vdr::utils
