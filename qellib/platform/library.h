// Loading a shared library by path and finding its functions (the adapter and caller-ID
// libraries, or their simulators in tests).
#pragma once

#include <string>

#include "qellib/common/result/result.h"

namespace vdr::platform {

// The library's handle, or the loader's reason ("unknown error" when it gives none).
// A library is never unloaded.
Result<void*> LoadLibrary(const std::string& path);
// The address of `name` in a loaded library; nullptr when it has none.
void* FindSymbol(void* library, const char* name);

}  // namespace vdr::platform
