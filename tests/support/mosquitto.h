// A real MQTT broker for tests: Debian's mosquitto on 127.0.0.1, requiring a user name
// and password from a password file, logging connections and (un)subscriptions to a file
// the test reads.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace vdr::testkit {

class Mosquitto {
 public:
  // Writes the configuration and password file under `dir`; starts at once unless told.
  Mosquitto(std::string dir, std::string user, std::string password, bool start = true);
  ~Mosquitto();

  static bool Available();
  // Fixes the port: from now on a start keeps it.
  int Port() const {
    given_ = true;
    return port_;
  }
  // Starts and waits until it answers an MQTT login. While nobody has asked for the port,
  // a start moves to another free port when another program took the chosen one.
  bool Start();
  void Stop();
  // The broker's log lines.
  std::vector<std::string> Log() const;
  // The topics subscribed (or unsubscribed) by clients whose id begins with `prefix`, in
  // the order the broker saw them.
  std::vector<std::string> Subscribed(const std::string& prefix) const;
  std::vector<std::string> Unsubscribed(const std::string& prefix) const;
  // Waits until Subscribed(prefix) holds `n` topics.
  bool WaitSubscribed(const std::string& prefix, size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool WaitLog(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  void WriteConf() const;

  std::string dir_, conf_, log_, user_, password_;
  int port_;
  mutable bool given_ = false;
  std::unique_ptr<Process> proc_;
};

}  // namespace vdr::testkit
