// Where the cloud's services live: the base addresses the clients put in front of their
// paths, read at each call from the configuration record (which start-up completes with
// the offline configuration) and, for the call robot, the deployment settings.
#pragma once

#include <string>

namespace vdr::service {

struct Endpoints {
  std::string Server;           // main cloud services
  std::string HardwareServer;   // hardware configuration service
  std::string AuxiliaryServer;  // staff-number rules
  std::string FennServer;       // room QR-code web service
  std::string ConfigServer;     // whole URL of the offline configuration
  std::string RobotServer;      // base address of the call-robot service
};

// The current addresses.
Endpoints GetEndpoints();
// Writes the addresses into the configuration record and the deployment settings
// (tests and tools that point the service at another cloud).
void SetEndpoints(const Endpoints& e);

}  // namespace vdr::service
