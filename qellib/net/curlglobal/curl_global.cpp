#include "qellib/net/curlglobal/curl_global.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <mutex>

namespace vdr::curlglobal {
namespace {

// OpenSSL's exit handler frees the state of every thread, while a pool thread that ends at
// the same time frees its own: that thread's state is freed twice. Asked before any other
// OpenSSL call (this runs before main), OpenSSL registers no exit handler; the end of the
// process reclaims its memory.
[[maybe_unused]] const bool kNoOpenSslExitHandler = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace vdr::curlglobal
