// Whether a listener bound to "::" takes IPv4 peers as well.
#pragma once

namespace vdr::platform {

// True when the machine has IPv6 and a new IPv6 socket is not IPv6-only unless asked: a
// server that sets no option on its socket then listens on every interface of both
// families at "::".
bool DualStackByDefault();

}  // namespace vdr::platform
