/*
 * Downloads a parameter set and installs it through the caller's callback. Download drives
 * FetchOnce, which makes one request, passes the data to the apply step and turns a failure into
 * text. What follows a failure depends on the phase: start-up cannot go on without the parameters,
 * while a refresh can keep running on the set already in use.
 */
#include "vodaderav/service/parameters.h"

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/qellog/qellog.h"
#include "vodaderav/service/endpoints.h"
#include "vodaderav/service/refresh_failure.h"

namespace vdr::service {

namespace {
// Repeats after the first attempt, so a start-up makes at most 1 + 10 = 11 requests.
constexpr int kStartupRepeats = 10;
}

std::string ParametersService::ShopParametersURL(const std::string& shopID) {
  return GetEndpoints().Server + "/api/k7/shop/parameter/get?shopid=" + http::Escape(shopID);
}

std::string ParametersService::SystemParametersURL() { return GetEndpoints().Server + "/api/k7/system/parameter/get"; }

// An error does not mean the set is unchanged: when the data decodes but the code is bad, the new
// values are already installed. After a transport or decode failure nothing has been replaced.
Status ParametersService::FetchOnce(const std::string& url, const Apply& apply) const {
  http::Envelope<jsonx::Json> env;
  auto st = Remote(url).GetEntity(env);
  if (!st.ok()) return Error(AccessErrorText(url, st.ErrorText()));
  // The data is applied before the code is judged: a failure reply's keys count too.
  auto applied = apply(env.data);
  if (!applied.ok()) return Error(AccessErrorText(url, applied.ErrorText()));
  if (env.code != http::kCodeOK) return Error(AccessFailText(url, env.msg));
  return {};
}

void ParametersService::Download(const std::string& url, const char* word, const Apply& apply, bool isFirst) const {
  auto st = FetchOnce(url, apply);
  if (st.ok()) return;
  if (!isFirst) {
    // Also reaches the enclosing FirstRefreshFailure scope on this thread, if there is one; since
    // this method returns nothing, that is how a caller learns of the failure.
    FirstRefreshFailure::LogError(st.ErrorText());
    return;
  }
  qellog::Infof("更新基础数据 %s 出现异常%s 尝试修复访问机制", word, st.ErrorText());
  // The repeats follow each other without a pause, and st ends up holding the last failure, which
  // is the one reported below.
  for (int k = 0; k < kStartupRepeats; ++k) {
    st = FetchOnce(url, apply);
    if (st.ok()) return;
  }
  qellog::Fatalf("更新基础数据 %s 出现异常：%s", word, st.ErrorText());
}

}  // namespace vdr::service
