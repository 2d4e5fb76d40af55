// gatewaysim: a network CAN gateway with terminals behind it, driven from standard input.
//
//   gatewaysim [host] [port1] [port2]       (defaults 127.0.0.1 4001 4002)
//
// Commands, one per line (channel 0 or 1, address 1..255, bytes in hexadecimal):
//   card  <ch> <addr> <10 hex digits>     a card swipe
//   key   <ch> <addr> <key>               a dialog key press
//   power <ch> <addr>                     power-on
//   here  <ch> <addr>                     presence answer
//   config <ch> <addr> <1|2>              a configuration report (first or second)
//   raw   <ch> <addr> <hex bytes...>      any message, cut into frames
//   quit
// Every message the service sends is printed as "recv ch=<c> addr=<a> <hex bytes>".
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "tools/gatewaysim/gatewaysim.h"

using namespace vdr::gatewaysim;

int main(int argc, char** argv) {
  const std::string host = argc > 1 ? argv[1] : "127.0.0.1";
  int p1 = 4001, p2 = 4002;
  try {
    if (argc > 2) p1 = std::stoi(argv[2]);
    if (argc > 3) p2 = std::stoi(argv[3]);
  } catch (const std::exception&) {
    std::cerr << "usage: gatewaysim [host] [port1] [port2]\n";
    return 2;
  }
  auto gw = Gateway::Connect(host, p1, p2);
  if (!gw.ok()) {
    std::cerr << "connect: " << gw.error().text << "\n";
    return 1;
  }
  auto& g = *gw.value();
  bool running = true;
  std::thread printer([&] {
    size_t shown = 0;
    while (running) {
      g.WaitMessages(shown + 1, -1, std::chrono::milliseconds(200));
      auto all = g.Messages();
      for (; shown < all.size(); ++shown)
        std::cout << "recv ch=" << all[shown].channel << " addr=" << int(all[shown].address) << " "
                  << Hex(all[shown].data) << std::endl;
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    int ch = 0, addr = 0;
    in >> cmd;
    if (cmd == "quit") break;
    in >> ch >> addr;
    vdr::Status st;
    if (cmd == "card") {
      std::string card;
      in >> card;
      st = g.SendCard(ch, static_cast<uint8_t>(addr), card);
    } else if (cmd == "key") {
      int k = 0;
      in >> k;
      st = g.SendKey(ch, static_cast<uint8_t>(addr), static_cast<uint8_t>(k));
    } else if (cmd == "power") {
      st = g.SendPowerOn(ch, static_cast<uint8_t>(addr));
    } else if (cmd == "here") {
      st = g.Send(ch, static_cast<uint8_t>(addr), PresenceMessage());
    } else if (cmd == "config") {
      int which = 1;
      in >> which;
      st = g.Send(ch, static_cast<uint8_t>(addr), ConfigReportMessage(which == 2));
    } else if (cmd == "raw") {
      Bytes b;
      std::string h;
      bool good = true;
      while (good && in >> h) {
        char* end = nullptr;
        unsigned long v = std::strtoul(h.c_str(), &end, 16);
        good = *end == '\0' && v <= 0xFF;
        b.push_back(static_cast<uint8_t>(v));
      }
      if (!good) {
        std::cerr << "bad byte: " << h << "\n";
        continue;
      }
      st = g.Send(ch, static_cast<uint8_t>(addr), b);
    } else if (!cmd.empty()) {
      std::cerr << "unknown command: " << cmd << "\n";
      continue;
    }
    if (!st.ok()) std::cerr << "send: " << st.ErrorText() << "\n";
  }
  running = false;
  printer.join();
  g.Disconnect();
  return 0;
}
