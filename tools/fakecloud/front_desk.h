// A front desk with a little memory, for the demo: over a loaded venue, the bill and
// clock operations answer from what the service did before instead of fixed replies.
//
//   0   open a bill: a new bill "B1001", "B1002", ... for the room and the wristband asked
//   30  bill query by "RoomId", "HandBrandId" or "ReceiveId": the bills opened, each with
//       a consumption line per booked clock
//   2   booking a technician on a bill (named, chosen or recommended): a waiting clock of
//       that technician, "CW1", "CW2", ..., entered now (named when the clock type is 2)
//   31  clock query of a worker: that worker's clocks, waiting, running or ended
//   9   clock times: mode 0 or 10 starts the clock now, 1 ends it, 9 ends every open
//       clock of the room; an unknown clock is refused
//   12  automatic next job: none (the desk assigns nothing on its own)
//
// Names shown on the terminals (room and wristband numbers, job numbers, goods names and
// lengths) are read from the venue's own base-data routes when the desk is installed.
// Every other operation keeps the venue's answer.
#pragma once

#include "tools/fakecloud/fakecloud.h"

namespace vdr::fakecloud {

// Installs the front desk's operation handlers on `cloud` (after its venues are loaded).
void ServeFrontDesk(FakeCloud& cloud);

}  // namespace vdr::fakecloud
