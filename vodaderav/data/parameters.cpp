/*
 * Holds the shop and system parameters as two typed key-value sets, each in a slot that is swapped
 * whole. At start both sets hold zero values, and the Init functions load them through the
 * service, which gets a reader and a replacer for the slot. Readers take a shared pointer and look
 * values up by key. Decoding lays JSON over an existing set, and encoding blanks the secret texts.
 */
#include "vodaderav/data/parameters.h"

#include <cctype>

#include "pkg/common/common.h"
#include "qellib/common/concurrent/shared_slot.h"
#include "qellib/common/jsonx/jsonx.h"
#include "vodaderav/data/load_frame.h"
#include "vodaderav/data/worker.h"
#include "vodaderav/service/auxiliary.h"
#include "vodaderav/service/parameters.h"

namespace vdr::data {
namespace {

// Fixes the variant's type for a key. Set and Read later compare against that type, so each kind
// must give exactly the type its reader asks for.
ParamSet::Value ZeroOf(ParamKind k) {
  switch (k) {
    case ParamKind::Flag: return false;
    case ParamKind::Int: return 0;
    case ParamKind::Text: return std::string();
    case ParamKind::Float: return 0.0f;
  }
  return false;
}

// The record's field name of a key: first letter upper case, with a few exceptions.
std::string FieldName(const std::string& record, std::string_view key) {
  if (record == "ShopParameter") {
    if (key == "qelShortURL") return "QELShortURL";
    if (key == "smsMonthFee") return "SMSMonthFee";
    if (key == "smsMonthFeeLimitMoney") return "SMSMonthFeeLimitMoney";
    if (key == "httpHost") return "HTTPHost";
    if (key == "httpPort") return "HTTPPort";
  } else if (key == "tenantID") {
    return "TenantId";
  }
  // For example "crmCode" becomes "CrmCode". The name is used only to tell the decoder which field
  // it is in.
  std::string f(key);
  if (!f.empty()) f[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(f[0])));
  return f;
}

// Filled from the start and only ever replaced by another set, so both slots can be dereferenced
// without a null check.
concurrent::SharedSlot<const ParamSet> g_shop{
    std::make_shared<const ParamSet>("ShopParameter", &ShopParameterKeys())};
concurrent::SharedSlot<const ParamSet> g_system{
    std::make_shared<const ParamSet>("SystemParameter", &SystemParameterKeys())};

template <class T>
T Read(const ParamSet& s, int i) {
  // An unknown key, or one of another kind, reads as zero, false or empty text; the caller can't
  // tell that from a stored zero.
  if (i < 0) return T{};
  const auto* p = std::get_if<T>(&s.Values()[static_cast<size_t>(i)]);
  return p ? *p : T{};
}

}  // namespace

// The key list is not owned and must outlive the set and its copies. values_ runs parallel to it:
// entry i holds the value of key i.
ParamSet::ParamSet(std::string record, const std::vector<ParamKey>* keys) : record_(std::move(record)), keys_(keys) {
  values_.reserve(keys_->size());
  for (const auto& k : *keys_) values_.push_back(ZeroOf(k.kind));
}

int ParamSet::Find(std::string_view key) const {
  // An exact match anywhere in the list wins over one that differs only in case, hence two passes.
  for (size_t i = 0; i < keys_->size(); ++i)
    if ((*keys_)[i].key == key) return static_cast<int>(i);
  for (size_t i = 0; i < keys_->size(); ++i)
    if (jsonx::EqualFold((*keys_)[i].key, key)) return static_cast<int>(i);
  return -1;
}

bool ParamSet::Flag(std::string_view key) const { return Read<bool>(*this, Find(key)); }
int ParamSet::Int(std::string_view key) const { return Read<int>(*this, Find(key)); }
std::string ParamSet::Text(std::string_view key) const { return Read<std::string>(*this, Find(key)); }
float ParamSet::Float(std::string_view key) const { return Read<float>(*this, Find(key)); }

bool ParamSet::Set(std::string_view key, Value v) {
  const int i = Find(key);
  // A value of another type is refused, such as a text for an Int key, so the type chosen by
  // ZeroOf never changes.
  if (i < 0 || v.index() != values_[static_cast<size_t>(i)].index()) return false;
  values_[static_cast<size_t>(i)] = std::move(v);
  return true;
}

