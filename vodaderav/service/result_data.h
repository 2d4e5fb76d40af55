// The payload of the hardware configuration service and of the supervisor positions:
// a result code text ("200" = carried out) and any JSON value.
#pragma once

#include <string>

#include "qellib/common/jsonx/jsonx.h"

namespace vdr::service {

inline constexpr const char* kResultOK = "200";

struct ResultData {
  std::string ResultCode;
  jsonx::Json ResultData;

  // Carried out: the result code is exactly the text "200".
  bool Accepted() const { return ResultCode == kResultOK; }
  // The refusal text: resultData when it is a text, otherwise its JSON form.
  std::string RefusalText() const;
  // Decodes resultData into `out` (only meaningful when Accepted()).
  template <class T>
  Status DecodeInto(T& out) const {
    return jsonx::Decode(ResultData, out);
  }
};
VDR_JSON_NAMED(ResultData, (ResultCode, "resultCode"), (ResultData, "resultData"))

}  // namespace vdr::service
