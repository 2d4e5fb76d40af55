// A release that serves for a while and then exits with status 1, for the self-update
// tests: as a new instance of the service does, it ends the instance named by
// $TMPDIR/app.pid and takes its place there, answers every request on the REST port of
// ./config.json (the version route's reply, version 3.6.2.93) and notes in its probation
// that it serves; after RELEASE_EXIT_AFTER_MS (10000 by default) it exits with status 1.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "qellib/common/update/update.h"
#include "qellib/platform/process.h"

int main() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string pid_file = std::string(tmp ? tmp : "/tmp") + "/app.pid";
  long old = 0;
  if (std::ifstream in(pid_file); in >> old && old > 0 && old != ::getpid()) {
    ::kill(static_cast<pid_t>(old), SIGKILL);
    for (int k = 0; k < 500 && !vdr::platform::ProcessEnded(static_cast<int>(old)); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ofstream(pid_file) << ::getpid();

  std::stringstream config;
  config << std::ifstream("config.json").rdbuf();
  std::smatch m;
  const std::string text = config.str();
  if (!std::regex_search(text, m, std::regex("\"Port\"\\s*:\\s*(\\d+)"))) return 3;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(m[1])));
  // The ended instance's port may still be closing.
  for (int k = 0; ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++k) {
    if (k > 250) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::listen(fd, 64);
  vdr::update::ServingOnTrial(vdr::update::ExecutablePath());

  const char* after = std::getenv("RELEASE_EXIT_AFTER_MS");
  std::thread([ms = after ? std::atol(after) : 10000L] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::_Exit(1);
  }).detach();
  const std::string body = R"({"code":200,"data":"3.6.2.93","msg":"ok"})";
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  for (;;) {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    char buf[4096];
    (void)::read(c, buf, sizeof buf);
    (void)::write(c, reply.data(), reply.size());
    ::close(c);
  }
}
