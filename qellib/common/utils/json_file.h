// Reading a JSON file into a record.
#pragma once

#include <string>

#include "qellib/common/jsonx/jsonx.h"
#include "qellib/common/result/result.h"

namespace vdr::utils {

// The first JSON value of a file; text after it is not read. Errors read like Go's
// ("open x.json: no such file or directory", "unexpected EOF", ...).
Result<jsonx::Json> ReadFirstJsonValue(const std::string& path);

// Reads one JSON value from the file into the record, keys matched without regard to
// case, unknown keys ignored.
template <class T>
Status LoadJsonConfig(const std::string& path, T& record) {
  auto j = ReadFirstJsonValue(path);
  if (!j.ok()) return j.error();
  return jsonx::Decode(j.value(), record);
}

}  // namespace vdr::utils
