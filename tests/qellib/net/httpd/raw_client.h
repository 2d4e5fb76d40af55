// Raw TCP clients for the server tests: connections that send what a test says, when it says.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testsupport.h"

namespace vdr::testkit {

// The descriptors this process has open now.
inline long OpenDescriptors() {
  long n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}


// Whether the peer has closed the connection (or reset it); false while it is open.
inline bool PeerClosed(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

inline int Dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool SendAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct ReadResult {
  std::string bytes;
  bool closed = false;  // the server closed (or reset) the connection
};

// Reads until the server closes or `wait` passes without a byte.
inline ReadResult ReadUntilClosed(int fd, std::chrono::milliseconds wait) {
  ReadResult out;
  char buf[16 * 1024];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      out.closed = true;
      return out;
    }
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// One host holding `count` connections to a port with request heads it never finishes
// ("GET /vers"), renewing every one the server closes or refuses, on a thread of its own
// until destroyed (at most a minute: the bound only ends a failing run).
class PartialHeadFlood {
 public:
  PartialHeadFlood(const char* from, int port, int count)
      : thread_([this, from, port, count] { Run(from, port, count); }) {}
  ~PartialHeadFlood() {
    stop_ = true;
    thread_.join();
  }
  // The flood's connections answered 503 so far.
  int Refused() const { return refused_.load(); }

 private:
  void Run(const char* from, int port, int count) {
    std::vector<int> fds;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!stop_.load() && std::chrono::steady_clock::now() < until) {
      for (auto& fd : fds) {
        // Anything readable is a refusal or the close: the connection is renewed.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) continue;
        char buf[256];
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 && std::string(buf, static_cast<std::size_t>(n)).rfind("HTTP/1.1 503", 0) == 0) ++refused_;
        ::close(fd);
        fd = -1;
      }
      std::erase(fds, -1);
      while (static_cast<int>(fds.size()) < count) {
        int fd = DialFrom(from, port);
        if (fd < 0) break;
        (void)SendAll(fd, "GET /vers");
        fds.push_back(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int fd : fds) ::close(fd);
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> refused_{0};
  std::thread thread_;
};

// Whole requests for `path` from the hosts 127.0.0.<first>..<last>, one after the other,
// `rounds` times 50 ms apart: how many got their 200 within a second, of how many.
inline std::pair<int, int> ServedWithinASecond(int port, const std::string& path, int first, int last, int rounds) {
  int served = 0, tries = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int h = first; h <= last; ++h, ++tries) {
      const std::string from = "127.0.0." + std::to_string(h);
      const auto start = std::chrono::steady_clock::now();
      int fd = DialFrom(from.c_str(), port);
      if (fd < 0) continue;
      std::string got;
      if (SendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
        got = ReadUntilClosed(fd, std::chrono::seconds(1)).bytes;
      ::close(fd);
      if (got.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
        ++served;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {served, tries};
}

// A figure of /proc/self/status ("Threads", "VmRSS"), or -1.
inline long ProcStatus(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

// Waits (really) until `pred` holds, up to `limit`.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vdr::testkit
