// Single DES lives in OpenSSL 3's legacy provider for the EVP interface; the low-level
// DES calls are part of libcrypto itself and need no provider module or configuration
// file, so they are used here (their deprecation is acknowledged for this file only).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "qellib/common/des/des.h"

#include <openssl/des.h>

#include <atomic>
#include <cstring>

#include "qellib/common/qellog/qellog.h"
#include "qellib/common/settings/settings.h"
#include "qellib/common/utils/utils.h"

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

// The key is a setting of the installation, the same at every call: a key that is too
// short is reported once per size (sizes 0 to 7), not at each of its many uses.
bool FirstFailureFor(std::size_t key_size) {
  static std::atomic<unsigned> reported{0};
  const unsigned bit = 1u << (key_size < kBlock ? key_size : 0);
  return (reported.fetch_or(bit) & bit) == 0;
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
    if (FirstFailureFor(key.size()))
      qellog::StdLog("EntryptDesECB newCipher error[crypto/des: invalid key size " + std::to_string(key.size()) + "]");
    return "";
  }
  return utils::Base64Encode(Crypt(PKCS5Padding(plain, kBlock), ks, DES_ENCRYPT));
}

// The deciphering failures are reported on standard output, not in the log.
std::string DecryptDESECB(std::string_view cipher_text, std::string_view key) {
  auto decoded = utils::Base64Decode(cipher_text);
  if (!decoded.ok()) {
    qellog::StdOut("DecryptDES Decode base64 error");
    return "";
  }
  std::string data = std::move(decoded).value();
  DES_key_schedule ks;
  if (!MakeSchedule(key.substr(0, kBlock), ks)) {
    qellog::StdOut("DecryptDES NewCipher error");
    return "";
  }
  if (data.size() % kBlock != 0) {
    qellog::StdOut("DecryptDES crypto/cipher: input not full blocks");
    return "";
  }
  return PKCS5UnPadding(Crypt(data, ks, DES_DECRYPT));
}

}  // namespace vdr::des
