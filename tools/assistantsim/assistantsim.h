// assistantsim: the assistant server of a desk PC, as the service's assistant link sees
// it. It listens on 127.0.0.1, takes one connection at a time, records every line the
// service writes (the raw bytes up to and including LF) and lets a test write lines to
// the service (the probe "WHOISQEL" CR LF, replies) or close the connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qellib/common/result/result.h"

namespace vdr::assistantsim {

class Server {
 public:
  // Listens on 127.0.0.1 at a free port.
  static Result<std::unique_ptr<Server>> Start();
  ~Server();

  int Port() const { return port_; }
  // Connections accepted so far.
  int Connections() const;
  bool WaitConnections(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Writes raw bytes to the current connection; false without one.
  bool Send(const std::string& bytes);
  // Closes the current connection (the service sees the end of the stream).
  void CloseConnection();

  std::vector<std::string> Lines() const;
  bool WaitLines(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  Server() = default;

  struct Impl;
  std::shared_ptr<Impl> impl_;
  int port_ = 0;
  std::thread accept_;
};

}  // namespace vdr::assistantsim
