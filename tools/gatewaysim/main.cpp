// gatewaysim: a network CAN gateway with terminals behind it, driven from standard input.
//
//   gatewaysim [--present] [host] [port1] [port2]   (defaults 127.0.0.1 4001 4002)
//
// With --present the terminals answer the service's presence probes, so the service
// counts every probed terminal as online.
//
// Commands, one per line (channel 0 or 1, address 1..255, bytes in hexadecimal):
//   card  <ch> <addr> <10 hex digits>     a card swipe
//   key   <ch> <addr> <key>               a dialog key press
//   screen <ch> <addr> <code>             the screen the terminal shows now (decimal code)
//   cmd   <ch> <addr> <command> <hex bytes...>  a business command (hexadecimal code) with
//                                         its payload, the length added
//   power <ch> <addr>                     power-on
//   here  <ch> <addr>                     presence answer
//   config <ch> <addr> <1|2>              a configuration report (first or second)
//   serial <ch> <addr> <hex bytes...>     serial number report
//   version <ch> <addr> <text>            firmware version report ("V2.051")
//   temp  <ch> <addr> <tenths>            temperature report (251: 25.1)
//   applied <ch> <addr>                   configuration applied
//   ask   <ch> <addr> <kind>              data request (1 all, 2 base, 3 external, 4 current)
//   door  <ch> <addr> <card>              a card at the door reader (ten characters)
//   raw   <ch> <addr> <hex bytes...>      any message, cut into frames
//   stream <ch> <frames/s> <seconds>      load: mixed terminal messages, in the background;
//                                         ends with "stream ch=<c> frames=<n> messages=<m>"
//   probe <ch> <addr> <count>             baud-rate checks one after the other, in the
//                                         background; ends with "probe ch=<c> sent=<n>
//                                         answered=<k> p50=<ms> p99=<ms> max=<ms>"
//   quit                                  (waits for streams and probes under way)
// Every message the service sends is printed as "recv ch=<c> addr=<a> <hex bytes>", then
// what the terminal makes of it on a line "     = T<addr> box 1 10s [rows] 菜单=41 ..."
// (boxes, selection boxes, voices, screen jumps, number boxes, the card menu, worker lists,
// room states, tables, texts, QR codes, lamps, door commands and the list screens).
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <vector>
#include <sstream>
#include <string>
#include <thread>

#include "tools/gatewaysim/gatewaysim.h"
#include "tools/gatewaysim/terminal_view.h"

