// Start-up of the local records: create the missing ones, load them, bring the synced
// ones level with the cloud, publish them, purge old assistant jobs, load the sub-module
// presence. Nothing here ends the process; every failure is logged.
#pragma once

namespace vdr::local {

void FirstInitData(bool isSyncServer);

}  // namespace vdr::local
