/*
 * Builds the service's configuration as JSON text by joining strings. Nothing is escaped, so the
 * base address and the extra members must already be valid JSON where they land. The broker
 * fragment starts with a comma so that it can be passed on as the extra members.
 */
#include "tests/support/service_config.h"

#include "tests/support/testsupport.h"

namespace vdr::testkit {

std::string DemoServiceConfig(const std::string& cloudBase, int browserPort, int can1Port, int can2Port,
                              const std::string& extraMembers) {
  return "{\"BrowserPort\":" + std::to_string(browserPort) +
         ",\"TenantID\":12,\"ShopID\":\"1001\",\"ShopCode\":\"S1\",\"Server\":\"" + cloudBase +
         "\",\"HardwareServer\":\"" + cloudBase + "\",\"AuxiliaryServer\":\"" + cloudBase + "\",\"FennServer\":\"" +
         cloudBase + "\",\"NetCan\":{\"Can1Port\":\"" + std::to_string(can1Port) + "\",\"Can2Port\":\"" +
         std::to_string(can2Port) + "\"}" + extraMembers + "}";
}

std::string FreeBrokerPorts(const std::string& client) {
  return ",\"MQTT\":{\"Server\":{\"Port\":\"" + std::to_string(FreePort()) + "\",\"WsAddr\":\"" +
         std::to_string(FreePort()) + "\"}" + client + "}";
}

}  // namespace vdr::testkit
