// Serving a terminal's data request (command 151).
#pragma once

#include "vodaderav/work/smart_work.h"

namespace vdr::work {

// The data request of a terminal, reached through WorkContext for any kind: the kind of data
// is the KeyValue of the first element of Value (0 when empty). The address is held
// exclusively (address 0: the mode is taken as sync) for the pushes and released on every
// way out. Kind 1 HandleAll, 2 HandleMainBase, 3 HandleExternal, 4 HandleCurrent; any
// other kind pushes nothing.
void RequestSmartData(const InboundCommand& receiveCommand);

}  // namespace vdr::work
