// The reply envelope of the cloud's services: {code, data, msg}; code 200 is success.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "qellib/common/jsonx/record.h"

namespace vdr::http {

inline constexpr int64_t kCodeOK = 200;

template <class T>
struct Envelope {
  int64_t code = 0;  // a missing key reads as 0, a failure
  T data{};
  std::string msg;
};

// A template over the JSON type, like the record macros, so that the header needs no JSON
// library.
template <class J, class T>
  requires std::is_same_v<J, jsonx::Json>
bool DecodeValue(const J& j, Envelope<T>& v, jsonx::Ctx& ctx) {
  using jsonx::DecodeValue;
  if (j.is_null()) return true;
  if (!j.is_object()) return ctx.Fail(j, "Envelope");
  auto field = [&](const char* key, auto& member) {
    const auto* p = jsonx::Find(j, key);
    if (p == nullptr) return true;
    ctx.Enter("Envelope", key);
    if (!DecodeValue(*p, member, ctx)) return false;
    ctx.Leave();
    return true;
  };
  return field("code", v.code) && field("data", v.data) && field("msg", v.msg);
}

}  // namespace vdr::http
