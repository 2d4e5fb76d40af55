// JSON decoding and encoding the way the service's peers expect it.
//
// Decoding matches object keys without regard to case (an exact match wins), ignores
// unknown keys, leaves a field untouched when its key is missing or null, and fails on a
// value of the wrong JSON type ("json: cannot unmarshal string into Go struct field
// AppConfig.Port of type int"). Encoding keeps the record's field order.
//
// A record opts in with one line next to its definition, in its own namespace:
//   VDR_JSON(CanInfo, ID, CanAddress, CanIndex)                   keys = member names
//   VDR_JSON_NAMED(OpenOperatingDTO, (OperationType, "operationType"), (ShopID, "shopId"))
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qellib/common/result/result.h"

namespace vdr::jsonx {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// The member of `obj` whose key equals `key` without regard to ASCII case; nullptr when
// there is none or `obj` is not an object.
const Json* Find(const Json& obj, std::string_view key);

bool EqualFold(std::string_view a, std::string_view b);

// Decoding state: where in the record tree we are, and the first failure.
class Ctx {
 public:
  bool Fail(const Json& value, std::string_view target_type);
  void Enter(std::string_view record, std::string_view field) {
    path_.push_back({std::string(record), std::string(field)});
  }
  void Leave() { path_.pop_back(); }
  const std::string& ErrorText() const { return error_; }

 private:
  struct Step {
    std::string record, field;
  };
  std::vector<Step> path_;
  std::string error_;
};

// The JSON type word Go's decoder uses in its error texts.
std::string JsonKind(const Json& value);

// --- primitive decoders -------------------------------------------------------------
bool DecodeValue(const Json& j, std::string& out, Ctx& ctx);
bool DecodeValue(const Json& j, bool& out, Ctx& ctx);
bool DecodeValue(const Json& j, double& out, Ctx& ctx);
bool DecodeValue(const Json& j, float& out, Ctx& ctx);
bool DecodeValue(const Json& j, Json& out, Ctx& ctx);
bool DecodeValue(const Json& j, OJson& out, Ctx& ctx);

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

// Decodes `j` into `out`.
template <class T>
Status Decode(const Json& j, T& out) {
  Ctx ctx;
  if (!DecodeValue(j, out, ctx)) return Error(ctx.ErrorText());
  return {};
}

// Parses the text (one JSON value; text after it is an error) and decodes it.
template <class T>
Status DecodeText(std::string_view text, T& out) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return Error("invalid character in JSON text");
  return Decode(j, out);
}

// Parses a JSON text; the error text for malformed input.
Result<Json> Parse(std::string_view text);

// Encoding: records use to_json (made by the macros), so nlohmann does the containers.
template <class T>
OJson Encode(const T& v) {
  return OJson(v);
}

// Compact text of a JSON value.
std::string Dump(const OJson& j);
std::string Dump(const Json& j);

}  // namespace vdr::jsonx

// --- record macros ---------------------------------------------------------------------
#define VDR_JSONX_DEC_(field)                                                \
  if (const auto* vdr_p_ = ::vdr::jsonx::Find(j, #field)) {                  \
    ctx.Enter(vdr_rec_, #field);                                             \
    if (!DecodeValue(*vdr_p_, v.field, ctx)) return false;                   \
    ctx.Leave();                                                             \
  }
#define VDR_JSONX_ENC_(field) j[#field] = v.field;

#define VDR_JSONX_DECN_I_(field, key)                                        \
  if (const auto* vdr_p_ = ::vdr::jsonx::Find(j, key)) {                     \
    ctx.Enter(vdr_rec_, #field);                                             \
    if (!DecodeValue(*vdr_p_, v.field, ctx)) return false;                   \
    ctx.Leave();                                                             \
  }
#define VDR_JSONX_ENCN_I_(field, key) j[key] = v.field;
#define VDR_JSONX_DECN_(pair) VDR_JSONX_DECN_I_ pair
#define VDR_JSONX_ENCN_(pair) VDR_JSONX_ENCN_I_ pair

// The record's functions are templates over the JSON type so that a unit which includes the
// record's header without encoding or decoding it does not instantiate them.
#define VDR_JSONX_FUNCS_(Type, DEC, ENC, ...)                                                      \
  template <class VdrJson_>                                                                        \
    requires std::is_same_v<VdrJson_, ::vdr::jsonx::Json>                                          \
  bool DecodeValue(const VdrJson_& j, Type& v, ::vdr::jsonx::Ctx& ctx) {                           \
    using ::vdr::jsonx::DecodeValue;                                                               \
    if (j.is_null()) return true;                                                                  \
    if (!j.is_object()) return ctx.Fail(j, #Type);                                                 \
    [[maybe_unused]] const char* vdr_rec_ = #Type;                                                 \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(DEC, __VA_ARGS__))                                     \
    return true;                                                                                   \
  }                                                                                                \
  template <class VdrJson_>                                                                        \
    requires(std::is_same_v<VdrJson_, ::nlohmann::ordered_json> ||                                 \
             std::is_same_v<VdrJson_, ::nlohmann::json>)                                           \
  void to_json(VdrJson_& j, const Type& v) {                                                       \
    j = VdrJson_::object();                                                                        \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(ENC, __VA_ARGS__))                                     \
  }

#define VDR_JSON(Type, ...) VDR_JSONX_FUNCS_(Type, VDR_JSONX_DEC_, VDR_JSONX_ENC_, __VA_ARGS__)
#define VDR_JSON_NAMED(Type, ...) VDR_JSONX_FUNCS_(Type, VDR_JSONX_DECN_, VDR_JSONX_ENCN_, __VA_ARGS__)