bool ParamSet::IsSecret(std::string_view key) {
  std::string lower(key);
  // Lower case first, so a word inside a longer key is found too: "isEmptyPasswordByHandWork"
  // contains "password" and gives true. Encode therefore also looks at the kind.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "shouqianbacode") return true;  // the payment terminal's activation code
  for (std::string_view word : {"password", "key", "secret", "token"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

bool DecodeValue(const jsonx::Json& j, ParamSet& v, jsonx::Ctx& ctx) {
  using jsonx::DecodeValue;
  // JSON null counts as nothing sent and leaves the set as it was.
  if (j.is_null()) return true;
  if (!j.is_object()) return ctx.Fail(j, v.Record());
  // Work on a copy, so a bad field halfway through leaves `v` untouched instead of partly updated.
  ParamSet work = v;
  for (size_t i = 0; i < v.Keys().size(); ++i) {
    const auto& k = v.Keys()[i];
    const auto* p = jsonx::Find(j, k.key);
    // A key missing from the JSON keeps its present value.
    if (!p) continue;
    ctx.Enter(v.Record(), FieldName(v.Record(), k.key));
    bool ok = true;
    switch (k.kind) {
      case ParamKind::Flag: { bool b = work.Flag(k.key); ok = DecodeValue(*p, b, ctx); if (ok) work.Set(k.key, b); break; }
      case ParamKind::Int: { int n = work.Int(k.key); ok = DecodeValue(*p, n, ctx); if (ok) work.Set(k.key, n); break; }
      case ParamKind::Text: { std::string s = work.Text(k.key); ok = DecodeValue(*p, s, ctx); if (ok) work.Set(k.key, s); break; }
      case ParamKind::Float: { float f = work.Float(k.key); ok = DecodeValue(*p, f, ctx); if (ok) work.Set(k.key, f); break; }
    }
    if (!ok) return false;
    ctx.Leave();
  }
  v = std::move(work);
  return true;
}

namespace {
template <class J>
void Encode(J& j, const ParamSet& v) {
  j = J::object();
  for (size_t i = 0; i < v.Keys().size(); ++i) {
    const auto& k = v.Keys()[i];
    const auto& val = v.Values()[i];
    // Secrets are texts; a switch about them (isEmptyPasswordByHandWork) is no secret.
    if (k.kind == ParamKind::Text && ParamSet::IsSecret(k.key)) {
      // The key stays, with an empty text. Decoding this output over a live set would therefore
      // blank its secrets, as a key that is present replaces the value.
      j[k.key] = "";
      continue;
    }
    std::visit([&](const auto& x) { j[k.key] = x; }, val);
  }
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const ParamSet& v) { Encode(j, v); }
void to_json(nlohmann::json& j, const ParamSet& v) { Encode(j, v); }

std::shared_ptr<const ParamSet> ShopParameter() { return g_shop.load(); }
std::shared_ptr<const ParamSet> SystemParameter() { return g_system.load(); }
void ReplaceShopParameter(ParamSet s) { g_shop.store(std::make_shared<const ParamSet>(std::move(s))); }
void ReplaceSystemParameter(ParamSet s) { g_system.store(std::make_shared<const ParamSet>(std::move(s))); }

void InitParameters(bool isFirst) {
  service::ParametersService ps{ShopClientNow()};
  ps.GetPrrameters<ParamSet>([] { return *SystemParameter(); }, [](ParamSet s) { ReplaceSystemParameter(std::move(s)); },
                             isFirst);
  // Must follow the load above, because the tenant code is read from the set now in the slot.
  common::SetCurTenantCode(SystemParameter()->Text("crmCode"));
}

void InitShopParameters(bool isFirst) {
  const auto client = ShopClientNow();
  // Both services below work with the client taken once above.
  service::ParametersService ps{client};
  ps.GetShopPrrameters<ParamSet>(CurShopIDNow(), [] { return *ShopParameter(); },
                                 [](ParamSet s) { ReplaceShopParameter(std::move(s)); }, isFirst);
  service::AuxiliaryService aux{client};
  auto rules = Download<service::WorkerIDRules>("WorkerIDRules", isFirst, [&] { return aux.GetWorkerIDRules(); });
  // Without a downloaded result, the worker ID rules already set stay in force.
  if (rules) SetWorkerIDRules(std::move(*rules));
}

}  // namespace vdr::data
