// The installation's systemd unit and its restart.sh: the unit is one that systemd takes
// without a word, and README's installation section says what they say.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/testsupport.h"

namespace {

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The command's exit status and what it wrote on both streams.
std::pair<int, std::string> RunCommand(const std::string& command) {
  std::string out;
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return {-1, ""};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return {::pclose(p), out};
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

const std::filesystem::path kPackaging = std::filesystem::path(vdr::testkit::SourceDir()) / "packaging";

// systemd-analyze checks that the program exists: the unit's working folder is a temporary
// one here, holding a program; everything else is checked as it stands.
TEST(Packaging, SystemdTakesTheUnit) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) GTEST_SKIP() << "no systemd-analyze here";
  vdr::testkit::TempWorkDir dir;
  const auto folder = dir.Path() / "opt";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file("/bin/true", folder / "vodaderav");
  std::string unit = Slurp(kPackaging / "vodaderav.service");
  ASSERT_NE(unit.find("WorkingDirectory=/opt/vodaderav\n"), std::string::npos);
  ReplaceAll(unit, "/opt/vodaderav", folder.string());
  std::ofstream(dir.Path() / "vodaderav.service") << unit;
  const auto [status, out] = RunCommand("systemd-analyze verify '" + (dir.Path() / "vodaderav.service").string() + "'");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");  // an unknown or misspelt key is only a warning
}

// What README's installation section says is what the files hold.
TEST(Packaging, ReadmeQuotesTheUnitAndRestartSh) {
  const std::string readme = Slurp(std::filesystem::path(vdr::testkit::SourceDir()) / "README.md");
  const auto section = readme.find("## Installing at a venue");
  ASSERT_NE(section, std::string::npos);
  const std::string text = readme.substr(section, readme.find("\n## ", section + 1) - section);
  const std::string unit = Slurp(kPackaging / "vodaderav.service");
  for (const char* line : {"WorkingDirectory=/opt/vodaderav", "ExecStart=/opt/vodaderav/vodaderav", "Restart=on-failure",
                           "RestartSec=10", "KillSignal=SIGTERM", "KillMode=process"}) {
    EXPECT_NE(unit.find(std::string(line) + "\n"), std::string::npos) << line;
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  const std::string restart = Slurp(kPackaging / "restart.sh");
  const auto exec = restart.find("exec ");
  ASSERT_NE(exec, std::string::npos);
  const std::string command = restart.substr(exec, restart.find('\n', exec) - exec);
  EXPECT_NE(text.find("    " + command + "\n"), std::string::npos) << command;
}

}  // namespace
