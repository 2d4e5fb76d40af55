#include "qellib/platform/library.h"

#include <dlfcn.h>

#include <mutex>

#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::platform {
namespace {
// The loader's last error is per thread; one lock keeps a call and its text together.
std::mutex& LoaderMu() {
  static NoDestroy<std::mutex> mu;
  return *mu;
}
}  // namespace

Result<void*> LoadLibrary(const std::string& path) {
  std::lock_guard lk(LoaderMu());
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = ::dlerror();
    return Error(why ? why : "unknown error");
  }
  return h;
}

void* FindSymbol(void* library, const char* name) {
  std::lock_guard lk(LoaderMu());
  ::dlerror();
  return ::dlsym(library, name);
}

}  // namespace vdr::platform
