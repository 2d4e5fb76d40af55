/*
 * Resolves a name to one of two shared authenticators whose answer is fixed when they are built,
 * so neither the user nor the password is looked at.
 */
#include "qellib/net/broker/auth.h"

#include <map>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::broker::auth {
namespace {
class Mock : public Authenticator {
 public:
  explicit Mock(bool ok) : ok_(ok) {}
  Status Authenticate(std::string_view, std::string_view) override {
    if (ok_) return Status::Ok();
    return Error("auth: Authentication failure");
  }

 private:
  bool ok_;
};
}  // namespace

Result<std::shared_ptr<Authenticator>> NewManager(const std::string& name) {
  using Providers = std::map<std::string, std::shared_ptr<Authenticator>>;
  // Built on the first call; later callers asking for the same name share the same object.
  static NoDestroy<Providers> providers(
      Providers{{"mockSuccess", std::make_shared<Mock>(true)}, {"mockFailure", std::make_shared<Mock>(false)}});
  auto it = providers->find(name);
  if (it == providers->end()) return Error(gofmt::Sprintf("session: unknown provider %q", name));
  return it->second;
}

}  // namespace vdr::broker::auth
