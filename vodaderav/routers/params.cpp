/*
 * Converts decimal text to numbers; ParseAddress narrows Atoi's result to one byte.
 */
#include "vodaderav/routers/params.h"

#include <utility>

#include "qellib/common/gofmt/gofmt.h"
#include "qellib/common/strconv/strconv.h"

namespace vdr::routers {

Result<int64_t> Atoi(const std::string& text) {
  auto n = strconv::Atoi(text);
  if (!n.ok()) return Error(std::move(n.error));
  return n.value;
}

Result<uint8_t> ParseAddress(const std::string& text) {
  auto n = Atoi(text);
  if (!n.ok()) return n.error();
  // Must precede the cast, which keeps only the low byte: 256 would become 0.
  if (n.value() < 0 || n.value() > 255)
    return Error(gofmt::Sprintf("strconv.Atoi: parsing %q: value out of range", text));
  return static_cast<uint8_t>(n.value());
}

}  // namespace vdr::routers
