/*
 * Routes room-control lookups and terminal task messages to a replaceable function, or to the
 * built-in one while none is set. Both hooks share one mutex, and callers copy the hook under it
 * and run the copy after release. A slow hook therefore blocks nobody, and a hook may itself call
 * the setters.
 */
#include "vodaderav/work/rules/smart_room_control.h"

#include <mutex>

#include "vodaderav/work/device/smart_center_console.h"
#include "vodaderav/work/device/smart_task_config.h"
#include "qellib/common/nodestroy/nodestroy.h"

namespace vdr::work {
namespace {

struct Hooks {
  std::mutex mu;
  RoomControlSource control;
  SmartTaskHandler task;
};

// Never destroyed: room tasks may run while the process exits.
Hooks& TheHooks() {
  static NoDestroy<Hooks> h;
  return *h;
}

std::optional<send::SmartControlCmd> BuiltInControl(const std::string& roomID, int operation) {
  return RoomSmartControl(roomID, operation);
}
void BuiltInTask(const ReceiveTaskMessage& msg) { SendSmartTaskFlow(msg); }

}  // namespace

std::optional<send::SmartControlCmd> checkRoomSmartControl(const std::string& roomID, int operation) {
  RoomControlSource source;
  {
    std::lock_guard lock(TheHooks().mu);
    source = TheHooks().control;
  }
  return source ? source(roomID, operation) : BuiltInControl(roomID, operation);
}

void GetSmartTaskMessage(const ReceiveTaskMessage& msg) {
  SmartTaskHandler handler;
  {
    std::lock_guard lock(TheHooks().mu);
    handler = TheHooks().task;
  }
  // Exactly one of the two handles the message; an installed handler replaces the built-in flow.
  if (handler)
    handler(msg);
  else
    BuiltInTask(msg);
}

// An empty function brings the built-in lookup back.
void SetRoomControlSource(RoomControlSource source) {
  std::lock_guard lock(TheHooks().mu);
  TheHooks().control = std::move(source);
}

void SetSmartTaskHandler(SmartTaskHandler handler) {
  std::lock_guard lock(TheHooks().mu);
  TheHooks().task = std::move(handler);
}

}  // namespace vdr::work
