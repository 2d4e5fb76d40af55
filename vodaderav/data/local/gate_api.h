// The turnstile controller's query, as its swipe request carries it.
#pragma once

#include <string>

namespace vdr::local {

// Filled from the query keys "method", "Type", "Serial", "ID", "Reader", "Status", "Card"
// and "Index". Serial is the gate's index as the cloud configures it; Reader "0" is the
// entrance reader, "1" the exit reader; Card the card number read.
struct GateApiDTO {
  std::string Method, AType, Serial, ID, Reader, Status, Card, Index;
};

}  // namespace vdr::local
