// The configuration-sync queue's pause (synQueueFlag): while it has any holder the sync
// worker stays idle. The configuration gathering and the data-version check hold it for
// their whole run. Holders are counted, so the first of two overlapping holders to end
// cannot wake the worker under the other.
#pragma once

#include <cstdint>

namespace vdr::work {

// Holds the pause for its lifetime; released on every way out.
class SynPauseHold {
 public:
  SynPauseHold();
  ~SynPauseHold();
  SynPauseHold(const SynPauseHold&) = delete;
  SynPauseHold& operator=(const SynPauseHold&) = delete;
};

// Whether any holder holds the pause.
bool SynQueuePaused();
// The number of holders (tests, diagnostics).
int64_t SynQueuePauseHolders();

// Sets up the sync queue and its worker once; later calls keep them and their jobs.
void initSynQueue();

}  // namespace vdr::work
