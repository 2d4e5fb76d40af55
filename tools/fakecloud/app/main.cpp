// fakecloud: serves a venue's cloud routes from fixture files, for the demo and for
// end-to-end tests.
//
//   fakecloud --venue DIR [--venue DIR2 ...] [--front-desk] [--host 127.0.0.1] [--port N] [--port-file FILE] [--log]
//
// Later venues are loaded over earlier ones (--venue venues/demo --venue venues/workflow).
// --front-desk answers the bill and clock operations from what was done before
// (tools/fakecloud/front_desk.h) instead of the venues' fixed replies.
// Prints "fakecloud listening on http://HOST:PORT" once it accepts connections, writes
// the port to FILE when asked, logs each request with --log, and runs until SIGINT or
// SIGTERM.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/fakecloud/fakecloud.h"
#include "tools/fakecloud/front_desk.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage() {
  std::cerr << "usage: fakecloud --venue DIR [--venue DIR2 ...] [--front-desk] [--host 127.0.0.1] [--port N] [--port-file FILE] [--log]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> venues;
  std::string host = "127.0.0.1", port_file;
  int port = 0;
  bool log = false, frontDesk = false;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    auto next = [&]() -> const char* { return k + 1 < argc ? argv[++k] : nullptr; };
    const char* v = nullptr;
    if (a == "--venue" && (v = next())) {
      venues.push_back(v);
    } else if (a == "--host" && (v = next())) {
      host = v;
    } else if (a == "--port" && (v = next())) {
      try {
        port = std::stoi(v);
      } catch (...) {
        return Usage();
      }
    } else if (a == "--port-file" && (v = next())) {
      port_file = v;
    } else if (a == "--log") {
      log = true;
    } else if (a == "--front-desk") {
      frontDesk = true;
    } else {
      return Usage();
    }
  }
  if (venues.empty()) return Usage();

  vdr::fakecloud::FakeCloud cloud;
  for (const auto& venue : venues) {
    if (auto st = cloud.LoadVenue(venue); !st.ok()) {
      std::cerr << st.ErrorText() << "\n";
      return 1;
    }
  }
  if (frontDesk) vdr::fakecloud::ServeFrontDesk(cloud);
  if (auto st = cloud.Start(host, port); !st.ok()) {
    std::cerr << st.ErrorText() << "\n";
    return 1;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  if (!port_file.empty()) {
    std::ofstream(port_file) << cloud.Port() << "\n";
  }
  std::cout << "fakecloud listening on http://" << host << ":" << cloud.Port() << std::endl;

  std::size_t shown = 0;
  while (!g_stop) {
    usleep(100 * 1000);
    if (!log) continue;
    auto reqs = cloud.Requests();
    for (; shown < reqs.size(); ++shown) {
      const auto& r = reqs[shown];
      std::cout << r.method << " " << r.target << std::endl;  // headers (tokens) are never printed
    }
  }
  cloud.Stop();
  return 0;
}
