// Error lines for the service's own faults: a task that threw, a broken invariant. They are
// followed by the stack trace of the logging thread, as fatal lines are. Errors that a peer
// or the environment causes (a refused connection, a malformed message, a cloud that does
// not answer) are written with Error and Errorf, without a trace: they are routine, and a
// trace per line would let a peer fill the disk with kilobytes per line.
#pragma once

#include <source_location>
#include <string_view>

#include "qellib/common/qellog/qellog.h"

namespace vdr::qellog {

void Fault(std::string_view msg, std::source_location loc = std::source_location::current());

template <class... Ts>
void Faultf(Pattern format, const Ts&... args) {
  Fault(gofmt::Sprintf(format.text, args...), format.loc);
}

}  // namespace vdr::qellog
