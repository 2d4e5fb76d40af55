/*
 * Answers a terminal's data request: the kind is read from the command first, then the address
 * decides which hold is taken before serving.
 */
#include "vodaderav/work/smart_base_data.h"

#include <variant>

#include "vodaderav/work/smart_gate.h"

namespace vdr::work {
namespace {

int64_t RequestedKind(const InboundCommand& cmd) {
  if (!cmd.Value || cmd.Value->empty()) return 0;
  // A first element of another type gives kind 0, just like an empty Value.
  if (const auto* select = std::get_if<events::SelectCommand>(&cmd.Value->front())) return select->KeyValue;
  return 0;
}

// The pushes of each kind come with the configuration pushes.
void ServeKind(uint8_t, int64_t) {}

}  // namespace

void RequestSmartData(const InboundCommand& receiveCommand) {
  const int64_t kind = RequestedKind(receiveCommand);
  if (receiveCommand.Address != 0) {
    // Scoped object: it must stay a named local to last through ServeKind.
    TerminationHold hold(receiveCommand.Address);
    ServeKind(receiveCommand.Address, kind);
    return;
  }
  RecModelHold hold(kRecModelSync);
  if (!hold.Held()) return;
  ServeKind(0, kind);
}

}  // namespace vdr::work
