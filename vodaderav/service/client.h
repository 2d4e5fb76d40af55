// What every typed cloud client shares: the shop identity it is made with, the request
// descriptor it builds, and the two standard failure texts.
#pragma once

#include <string>
#include <vector>

#include "pkg/http/envelope.h"
#include "pkg/http/qelhttp.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/result/result.h"

namespace vdr::service {

// "访问 %s 发生错误 %s ": the request could not be made or its reply not decoded.
std::string AccessErrorText(const std::string& url, const std::string& detail);
// "访问 %s 发生失败 %s ": the cloud answered with a code other than 200.
std::string AccessFailText(const std::string& url, const std::string& msg);

// The peer of the cloud a call of url reaches, the share it takes: "reception" (the
// front-desk operations), "bell-registry", "attendance", "parameters", "robot",
// "qr-links", "staff-rules", else "base-data".
std::string PeerOf(const std::string& url);

// A client made with the shop identity: the tenant id as decimal text and the shop code.
struct ShopClient {
  std::string TenantID;
  std::string ShopCode;

  http::QelRemoteService Remote(std::string url, std::string token = {}) const {
    std::string peer = PeerOf(url);
    return http::QelRemoteService{std::move(url), std::move(token), TenantID, ShopCode, std::move(peer)};
  }

  // GET url and return `data` of a code-200 reply, in the standard failure forms.
  template <class T>
  Result<T> GetData(const std::string& url) const {
    http::Envelope<T> env;
    auto st = Remote(url).GetEntity(env);
    if (!st.ok()) return Error(AccessErrorText(url, st.ErrorText()));
    if (env.code != http::kCodeOK) return Error(AccessFailText(url, env.msg));
    return std::move(env.data);
  }

  // POST `body` to url; `data` of a code-200 reply, else `msg` alone (the form of the
  // saving, registering and deleting calls).
  template <class T, class Req>
  Result<T> PostData(const std::string& url, const Req& body) const {
    http::Envelope<T> env;
    auto st = Remote(url).PostEntity(body, env);
    if (!st.ok()) return Error(AccessErrorText(url, st.ErrorText()));
    if (env.code != http::kCodeOK) return Error(env.msg);
    return std::move(env.data);
  }

  // DELETE url; code 200 succeeds, else `msg` alone.
  Status DeleteData(const std::string& url) const;
};

// The base address followed by a path whose placeholders were filled by the caller.
inline std::string Join(const std::string& base, const std::string& path) { return base + path; }

}  // namespace vdr::service
