#include "qellib/net/curlglobal/curl_global.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <mutex>

#include "qellib/net/fdbudget/fdbudget.h"
#include "qellib/platform/socket.h"

namespace vdr::curlglobal {
namespace {

// OpenSSL's exit handler frees the state of every thread, while a pool thread that ends at
// the same time frees its own: that thread's state is freed twice. Asked before any other
// OpenSSL call (this runs before main), OpenSSL registers no exit handler; the end of the
// process reclaims its memory.
[[maybe_unused]] const bool kNoOpenSslExitHandler = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

curl_socket_t OpenCounted(void*, curlsocktype, curl_sockaddr* addr) {
  if (!fdbudget::Admit(fdbudget::Use::kCloud, -1, "云端连接")) return CURL_SOCKET_BAD;
  const int fd = platform::OpenSocket(addr->family, addr->socktype, addr->protocol);
  if (fd >= 0) return fd;
  fdbudget::Give(fdbudget::Use::kCloud);
  return CURL_SOCKET_BAD;
}

int CloseCounted(void*, curl_socket_t fd) {
  platform::CloseFd(fd);
  fdbudget::Give(fdbudget::Use::kCloud);
  return 0;
}

}  // namespace

void CountSockets(void* handle) {
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, OpenCounted);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, CloseCounted);
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace vdr::curlglobal
