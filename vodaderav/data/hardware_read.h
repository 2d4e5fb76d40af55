// Reading a device record or list from the hardware configuration service, the one way
// every peripheral, scene and smart-task loader does it: a failed call, a refusal (result
// code other than "200") and a reply that does not decode are each logged with the
// loader's own text (and recorded as a failed refresh download, see refresh_failure.h),
// and the held data stays as it was.
#pragma once

#include <optional>

#include "pkg/common/common.h"
#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/qellog/qellog.h"
#include "qellib/common/result/result.h"
#include "vodaderav/service/hardware.h"
#include "vodaderav/service/refresh_failure.h"

namespace vdr::data {

// A client for the current shop.
inline service::HardwareService HardwareNow() {
  service::HardwareService hw;
  hw.TenantID = common::CurTenantID();
  hw.ShopCode = common::CurShopCode();
  return hw;
}

struct HardwareTexts {
  const char* failure;     // followed by the error's text
  const char* conversion;  // "...[%s] 转换发生错误： %s": result data, error
  const char* rejection;   // followed by the refusal text
};

// The decoded value; nothing after a refusal; the error after a failed call or decoding.
template <class T>
Result<std::optional<T>> ReadHardware(const HardwareTexts& t, Result<service::ResultData> reply) {
  if (!reply.ok()) {
    service::FirstRefreshFailure::LogError(t.failure + reply.ErrorText());
    return reply.error();
  }
  const auto& data = reply.value();
  if (!data.Accepted()) {
    service::FirstRefreshFailure::LogError(t.rejection + data.RefusalText());
    return std::optional<T>{};
  }
  T out{};
  if (auto st = data.DecodeInto(out); !st.ok()) {
    service::FirstRefreshFailure::LogError(gofmt::Sprintf(t.conversion, jsonx::Dump(data.ResultData), st.ErrorText()));
    return st.error();
  }
  return std::optional<T>(std::move(out));
}

}  // namespace vdr::data
