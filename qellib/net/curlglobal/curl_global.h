// libcurl's process-wide set-up, shared by every HTTP client of the process.
#pragma once

namespace vdr::curlglobal {

// curl_global_init, once; any thread may call it before its first transfer.
void Init();

}  // namespace vdr::curlglobal
