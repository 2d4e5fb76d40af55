// The sync pause as a hold count.
#include "vodaderav/work/smart_syn_queue.h"

#include <atomic>

namespace vdr::work {

namespace {
std::atomic<int64_t> synQueueFlag{0};
}  // namespace

SynPauseHold::SynPauseHold() { synQueueFlag.fetch_add(1); }
SynPauseHold::~SynPauseHold() { synQueueFlag.fetch_sub(1); }

bool SynQueuePaused() { return synQueueFlag.load() > 0; }
int64_t SynQueuePauseHolders() { return synQueueFlag.load(); }

void initSynQueue() {
  // The queue and its worker come with the configuration reports.
}

}  // namespace vdr::work
