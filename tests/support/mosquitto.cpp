/*
 * Runs a mosquitto broker as a child process and answers questions about its clients by reading
 * its log file. The constructor writes the password file and the configuration, and a start
 * launches the broker on them and probes it with a real login until it accepts. The log queries
 * read the file afresh on each call, so the waiting methods simply repeat them until the deadline.
 * Port, configuration and process belong together: a new port takes effect only through a
 * rewritten configuration and a new process.
 */
#include "tests/support/mosquitto.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/mqtt_ready.h"
#include "tests/support/testsupport.h"

namespace vdr::testkit {
namespace {

constexpr const char kBroker[] = "/usr/sbin/mosquitto";
constexpr const char kPasswd[] = "/usr/bin/mosquitto_passwd";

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
    // Reading "1700000000: c1 1 a/b" with QoS gives qos "1" and topic "a/b". Without QoS the topic
    // would be "1" and "a/b" is left over, so the subscription line is dropped here.
    if (topic.empty() || (ss >> rest)) continue;  // some other line of this client
    if (with_qos && (qos.size() != 1 || !isdigit(static_cast<unsigned char>(qos[0])))) continue;
    out.push_back(topic);
  }
  return out;
}

}  // namespace

bool Mosquitto::Available() { return ::access(kBroker, X_OK) == 0 && ::access(kPasswd, X_OK) == 0; }

Mosquitto::Mosquitto(std::string dir, std::string user, std::string password, bool start)
    : dir_(std::move(dir)), user_(std::move(user)), password_(std::move(password)), port_(FreePort()) {
  conf_ = dir_ + "/mosquitto.conf";
  log_ = dir_ + "/mosquitto.log";
  const std::string pw = dir_ + "/mosquitto.passwd";
  // mosquitto_passwd without -c updates an existing file, so an empty one is made first.
  std::ofstream(pw) << "";
  std::string cmd = std::string(kPasswd) + " -b '" + pw + "' '" + user_ + "' '" + password_ + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "mosquitto_passwd failed";
  WriteConf();
  if (start) Start();
}

void Mosquitto::WriteConf() const {
  // The temporary stream is closed at the end of this statement, so the user line appended below
  // lands behind the complete text. Opening truncates, so a second call replaces the old port.
  std::ofstream(conf_) << "listener " << port_ << " 127.0.0.1\n"
                       << "allow_anonymous false\npassword_file " << dir_ << "/mosquitto.passwd\n"
                       << "log_dest file " << log_ << "\nlog_type subscribe\nlog_type unsubscribe\n"
                       << "log_type notice\nconnection_messages true\n";
  // Run as root, mosquitto would switch to its own user and could not write the log here.
  if (const passwd* me = ::getpwuid(::getuid())) std::ofstream(conf_, std::ios::app) << "user " << me->pw_name << "\n";
}

Mosquitto::~Mosquitto() { Stop(); }

bool Mosquitto::Start() {
  for (int attempt = 1;; ++attempt) {
    proc_ = std::make_unique<Process>(std::vector<std::string>{kBroker, "-c", conf_}, dir_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (proc_->Running() && std::chrono::steady_clock::now() < end) {
      // The short timeout brings the loop back to Running(), so a broker that has exited is not
      // probed for the whole 30 s.
      if (WaitMqttReady(port_, user_, password_, std::chrono::milliseconds(200))) return true;
    }
    // Another program took the free port before mosquitto bound it.
    if (given_ || proc_->Running() || attempt == 3) break;
    // Reached only after the first or second attempt, when the broker has exited and nobody has
    // asked for the port. The broker learns its port from the configuration, hence the rewrite
    // before the next launch.
    port_ = FreePort();
    WriteConf();
  }
  std::string log;
  for (const auto& l : Log()) log += l + "\n";
  ADD_FAILURE() << "mosquitto did not start on port " << port_ << ":\n" << log;
  return false;
}

void Mosquitto::Stop() {
  if (!proc_) return;
  proc_->Signal(SIGTERM);
  // A negative result means the broker was still running after 5 s. The reset then runs the
  // Process destructor, which reaps a killed broker and checks its error output. A second Stop()
  // finds no process and returns.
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
  // The deadline is checked before the look, so a zero timeout gives false without reading the
  // log.
  while (std::chrono::steady_clock::now() < end) {
    if (Subscribed(prefix).size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool Mosquitto::WaitLog(const std::string& needle, std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // Searches the whole log each time, so a line written before the call counts too.
    for (const auto& l : Log())
      if (l.find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace vdr::testkit