using namespace vdr::gatewaysim;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool present = !args.empty() && args[0] == "--present";
  if (present) args.erase(args.begin());
  const std::string host = !args.empty() ? args[0] : "127.0.0.1";
  int p1 = 4001, p2 = 4002;
  try {
    if (args.size() > 1) p1 = std::stoi(args[1]);
    if (args.size() > 2) p2 = std::stoi(args[2]);
  } catch (const std::exception&) {
    std::cerr << "usage: gatewaysim [--present] [host] [port1] [port2]\n";
    return 2;
  }
  auto gw = Gateway::Connect(host, p1, p2);
  if (!gw.ok()) {
    std::cerr << "connect: " << gw.error().text << "\n";
    return 1;
  }
  auto& g = *gw.value();
  g.AnswerPresence(present);
  std::mutex out_mu;  // one line at a time from the printer and the background commands
  std::atomic<bool> running{true};
  std::thread printer([&] {
    size_t shown = 0;
    while (running) {
      g.WaitMessages(shown + 1, -1, std::chrono::milliseconds(200));
      auto all = g.Messages();
      std::lock_guard lk(out_mu);
      for (; shown < all.size(); ++shown) {
        const auto& data = all[shown].data;
        std::cout << "recv ch=" << all[shown].channel << " addr=" << int(all[shown].address) << " " << Hex(data)
                  << std::endl;
        const std::string d = Describe(data);
        if (d != Hex(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(MessageLength(data)))))
          std::cout << "     = T" << int(all[shown].address) << " " << d << std::endl;
      }
    }
  });
  std::vector<std::thread> background;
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
    } else if (cmd == "screen") {
      int code = 0;
      in >> code;
      st = g.SendScreenCode(ch, static_cast<uint8_t>(addr), static_cast<uint8_t>(code));
    } else if (cmd == "power") {
      st = g.SendPowerOn(ch, static_cast<uint8_t>(addr));
    } else if (cmd == "here") {
      st = g.Send(ch, static_cast<uint8_t>(addr), PresenceMessage());
    } else if (cmd == "config") {
      int which = 1;
      in >> which;
      st = g.Send(ch, static_cast<uint8_t>(addr), ConfigReportMessage(which == 2));
    } else if (cmd == "stream") {
      int seconds = 0;
      in >> seconds;  // `addr` holds the rate
      background.emplace_back([&g, &out_mu, ch, rate = addr, seconds] {
        auto r = g.Stream(ch, rate, std::chrono::seconds(seconds));
        std::lock_guard lk(out_mu);
        if (!r.ok()) {
          std::cerr << "stream: " << r.error().text << std::endl;
          return;
        }
        std::cout << "stream ch=" << ch << " frames=" << r->frames << " messages=" << r->messages << std::endl;
      });
      continue;
    } else if (cmd == "probe") {
      int count = 0;
      in >> count;
      background.emplace_back([&g, &out_mu, ch, addr, count] {
        auto r = g.ProbeBaudrate(ch, static_cast<uint8_t>(addr), count, std::chrono::seconds(1));
        std::lock_guard lk(out_mu);
        if (!r.ok()) {
          std::cerr << "probe: " << r.error().text << std::endl;
          return;
        }
        auto t = r.value();
        std::sort(t.begin(), t.end());
        auto ms = [&](double q) {
          if (t.empty()) return 0.0;
          return std::chrono::duration<double, std::milli>(t[std::min(t.size() - 1, size_t(q * t.size()))]).count();
        };
        std::cout << std::fixed << std::setprecision(3) << "probe ch=" << ch << " sent=" << count
                  << " answered=" << t.size() << " p50=" << ms(0.50) << " p99=" << ms(0.99) << " max=" << ms(1.0)
                  << std::endl;
      });
      continue;
    } else if (cmd == "version") {
      std::string v;
      in >> v;
      st = g.Send(ch, static_cast<uint8_t>(addr), VersionMessage(v));
    } else if (cmd == "temp") {
      int t = 0;
      in >> t;
      st = g.Send(ch, static_cast<uint8_t>(addr), TemperatureMessage(static_cast<uint16_t>(t)));
    } else if (cmd == "applied") {
      st = g.Send(ch, static_cast<uint8_t>(addr), ConfigAppliedMessage());
    } else if (cmd == "door") {
      std::string card;
      in >> card;
      st = g.Send(ch, static_cast<uint8_t>(addr), DoorCardMessage(card));
    } else if (cmd == "ask") {
      int k = 0;
      in >> k;
      st = g.Send(ch, static_cast<uint8_t>(addr), DataRequestMessage(static_cast<uint8_t>(k)));
    } else if (cmd == "raw" || cmd == "serial" || cmd == "cmd") {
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
      if (cmd == "cmd" && b.empty()) {
        std::cerr << "cmd: no command code\n";
        continue;
      }
      st = g.Send(ch, static_cast<uint8_t>(addr),
                  cmd == "serial" ? SerialNumberMessage(b)
                  : cmd == "cmd"  ? CommandMessage(b[0], Bytes(b.begin() + 1, b.end()))
                                  : b);
    } else if (!cmd.empty()) {
      std::cerr << "unknown command: " << cmd << "\n";
      continue;
    }
    if (!st.ok()) std::cerr << "send: " << st.ErrorText() << "\n";
  }
  for (auto& t : background) t.join();
  running = false;
  printer.join();
  g.Disconnect();
  return 0;
}
