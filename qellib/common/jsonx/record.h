// What a record header needs to give its record a JSON form, without the JSON library.
//
// A record opts in with one line next to its definition, in its own namespace:
//   VDR_JSON(CanInfo, ID, CanAddress, CanIndex)                   keys = member names
//   VDR_JSON_NAMED(OpenOperatingDTO, (OperationType, "operationType"), (ShopID, "shopId"))
// The macros define templates, so the JSON library is needed only where a record is
// encoded or decoded: that code includes jsonx.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "qellib/common/jsonx/paste.h"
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

// --- primitive decoders (the integer, container and optional ones are in jsonx.h) ------
bool DecodeValue(const Json& j, std::string& out, Ctx& ctx);
bool DecodeValue(const Json& j, bool& out, Ctx& ctx);
bool DecodeValue(const Json& j, double& out, Ctx& ctx);
bool DecodeValue(const Json& j, float& out, Ctx& ctx);
bool DecodeValue(const Json& j, Json& out, Ctx& ctx);
bool DecodeValue(const Json& j, OJson& out, Ctx& ctx);

// Decodes `j` into `out`. The decoders are found through `Ctx` where the call is made, so
// the code that decodes includes jsonx.h.
template <class T>
Status Decode(const Json& j, T& out) {
  Ctx ctx;
  if (!DecodeValue(j, out, ctx)) return Error(ctx.ErrorText());
  return {};
}

// Encoding: records use to_json (made by the macros), so nlohmann does the containers.
// Like Decode, it compiles only where jsonx.h is included (the JSON type is a template
// parameter so that this header does not need it complete).
template <class T, class J = OJson>
J Encode(const T& v) {
  return J(v);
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
// record's header without encoding or decoding it neither instantiates them nor needs the
// JSON library.
#define VDR_JSONX_FUNCS_(Type, DEC, ENC, ...)                                                      \
  template <class VdrJson_>                                                                        \
    requires std::is_same_v<VdrJson_, ::vdr::jsonx::Json>                                          \
  bool DecodeValue(const VdrJson_& j, Type& v, ::vdr::jsonx::Ctx& ctx) {                           \
    using ::vdr::jsonx::DecodeValue;                                                               \
    if (j.is_null()) return true;                                                                  \
    if (!j.is_object()) return ctx.Fail(j, #Type);                                                 \
    [[maybe_unused]] const char* vdr_rec_ = #Type;                                                 \
    VDR_JSONX_EXPAND_(VDR_JSONX_PASTE_(DEC, __VA_ARGS__))                                          \
    return true;                                                                                   \
  }                                                                                                \
  template <class VdrJson_>                                                                        \
    requires(std::is_same_v<VdrJson_, ::nlohmann::ordered_json> ||                                 \
             std::is_same_v<VdrJson_, ::nlohmann::json>)                                           \
  void to_json(VdrJson_& j, const Type& v) {                                                       \
    j = VdrJson_::object();                                                                        \
    VDR_JSONX_EXPAND_(VDR_JSONX_PASTE_(ENC, __VA_ARGS__))                                          \
  }

#define VDR_JSON(Type, ...) VDR_JSONX_FUNCS_(Type, VDR_JSONX_DEC_, VDR_JSONX_ENC_, __VA_ARGS__)
#define VDR_JSON_NAMED(Type, ...) VDR_JSONX_FUNCS_(Type, VDR_JSONX_DECN_, VDR_JSONX_ENCN_, __VA_ARGS__)
