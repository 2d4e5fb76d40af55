// libcurl's process-wide set-up, shared by every HTTP client of the process.
#pragma once

namespace vdr::curlglobal {

// curl_global_init, once; any thread may call it before its first transfer.
void Init();

// Has every connection of the easy handle `handle` (a CURL*) hold its place in the process's
// descriptor budget while it is open, kept between calls too; past the budget a call fails
// as one that cannot connect. Set on each handle after curl_easy_reset.
void CountSockets(void* handle);

}  // namespace vdr::curlglobal
