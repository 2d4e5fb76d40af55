// The shared library's own small JSON-over-HTTP client (used for the face devices).
//
// Unlike the cloud transport it sends a header only when it has a value, judges the
// status (200 to 207 is success) and turns an error reply into a text; 15 s time-out.
// Each call makes its own client: no connection is shared between calls.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "qellib/common/jsonx/record.h"
#include "qellib/common/result/result.h"

namespace vdr::qelhttp {

inline constexpr std::chrono::seconds kRequestTimeout{15};
inline constexpr const char* kBusyText = "服务器太忙了，请稍后再试！";

// The error-reply records ({error, exception, message, path, data} and {code, data, msg})
// are read member by member in ErrorReplyText, members of the wrong type counting as absent.

struct QelRemoteService {
  std::string URL;  // absolute, scheme included
  std::string Token;     // "Authorization" when not empty
  std::string TenantID;  // "Tenantid" when not empty
  std::string ShopCode;  // "Shopcode" when not empty

  // The reply body of a 200..207 status, or the failure: code remote for another status,
  // code timeout when the request ran out of time. `body` is sent when not empty.
  Result<std::string> Get(std::string_view body = {}) const;
  Result<std::string> Post(std::string_view body) const;
};

// The failure text of a non-success reply (status and body).
std::string ErrorReplyText(int status, std::string_view body);
// The standard reason phrase of a status ("" when it has none).
std::string ReasonPhrase(int status);

// Test hook: replaces the 15 s limit (0 restores it).
void SetRequestTimeoutForTest(std::chrono::milliseconds timeout);

}  // namespace vdr::qelhttp
