/*
 * Builds the ordered texts that parameter signatures are made from, and computes the MD5 digest as
 * hex. Both builders drop empty values, sort by lower-case form and join with "&", but a record
 * sorts whole pairs while a map sorts bare keys. The digest depends on each byte, so a change to
 * order, separators or skipping changes the signature.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "qellib/common/utils/sign.h"
#include "qellib/common/utils/utils.h"

namespace vdr::utils {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

void SortByLower(std::vector<std::string>& items) {
  // Stability settles names that differ only in case: they keep their incoming order, which for a
  // std::map puts "ID" before "id".
  std::stable_sort(items.begin(), items.end(),
                   [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
}

std::string Join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) out += sep;
    out += items[k];
  }
  return out;
}

// With key "K", the parameters b=2, A=1 and Sign=x give "A=1&b=2K". value_text leaves a parameter
// out by returning an empty text; if none remains, the result is the key alone.
template <class Map, class ValueText>
std::string Order(const Map& params, std::string_view key, ValueText value_text) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : params)
    if (!jsonx::EqualFold(k, "sign")) keys.push_back(k);
  SortByLower(keys);
  std::vector<std::string> pairs;
  for (const auto& k : keys) {
    std::string v = value_text(params.at(k));
    if (!v.empty()) pairs.push_back(k + "=" + v);
  }
  return Join(pairs, "&") + std::string(key);
}

}  // namespace

std::string MD5Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr) != 1) return "";
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int k = 0; k < n; ++k) {
    out += kHex[digest[k] >> 4];
    out += kHex[digest[k] & 0x0F];
  }
  return out;
}

std::string Struct2map(const jsonx::OJson& record, std::string_view key) {
  if (!record.is_object()) return "";
  std::vector<std::string> members;
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (!it.value().is_string()) continue;
    const auto& v = it.value().get_ref<const std::string&>();
    if (!v.empty()) members.push_back(it.key() + "=" + v);
  }
  if (members.empty()) return "";
  // The "=" takes part in this comparison: "a1=x" sorts before "a=x" because "1" is below "=",
  // whereas Order puts the key "a" before "a1".
  SortByLower(members);
  return Join(members, "&") + "&key=" + std::string(key);
}

std::string OrderParam(const std::map<std::string, std::string>& params, std::string_view key) {
  return Order(params, key, [](const std::string& v) { return v; });
}

std::string OrderParam(const std::map<std::string, jsonx::Json>& params, std::string_view key) {
  // Texts as they are, integers in decimal; other kinds of value take no part.
  return Order(params, key, [](const jsonx::Json& v) -> std::string {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer()) return v.dump();
    return "";
  });
}

}  // namespace vdr::utils
