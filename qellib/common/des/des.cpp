// Single DES lives in OpenSSL 3's legacy provider for the EVP interface; the low-level
// DES calls are part of libcrypto itself and need no provider module or configuration
// file, so they are used here (their deprecation is acknowledged for this file only).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "qellib/common/des/des.h"

#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>

#include "qellib/common/qellog/qellog.h"
#include "qellib/common/settings/settings.h"

namespace vdr::des {

namespace {

constexpr std::size_t kBlock = 8;

bool MakeSchedule(std::string_view key, DES_key_schedule& ks) {
  if (key.size() < kBlock) return false;
  DES_cblock k;
  std::memcpy(k, key.data(), kBlock);
  DES_set_key_unchecked(&k, &ks);  // any 8 bytes are a key, parity and weak keys included
  return true;
}

std::string Crypt(std::string_view in, const DES_key_schedule& ks, int mode) {
  std::string out(in.size(), '\0');
  for (std::size_t off = 0; off + kBlock <= in.size(); off += kBlock) {
    DES_cblock src, dst;
    std::memcpy(src, in.data() + off, kBlock);
    DES_ecb_encrypt(&src, &dst, const_cast<DES_key_schedule*>(&ks), mode);
    std::memcpy(out.data() + off, dst, kBlock);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// Strict standard Base64 (padded); false on anything else.
bool Base64Decode(std::string_view text, std::string& out) {
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n') clean += c;
  if (clean.size() % 4 != 0) return false;
  for (std::size_t k = 0; k < clean.size(); ++k) {
    char c = clean[k];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    bool pad = c == '=' && k + 2 >= clean.size() && (k + 1 == clean.size() || clean[k + 1] == '=');
    if (!alpha && !pad) return false;
  }
  if (clean.empty()) {
    out.clear();
    return true;
  }
  out.assign(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return false;
  std::size_t pads = 0;
  if (clean.back() == '=') ++pads;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pads;
  out.resize(static_cast<std::size_t>(n) - pads);
  return true;
}

}  // namespace

std::string DesKey() { return settings::Get().DesKey; }

std::string PKCS5Padding(std::string_view bytes, std::size_t block_size) {
  if (block_size == 0 || block_size > 255) return std::string(bytes);
  std::size_t n = block_size - bytes.size() % block_size;
  std::string out(bytes);
  out.append(n, static_cast<char>(n));
  return out;
}

std::string PKCS5UnPadding(std::string_view bytes) {
  if (bytes.empty()) return "";
  std::size_t n = static_cast<unsigned char>(bytes.back());
  if (n > bytes.size()) return "";
  return std::string(bytes.substr(0, bytes.size() - n));
}

std::string EntryptDesECB(std::string_view plain, std::string_view key) {
  DES_key_schedule ks;
  if (!MakeSchedule(key.substr(0, kBlock), ks)) {
    qellog::StdLog("EntryptDesECB newCipher error[crypto/des: invalid key size " + std::to_string(key.size()) + "]");
    return "";
  }
  return Base64Encode(Crypt(PKCS5Padding(plain, kBlock), ks, DES_ENCRYPT));
}

std::string DecryptDESECB(std::string_view cipher_text, std::string_view key) {
  std::string data;
  if (!Base64Decode(cipher_text, data)) {
    std::printf("DecryptDES Decode base64 error\n");
    return "";
  }
  DES_key_schedule ks;
  if (!MakeSchedule(key.substr(0, kBlock), ks)) {
    std::printf("DecryptDES NewCipher error\n");
    return "";
  }
  if (data.size() % kBlock != 0) {
    std::printf("DecryptDES crypto/cipher: input not full blocks\n");
    return "";
  }
  return PKCS5UnPadding(Crypt(data, ks, DES_DECRYPT));
}

}  // namespace vdr::des
