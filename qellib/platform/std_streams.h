// Writing to the process's standard output and standard error by their descriptors, below
// the C library's buffers: a writer that blocks on a full pipe holds no lock that other
// users of stdout or stderr (the exit's flush) would wait for.
#pragma once

#include <string_view>

namespace vdr::platform {

enum class StdStream { kOut, kErr };

// Writes all of `data`, waiting while the stream takes nothing; 0 or the system's error
// number (EPIPE when nobody reads, EBADF when the stream is closed).
int WriteAll(StdStream stream, std::string_view data);

}  // namespace vdr::platform
