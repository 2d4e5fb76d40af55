/*
 * Gives a refusal as readable text, without JSON quotes when the payload is a string.
 */
#include "vodaderav/service/result_data.h"

namespace vdr::service {

std::string ResultData::RefusalText() const {
  if (ResultData.is_string()) return ResultData.get<std::string>();
  return jsonx::Dump(ResultData);
}

}  // namespace vdr::service
