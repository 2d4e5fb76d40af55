// The communication gate: a process-wide communication mode and the set of terminals held
// exclusively. The CAN inbound decoding, the cloud message handler and the REST handlers
// that talk to terminals ask DetectionRec first and drop or refuse what it stops.
//
// Mode (recModel): 0 normal, 1 firmware upgrade, 2 whole-shop sync. While it is not 0 every
// terminal message and every cloud message is stopped. Changes are compare-and-set: a
// holder takes the mode only from 0 and gives it back only while it is still its own, on
// every way out. Use RecModelHold; a holder that could not take the mode must not run and
// answers Reason() (the gate's text).
//
// Exclusive set (terminationSmartMap): the terminals a running configuration sync, a
// terminal's data request or a REST push is serving; only their own messages and the REST
// calls aimed at them are stopped. Holds are counted per address, so one ending releases no
// other. Use TerminationHold.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qellib/common/clock/clock.h"  // declares clock::Scope

namespace vdr::work {

inline constexpr int32_t kRecModelNormal = 0;
inline constexpr int32_t kRecModelUpgrade = 1;
inline constexpr int32_t kRecModelSync = 2;

// The gate's texts.
inline constexpr const char* kGateUpgrade = "当前处于升级模式 通讯终止";
inline constexpr const char* kGateSync = "当前处于同步模式 通讯终止";
inline constexpr const char* kGateExclusive = "当前设备处理发送独占状态，通讯终止";

// The communication mode, read and written atomically only.
std::atomic<int32_t>& recModel();

// (text, busy): mode 1 → (kGateUpgrade, true); mode 2 → (kGateSync, true); then each key
// in list order: the first one held exclusively → (kGateExclusive, true); else ("", false).
// Pass the addresses the message or request concerns; no key checks the mode only.
std::pair<std::string, bool> DetectionRec(const std::vector<int64_t>& keys);

// Stores the mode unconditionally. Kept for callers that reset the gate (tests, start-up);
// holders use TakeRecModel / GiveBackRecModel or RecModelHold.
void SetRecModel(int32_t model);
// Sets `model` only when the mode is 0; answers whether it did.
bool TakeRecModel(int32_t model);
// Sets 0 only while the mode is still `model`; answers whether it did.
bool GiveBackRecModel(int32_t model);

// Adds one hold of the address to the exclusive set.
void SetTerminationSmart(int64_t key);
// Removes one hold of the address; the address leaves the set with its last hold.
void RemoveTerminationSmart(int64_t key);
// Whether the address is held.
bool IsTerminationSmart(int64_t key);

// Blocks while the mode is upgrade (returns at once otherwise). Sync work that must not be
// lost to a firmware transfer waits here and then tries to take the mode.
void WaitWhileUpgrade();
// Blocks while the mode is not normal (upgrade or sync).
void WaitWhileHeld();

// Holds the mode for its lifetime when it could take it.
class RecModelHold {
 public:
  // kAfterUpgrade: while a firmware upgrade holds the mode, wait for it to end and try
  // again; any other busy mode is refused at once as without it. kAfterAnyHold: wait out
  // whatever holds the mode, an upgrade or a sync, and take it then (never refused).
  enum Wait { kNoWait, kAfterUpgrade, kAfterAnyHold };
  explicit RecModelHold(int32_t model, Wait wait = kNoWait);
  ~RecModelHold();
  RecModelHold(const RecModelHold&) = delete;
  RecModelHold& operator=(const RecModelHold&) = delete;

  bool Held() const { return held_; }
  // The gate's text when the mode could not be taken ("" when held).
  const std::string& Reason() const { return reason_; }
  // Gives the mode back now (once; the destructor then does nothing).
  void Release();
  // A ceiling for a held mode: once `limit` has passed on the clock while the hold still
  // holds, the mode is given back (logged at Error) and the holder's work, which may still
  // run, no longer stops the service. Set once, after the mode was taken.
  void Ceiling(clock::Duration limit);

 private:
  int32_t model_;
  std::atomic<bool> held_;
  std::string reason_;
  std::shared_ptr<clock::Scope> watch_;  // the ceiling's wait, cancelled by Release
  std::thread watcher_;
};

// Holds one terminal exclusively for its lifetime (always succeeds; holds are counted).
class TerminationHold {
 public:
  explicit TerminationHold(int64_t key);
  ~TerminationHold();
  TerminationHold(const TerminationHold&) = delete;
  TerminationHold& operator=(const TerminationHold&) = delete;

 private:
  int64_t key_;
};

// Test hook: mode 0 and an empty exclusive set.
void ResetGateForTest();

}  // namespace vdr::work
