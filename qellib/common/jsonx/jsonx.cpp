/*
 * Supplies key lookup, mismatch texts and scalar decoding for record decoders, plus the parse and
 * dump wrappers. A record decoder looks up a key, enters the field on the shared Ctx and calls a
 * value decoder. A mismatch is recorded there and its false result passes straight up, so the path
 * still names the failing field.
 */
#include "qellib/common/jsonx/jsonx.h"

#include <cmath>
#include <limits>

namespace vdr::jsonx {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    unsigned char x = static_cast<unsigned char>(a[k]);
    unsigned char y = static_cast<unsigned char>(b[k]);
    if (x == y) continue;
    // Only ASCII capitals are shifted, so bytes of multibyte characters must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

const Json* Find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &exact.value();
  // Json iterates in sorted key order, so among several case variants the lowest wins: for "id",
  // "ID" is taken before "Id". The returned pointer refers into `obj`.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (EqualFold(it.key(), key)) return &it.value();
  return nullptr;
}

std::string JsonKind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::null: return "null";
    case Json::value_t::number_float: return "number " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "number";
    default: return "value";
  }
}

bool Ctx::Fail(const Json& value, std::string_view target_type) {
  // The first failure is kept; later ones still return false.
  if (!error_.empty()) return false;
  error_ = "json: cannot unmarshal " + JsonKind(value) + " into Go ";
  if (path_.empty()) {
    error_ += "value of type " + std::string(target_type);
  } else {
    std::string fields;
    for (std::size_t k = 0; k < path_.size(); ++k) {
      if (k) fields += ".";
      fields += path_[k].field;
    }
    // The record is the innermost one but the fields run from the outermost: path (A, x), (B, y)
    // gives "B.x.y".
    error_ += "struct field " + path_.back().record + "." + fields + " of type " + std::string(target_type);
  }
  return false;
}

bool DecodeValue(const Json& j, std::string& out, Ctx& ctx) {
  // Null counts as success and keeps the caller's value, as in the other scalar decoders below.
  if (j.is_null()) return true;
  if (!j.is_string()) return ctx.Fail(j, "string");
  out = j.get<std::string>();
  return true;
}

bool DecodeValue(const Json& j, bool& out, Ctx& ctx) {
  if (j.is_null()) return true;
  if (!j.is_boolean()) return ctx.Fail(j, "bool");
  out = j.get<bool>();
  return true;
}

bool DecodeValue(const Json& j, double& out, Ctx& ctx) {
  if (j.is_null()) return true;
  if (!j.is_number()) return ctx.Fail(j, "float64");
  out = j.get<double>();
  return true;
}

bool DecodeValue(const Json& j, float& out, Ctx& ctx) {
  if (j.is_null()) return true;
  if (!j.is_number()) return ctx.Fail(j, "float32");
  const double v = j.get<double>();
  // The range is checked before narrowing: 1e39 exceeds the float maximum of about 3.4e38 and
  // fails.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return ctx.Fail(j, "float32");
  out = static_cast<float>(v);
  return true;
}

bool DecodeValue(const Json& j, Json& out, Ctx&) {
  out = j;
  return true;
}

bool DecodeValue(const Json& j, OJson& out, Ctx&) {
  // The two JSON types store objects differently, so the value is converted through text; keys
  // come out in the sorted order of `j`.
  out = OJson::parse(j.dump());
  return true;
}

bool ParseValue(std::string_view text, Json& out) {
  // With exceptions off, malformed text yields a discarded value, which also overwrites `out`.
  out = Json::parse(text.begin(), text.end(), nullptr, false);
  return !out.is_discarded();
}

Result<Json> Parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// Compact output; invalid UTF-8 becomes the replacement character, where the default handler would
// throw.
std::string Dump(const OJson& j) { return j.dump(-1, ' ', false, OJson::error_handler_t::replace); }
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace vdr::jsonx
