#include "tests/support/mosquitto.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/testsupport.h"

namespace vdr::testkit {
namespace {

constexpr const char kBroker[] = "/usr/sbin/mosquitto";
constexpr const char kPasswd[] = "/usr/bin/mosquitto_passwd";

bool Connectable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// "1700000000: <client> <qos> <topic>" (subscribe) or "1700000000: <client> <topic>".
std::vector<std::string> Topics(const std::vector<std::string>& log, const std::string& prefix, bool with_qos) {
  std::vector<std::string> out;
  for (const auto& l : log) {
    auto colon = l.find(": ");
    if (colon == std::string::npos) continue;
    std::istringstream ss(l.substr(colon + 2));
    std::string client, qos, topic;
    ss >> client;
    if (client.rfind(prefix, 0) != 0) continue;
    if (with_qos) ss >> qos;
    ss >> topic;
    std::string rest;
    if (topic.empty() || (ss >> rest)) continue;  // some other line of this client
    if (with_qos && (qos.size() != 1 || !isdigit(static_cast<unsigned char>(qos[0])))) continue;
    out.push_back(topic);
  }
  return out;
}

}  // namespace

bool Mosquitto::Available() { return ::access(kBroker, X_OK) == 0 && ::access(kPasswd, X_OK) == 0; }

Mosquitto::Mosquitto(std::string dir, std::string user, std::string password, bool start)
    : dir_(std::move(dir)), port_(FreePort()) {
  conf_ = dir_ + "/mosquitto.conf";
  log_ = dir_ + "/mosquitto.log";
  const std::string pw = dir_ + "/mosquitto.passwd";
  std::ofstream(pw) << "";
  std::string cmd = std::string(kPasswd) + " -b '" + pw + "' '" + user + "' '" + password + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "mosquitto_passwd failed";
  std::ofstream(conf_) << "listener " << port_ << " 127.0.0.1\n"
                       << "allow_anonymous false\npassword_file " << pw << "\n"
                       << "log_dest file " << log_ << "\nlog_type subscribe\nlog_type unsubscribe\n"
                       << "log_type notice\nconnection_messages true\n";
  // Run as root, mosquitto would switch to its own user and could not write the log here.
  if (const passwd* me = ::getpwuid(::getuid())) std::ofstream(conf_, std::ios::app) << "user " << me->pw_name << "\n";
  if (start) Start();
}

Mosquitto::~Mosquitto() { Stop(); }

bool Mosquitto::Start() {
  proc_ = std::make_unique<Process>(std::vector<std::string>{kBroker, "-c", conf_}, dir_);
  for (int k = 0; k < 500; ++k) {
    if (Connectable(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "mosquitto did not start";
  return false;
}

void Mosquitto::Stop() {
  if (!proc_) return;
  proc_->Signal(SIGTERM);
  if (proc_->Wait(std::chrono::seconds(5)) < 0) proc_->Kill();
  proc_.reset();
}

std::vector<std::string> Mosquitto::Log() const { return Lines(log_); }

std::vector<std::string> Mosquitto::Subscribed(const std::string& prefix) const {
  return Topics(Log(), prefix, true);
}

std::vector<std::string> Mosquitto::Unsubscribed(const std::string& prefix) const {
  auto all = Topics(Log(), prefix, false);
  // An unsubscription line has no QoS; a subscription line would parse as (qos, topic).
  std::vector<std::string> out;
  for (auto& t : all) {
    if (t.size() == 1 && isdigit(static_cast<unsigned char>(t[0]))) continue;
    out.push_back(t);
  }
  return out;
}

bool Mosquitto::WaitSubscribed(const std::string& prefix, size_t n, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (Subscribed(prefix).size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool Mosquitto::WaitLog(const std::string& needle, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& l : Log())
      if (l.find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace vdr::testkit
