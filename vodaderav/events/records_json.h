// The JSON forms of the decoded records that leave the service (kept apart from records.h
// so that the dispatch's wide includes stay free of the JSON library).
#pragma once

#include "qellib/common/jsonx/record.h"
#include "vodaderav/events/records.h"

namespace vdr::events {

// The body of the console-state upload.
VDR_JSON_NAMED(CenterConsoleModeStatus, (Status, "status"), (StatusOne, "statusOne"), (StatusTwo, "statusTwo"),
               (StatusThree, "statusThree"), (Bright, "bright"), (BrightOne, "brightOne"),
               (BrightTwo, "brightTwo"), (BrightThree, "brightThree"), (ModeIndex, "modeIndex"),
               (Temperature, "temperature"))

}  // namespace vdr::events
