// The terminals' online states as the service's REST API lists them for the console.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/http_client.h"

namespace vdr::resttest {

// Address → state (1 online, 0 not) of every terminal of GET /smart/get-all; empty when
// the answer is not a list.
inline std::map<std::string, int> TerminalStates(int port) {
  std::map<std::string, int> out;
  auto r = testkit::HttpDo("GET", port, "/smart/get-all");
  auto list = nlohmann::json::parse(r.body, nullptr, false);
  if (!list.is_object() || !list["data"].is_array()) return out;
  for (const auto& t : list["data"]) out[t.value("address", "")] = t.value("state", -1);
  return out;
}

}  // namespace vdr::resttest
