/*
 * Makes random version 4 UUIDs as upper-case text; one mutex guards both replacing the byte source
 * and drawing from it, and OpenSSL serves when no source is set.
 */
#include <openssl/rand.h>

#include <mutex>

#include "qellib/common/utils/utils.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::utils {

namespace {
std::mutex& SourceMu() {
  static NoDestroy<std::mutex> mu;  // never destroyed: pool threads may draw at exit
  return *mu;
}
RandomSource& Source() {
  static NoDestroy<RandomSource> src;
  return *src;
}
}  // namespace

void SetRandomSource(RandomSource source) {
  std::lock_guard lk(SourceMu());
  Source() = std::move(source);
}

Result<std::string> NewUUID() {
  unsigned char b[16];
  bool ok;
  {
    // The source runs under this lock, so it must not call NewUUID or SetRandomSource itself.
    std::lock_guard lk(SourceMu());
    ok = Source() ? Source()(b, sizeof b) : RAND_bytes(b, sizeof b) == 1;
  }
  if (!ok) return Error("生成GUID失败：随机数来源不可用");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (int k = 0; k < 16; ++k) {
    // Gives groups of 8-4-4-4-12 digits; 32 digits and 4 hyphens fill the 36 reserved.
    if (k == 4 || k == 6 || k == 8 || k == 10) out += '-';
    out += kHex[b[k] >> 4];
    out += kHex[b[k] & 0x0F];
  }
  return out;
}

}  // namespace vdr::utils
