/*
 * Finds out whether an MQTT broker accepts logins by sending it a hand-built CONNECT packet and
 * reading the CONNACK. The packet is built once and sent on a new connection for each probe. A
 * probe without a usable answer is repeated until the deadline, while an accepted or refused login
 * settles the result at once.
 */
#include "tests/support/mqtt_ready.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace vdr::testkit {
namespace {

enum class Answer { kAccepted, kRefused, kNone };

// MQTT strings carry a two-byte length, high byte first: "readyprobe" is preceded by 0, 10.
void PutString(std::vector<uint8_t>& p, const std::string& s) {
  p.push_back(static_cast<uint8_t>(s.size() >> 8));
  p.push_back(static_cast<uint8_t>(s.size() & 0xFF));
  p.insert(p.end(), s.begin(), s.end());
}

std::vector<uint8_t> ConnectPacket(const std::string& user, const std::string& password) {
  std::vector<uint8_t> body = {0, 4, 'M', 'Q', 'T', 'T', 4, 0x02, 0, 60};
  // Byte 7 holds the connect flags: 0x02 alone is a clean session, 0x82 adds a user, 0xC2 a user
  // and a password. The fields appended below must match these bits, so a password without a user
  // is left out of both.
  if (!user.empty()) body[7] |= 0x80 | (password.empty() ? 0 : 0x40);
  PutString(body, "readyprobe");
  if (!user.empty()) PutString(body, user);
  if (!user.empty() && !password.empty()) PutString(body, password);
  std::vector<uint8_t> p = {0x10};
  // A length of 200 becomes 0xC8 0x01: the low seven bits with the continuation bit, then the
  // rest. Zero would still give one byte.
  for (size_t n = body.size();;) {  // remaining length, 7 bits a byte
    uint8_t b = n & 0x7F;
    n >>= 7;
    p.push_back(n ? b | 0x80 : b);
    if (!n) break;
  }
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// One attempt: dial, CONNECT, read CONNACK within `wait`.
Answer Probe(int port, const std::vector<uint8_t>& connect, std::chrono::milliseconds wait) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Answer::kNone;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Answer out = Answer::kNone;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::send(fd, connect.data(), connect.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(connect.size())) {
    uint8_t ack[4];
    size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + wait;
    // The four bytes may arrive in pieces; `left` is computed anew each round so that `wait`
    // bounds the whole answer.
    while (got < sizeof ack) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t k = ::recv(fd, ack + got, sizeof ack - got, 0);
      if (k <= 0) break;
      got += static_cast<size_t>(k);
    }
    if (got == sizeof ack && ack[0] == 0x20 && ack[1] == 0x02) out = ack[3] == 0 ? Answer::kAccepted : Answer::kRefused;
  }
  ::close(fd);
  return out;
}

}  // namespace

bool WaitMqttReady(int port, const std::string& user, const std::string& password, std::chrono::milliseconds timeout) {
  const auto connect = ConnectPacket(user, password);
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The deadline is checked only after a probe, so even a zero timeout makes one attempt, and a
    // broker that connects but stays silent can hold the call for these 5 s.
    switch (Probe(port, connect, std::chrono::seconds(5))) {
      case Answer::kAccepted: return true;
      case Answer::kRefused: return false;
      case Answer::kNone: break;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vdr::testkit
