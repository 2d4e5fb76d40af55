// Authenticators chosen by name: "mockSuccess" accepts every login (empty ones too),
// "mockFailure" refuses every login with "auth: Authentication failure".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qellib/common/result/result.h"

namespace vdr::broker::auth {

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  virtual Status Authenticate(std::string_view user, std::string_view password) = 0;
};

// "session: unknown provider %q" for a name with no provider.
Result<std::shared_ptr<Authenticator>> NewManager(const std::string& name);

}  // namespace vdr::broker::auth
