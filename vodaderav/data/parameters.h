// The shop and system parameter sets: flat records of typed switches that the workflows
// read at the moment of a decision. Each set is a table of its keys (parameters_table.cpp)
// with one typed value per key; keys are read without regard to case and written exactly
// as given. A download decodes over a copy of the current set, which then replaces it
// whole, so a reader sees the old or the new set, never a mixture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qellib/common/jsonx/record.h"

namespace vdr::data {

enum class ParamKind { Flag, Int, Text, Float };
struct ParamKey {
  const char* key;
  ParamKind kind;
};

const std::vector<ParamKey>& ShopParameterKeys();
const std::vector<ParamKey>& SystemParameterKeys();

class ParamSet {
 public:
  using Value = std::variant<bool, int, std::string, float>;

  // A set of zero values for the named record's table ("ShopParameter", "SystemParameter").
  ParamSet(std::string record, const std::vector<ParamKey>* keys);

  // Typed reads; an unknown key (or one of another kind) reads as the zero value.
  bool Flag(std::string_view key) const;
  int Int(std::string_view key) const;
  std::string Text(std::string_view key) const;
  float Float(std::string_view key) const;

  // Typed writes (tests and local overrides); false for an unknown key or kind.
  bool Set(std::string_view key, Value v);

  const std::string& Record() const { return record_; }
  const std::vector<ParamKey>& Keys() const { return *keys_; }
  const std::vector<Value>& Values() const { return values_; }
  // Text keys whose values are never logged or served (passwords, payment keys, ...).
  static bool IsSecret(std::string_view key);

 private:
  int Find(std::string_view key) const;
  std::string record_;
  const std::vector<ParamKey>* keys_;
  std::vector<Value> values_;
};

// Decoding over the current values: keys matched without regard to case, absent keys keep
// their value, a wrongly typed value fails with the Go decoder's text.
bool DecodeValue(const jsonx::Json& j, ParamSet& v, jsonx::Ctx& ctx);
// The served form: every key as given, secrets blanked.
void to_json(nlohmann::ordered_json& j, const ParamSet& v);
void to_json(nlohmann::json& j, const ParamSet& v);

// The process-wide sets (zero values until the first download).
std::shared_ptr<const ParamSet> ShopParameter();
std::shared_ptr<const ParamSet> SystemParameter();
void ReplaceShopParameter(ParamSet s);
void ReplaceSystemParameter(ParamSet s);

// Downloads the system parameters, then sets the tenant code from "crmCode" (also after a
// failed download, from the value held).
void InitParameters(bool isFirst);
// Downloads the shop parameters, then the staff-number rules.
void InitShopParameters(bool isFirst);

}  // namespace vdr::data
