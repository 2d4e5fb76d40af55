// The load driver of the web-server benches: kept-alive loopback clients that ask again as
// soon as a reply is whole, with their latencies, and the process figures they report.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vdr::benchload {

using Clock = std::chrono::steady_clock;

// A figure of /proc/self/status in kB (or a count), 0 when missing.
inline long StatusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return 0;
}

// A connection to 127.0.0.1:port, or -1.
inline int Dial(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// As Dial, with Nagle off: a small request leaves at once.
inline int Connect(int port) {
  const int fd = Dial(port);
  int one = 1;
  if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The whole reply (head and body) to one GET on a connection of its own, read until the
// server closes it; "" when the connection fails.
inline std::string GetOnce(int port, const std::string& target) {
  const int fd = Connect(port);
  if (fd < 0) return "";
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string in;
  char buf[16 * 1024];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return in;
}

// The length of a whole reply at the start of `in` (head and Content-Length body), or 0
// while it is incomplete.
inline std::size_t WholeReply(const std::string& in) {
  auto end = in.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  std::string head = in.substr(0, end);
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t length = 0;
  if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 17));
  return in.size() >= end + 4 + length ? end + 4 + length : 0;
}

// One kept-alive client connection of the load driver.
struct Client {
  int fd = -1;
  std::string in;
  std::size_t sent = 0;
  Clock::time_point asked;
};

// Drives `clients` kept-alive connections from this thread until `stop`: each asks again
// as soon as its reply is whole. While `measuring`, latencies in microseconds go to
// `latencies`.
inline void Drive(int port, const std::string& request, int clients, const std::atomic<bool>& measuring,
           const std::atomic<bool>& stop, std::vector<double>& latencies, long& errors) {
  std::vector<Client> conns(static_cast<std::size_t>(clients));
  auto open = [&](Client& c) {
    if (c.fd >= 0) ::close(c.fd);
    c = Client{};
    c.fd = Connect(port);
    c.asked = Clock::now();
  };
  for (auto& c : conns) open(c);
  std::vector<pollfd> polls(conns.size());
  char buf[64 * 1024];
  while (!stop.load(std::memory_order_relaxed)) {
    for (std::size_t k = 0; k < conns.size(); ++k) {
      if (conns[k].fd < 0) open(conns[k]);
      polls[k] = pollfd{conns[k].fd, static_cast<short>(conns[k].sent < request.size() ? POLLOUT : POLLIN), 0};
    }
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (std::size_t k = 0; k < conns.size(); ++k) {
      Client& c = conns[k];
      if (polls[k].revents == 0) continue;
      if (c.sent < request.size()) {
        ssize_t n = ::send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) c.sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN) ++errors, open(c);
        continue;
      }
      ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) {
        if (n == 0 || errno != EAGAIN) ++errors, open(c);
        continue;
      }
      c.in.append(buf, static_cast<std::size_t>(n));
      if (std::size_t whole = WholeReply(c.in); whole > 0) {
        if (c.in.rfind("HTTP/1.1 200", 0) != 0) {
          ++errors;
          open(c);
          continue;
        }
        if (measuring.load(std::memory_order_relaxed))
          latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - c.asked).count());
        c.in.erase(0, whole);
        c.sent = 0;
        c.asked = Clock::now();
      }
    }
  }
  for (auto& c : conns)
    if (c.fd >= 0) ::close(c.fd);
}

// Kept-alive clients spread over up to four threads, each running Drive, from construction
// until Join. Latencies are kept while `measuring` is set.
class Drivers {
 public:
  Drivers(int port, std::string request, int clients)
      : request_(std::move(request)),
        count_(std::min(clients, 4)),
        lat_(static_cast<std::size_t>(count_)),
        errors_(static_cast<std::size_t>(count_), 0) {
    for (int d = 0; d < count_; ++d) {
      const int mine = clients / count_ + (d < clients % count_ ? 1 : 0);
      threads_.emplace_back([this, port, d, mine] { Drive(port, request_, mine, measuring, stop_, lat_[d], errors_[d]); });
    }
  }
  Drivers(const Drivers&) = delete;
  Drivers& operator=(const Drivers&) = delete;
  ~Drivers() {
    long errors = 0;
    Join(errors);
  }

  // The driver threads themselves.
  int Count() const { return count_; }

  // Stops the clients: every latency measured, and the errors of all threads in `errors`.
  std::vector<double> Join(long& errors) {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    std::vector<double> all;
    errors = 0;
    for (int d = 0; d < count_; ++d) {
      all.insert(all.end(), lat_[d].begin(), lat_[d].end());
      errors += errors_[d];
    }
    return all;
  }

  std::atomic<bool> measuring{false};

 private:
  const std::string request_;
  const int count_;
  std::atomic<bool> stop_{false};
  std::vector<std::vector<double>> lat_;
  std::vector<long> errors_;
  std::vector<std::thread> threads_;
};

inline double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  auto at = v.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), at, v.end());
  return *at;
}

}  // namespace vdr::benchload
