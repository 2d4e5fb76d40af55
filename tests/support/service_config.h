// The service's config.json for the end-to-end tests: the demo venue's shop (tenant 12,
// shop "1001", code "S1"), every cloud address at the fake cloud and the two gateway ports.
#pragma once

#include <string>

namespace vdr::testkit {

// The members every demo-venue test needs; `extraMembers` is appended inside the object as
// written (",\"Sync\":{...}", starting with a comma).
std::string DemoServiceConfig(const std::string& cloudBase, int browserPort, int can1Port, int can2Port,
                              const std::string& extraMembers = "");

// The local broker's two ports, each a free one: ",\"MQTT\":{\"Server\":{...}}" plus `client`
// inside the MQTT member (",\"Client\":{...}").
std::string FreeBrokerPorts(const std::string& client = "");

}  // namespace vdr::testkit
