// The self-update fixtures over the real binary in normal mode: a release server on the
// fake cloud (releases signed with a key made by the openssl command line), the program in a
// folder of its own beside restart.sh, and, where systemd is absent, the unit's restart
// policy emulated by a shell loop.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/e2e/rest/rest_service.h"

namespace vdr::resttest {
inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline ino_t Inode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The pid in app.pid, or 0.
inline int PidIn(const std::filesystem::path& file) {
  std::string text = Slurp(file);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? 0 : std::stoi(text);
}

class SelfUpdate : public RestService {
 protected:
  // A hand-over that shows nothing within 4 s puts the previous executable back.
  std::string ExtraConfig() const override { return R"(,"Update":{"TakeoverSeconds":4})"; }
  void SetUp() override {
    RestService::SetUp();
    const auto d = dir.Path();
    const std::string q = "'" + d.string() + "/";
    ASSERT_EQ(std::system(("openssl ecparam -name prime256v1 -genkey -noout -out " + q + "release.pem' 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(("openssl ec -in " + q + "release.pem' -pubout -out " + q + "release.pub' 2>/dev/null").c_str()), 0);
    // A release is a program of this machine's kind; the line after it tells it apart.
    kImage = Slurp("/bin/true") + "the next release\n";
    dir.WriteFile("image", kImage);
    dir.WriteFile("script", "#!/bin/sh\necho the next release\n");
    ASSERT_EQ(std::system(("openssl dgst -sha256 -sign " + q + "release.pem' -out " + q + "script.sig' " + q + "script'").c_str()), 0);
    ASSERT_EQ(std::system(("openssl dgst -sha256 -sign " + q + "release.pem' -out " + q + "image.sig' " + q + "image'").c_str()), 0);
    const std::string image = Slurp(d / "image"), sig = Slurp(d / "image.sig");
    ASSERT_FALSE(sig.empty());
    const auto bytes = [](std::string b) { return fakecloud::Reply{200, std::move(b), "application/octet-stream"}; };
    cloud.SetRoute("GET", "/release/signed/vodaderav", bytes(image));
    cloud.SetRoute("GET", "/release/signed/vodaderav.sig", bytes(sig));
    cloud.SetRoute("GET", "/release/unsigned/vodaderav", bytes(image));  // no .sig beside it
    cloud.SetRoute("GET", "/release/tampered/vodaderav", bytes(image + "rm -rf ~\n"));
    cloud.SetRoute("GET", "/release/tampered/vodaderav.sig", bytes(sig));
    cloud.SetRoute("GET", "/release/truncated/vodaderav", bytes(image.substr(0, image.size() / 2)));
    cloud.SetRoute("GET", "/release/truncated/vodaderav.sig", bytes(sig));
    cloud.SetRoute("GET", "/release/script/vodaderav", bytes(Slurp(d / "script")));
    cloud.SetRoute("GET", "/release/script/vodaderav.sig", bytes(Slurp(d / "script.sig")));
    // Signed releases that do not run: one that exits at once, one that ends the running
    // instance as a new one would and then never serves.
    for (const auto& [name, file] : {std::pair{"false", std::string("/bin/false")},
                                     {"silent", testkit::BuiltProgram("tests/e2e/rest/release_never_serves")},
                                     {"serves", testkit::BuiltProgram("tests/e2e/rest/release_serves_then_exits")}}) {
      std::filesystem::copy_file(file, d / name);
      ASSERT_EQ(std::system(("openssl dgst -sha256 -sign " + q + "release.pem' -out " + q + name + ".sig' " + q + name + "'").c_str()), 0);
      cloud.SetRoute("GET", std::string("/release/") + name + "/vodaderav", bytes(Slurp(d / name)));
      cloud.SetRoute("GET", std::string("/release/") + name + "/vodaderav.sig", bytes(Slurp(d / (std::string(name) + ".sig"))));
    }

    std::filesystem::create_directories(d / "bin");
    exe = d / "bin" / "vodaderav";
    std::error_code ec;
    std::filesystem::create_hard_link(testkit::BuiltProgram("vodaderav/vodaderav"), exe, ec);
    if (ec) std::filesystem::copy_file(testkit::BuiltProgram("vodaderav/vodaderav"), exe);
    dir.WriteFile("bin/restart.sh", "#!/bin/sh\necho restarted > \"$(dirname \"$0\")/restarted\"\n");
    program = exe.string();
    env.push_back("VDR_RELEASEKEYFILE=" + (d / "release.pub").string());
  }

  testkit::HttpReply Update(const std::string& ver, const std::string& release) {
    return testkit::HttpDo("POST", port, "/do-update",
                           R"({"updateVer":")" + ver + R"(","updateUrl":")" + cloud.BaseURL() + "/release/" + release +
                               R"(/vodaderav"})");
  }

  // This build's program as a release at /release/next/vodaderav, signed under the
  // deployment's key; false when it is over the 256 MiB a release may have (a sanitizer build).
  bool ServeThisBuildAsRelease() {
    const auto d = dir.Path();
    const std::string q = "'" + d.string() + "/";
    const auto built = testkit::BuiltProgram("vodaderav/vodaderav");
    if (std::filesystem::file_size(built) > 256u * 1024 * 1024) return false;
    std::filesystem::copy_file(built, d / "release", std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(std::system(("openssl dgst -sha256 -sign " + q + "release.pem' -out " + q + "release.sig' " + q + "release'").c_str()), 0);
    const auto bytes = [](std::string b) { return fakecloud::Reply{200, std::move(b), "application/octet-stream"}; };
    cloud.SetRoute("GET", "/release/next/vodaderav", bytes(Slurp(d / "release")));
    cloud.SetRoute("GET", "/release/next/vodaderav.sig", bytes(Slurp(d / "release.sig")));
    return true;
  }

  // Normal mode, as an installation runs it: started, and its REST port answering.
  std::unique_ptr<testkit::Process> StartNormal() {
    dir.WriteFile("icon.ico", "icon");
    auto p = Launch({}, env, program);
    for (int k = 0; k < 1000 && testkit::HttpDo("GET", port, "/version").status != 200; ++k)
      std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(WaitForLog("新K7服务已运行")) << Logs();
    return p;
  }

  std::string kImage;
  std::filesystem::path exe;
};

// Where systemd is absent, the unit's restart is emulated: a shell loop runs ExecStartPre
// (probation.sh beside the program) and ExecStart in the working folder and starts both again
// 1 s (RestartSec) after the program ends with a failure, and a
// `systemctl` on PATH takes "--no-block restart vodaderav.service" as the unit does
// (KillMode=process: SIGTERM to the main process only, which is then started again at once;
// each call is noted in systemctl.calls).
inline constexpr const char* kUnitLoop = R"sh(state=$1; shift
while [ ! -e "$state/stop" ]; do
  /bin/sh "$(dirname "$1")/probation.sh"
  "$@" & echo $! > "$state/main.pid"
  wait $!; st=$?
  if [ -e "$state/restart" ]; then rm -f "$state/restart"; continue; fi
  [ "$st" -eq 0 ] && break
  sleep 1
done
)sh";
inline constexpr const char* kSystemctl = R"sh(#!/bin/sh
[ "$*" = "--no-block restart vodaderav.service" ] || { echo "systemctl: not emulated: $*" >&2; exit 1; }
echo "$*" >> "$UNIT_STATE/systemctl.calls"
touch "$UNIT_STATE/restart"
kill -TERM "$(cat "$UNIT_STATE/main.pid")" 2>/dev/null
exit 0
)sh";

// A signed release that does not run: the previous version runs again and serves, and the
// instance that runs logs why at Error; its file is the program's again.
class WayBack : public SelfUpdate {
 public:
  enum class Restart { kPlain, kUnit };

 protected:

  void TearDown() override {
    // What the test started that is no child of it: the emulated unit's main process and an
    // instance the watcher started, each when it runs this folder's program.
    std::filesystem::create_directories(state);
    dir.WriteFile("unit/stop", "");
    for (const auto& file : {state / "main.pid", tmp / "app.pid"}) {
      const int pid = PidIn(file);
      std::error_code ec;
      const auto image = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
      if (pid > 0 && image.starts_with(dir.Path().string())) ::kill(pid, SIGKILL);
    }
  }

  // Starts the service in normal mode (under the emulated unit for kUnit) and waits until it
  // serves.
  std::unique_ptr<testkit::Process> StartAs(Restart how) {
    dir.WriteFile("icon.ico", "icon");
    std::unique_ptr<testkit::Process> p;
    if (how == Restart::kPlain) {
      dir.WriteFile("bin/restart.sh", "exec \"$(dirname \"$0\")/vodaderav\"\n");
      p = Launch({}, env, program);
    } else {
      std::filesystem::create_directories(state);
      std::filesystem::create_directories(dir.Path() / "fakebin");
      std::filesystem::copy_file(kPackagingRestart, dir.Path() / "bin" / "restart.sh",
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::copy_file(kPackagingProbation, dir.Path() / "bin" / "probation.sh",
                                 std::filesystem::copy_options::overwrite_existing);
      dir.WriteFile("fakebin/systemctl", kSystemctl);
      std::filesystem::permissions(dir.Path() / "fakebin" / "systemctl", std::filesystem::perms::owner_all);
      dir.WriteFile("unit-loop.sh", kUnitLoop);
      auto unit_env = env;
      unit_env.push_back("UNIT_STATE=" + state.string());
      unit_env.push_back("PATH=" + (dir.Path() / "fakebin").string() + ":" + std::getenv("PATH"));
      p = Launch({(dir.Path() / "unit-loop.sh").string(), state.string(), exe.string()}, unit_env, "/bin/sh");
    }
    EXPECT_TRUE(Serves(40s)) << Logs();
    EXPECT_TRUE(WaitForLog("新K7服务已运行")) << Logs();
    return p;
  }

  // Whether the previous version serves, tried until `within` has passed (at least once).
  bool Serves(std::chrono::seconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
      if (testkit::HttpDo("GET", port, "/version").body == Ok("\"3.6.2.92\"")) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // The update to a release that does not run, and the way back within 60 s.
  // `reason`: the rollback's reason, or its first words ("started 3 times|did not serve…" for
  // either of two that race).
  void FailsAndComesBack(Restart how, const std::string& release, const std::string& reason) {
    service = StartAs(how);
    const int first = PidIn(tmp / "app.pid");
    const ino_t running = Inode(exe);
    ASSERT_EQ(Update("3.6.2.93", release).body, Ok("null"));
    const auto asked = std::chrono::steady_clock::now();
    const std::string prefix = "Error: 升级到版本 3.6.2.93 未完成，已换回上一版本：";
    std::string line = prefix + reason.substr(0, reason.find('|'));
    if (const auto bar = reason.find('|'); bar != std::string::npos) {
      for (int k = 0; k < 600 && Logs().find(line) == std::string::npos; ++k) {
        if (Logs().find(prefix + reason.substr(bar + 1)) != std::string::npos) line = prefix + reason.substr(bar + 1);
        std::this_thread::sleep_for(100ms);
      }
    }
    EXPECT_TRUE(WaitForLog(line)) << Logs();
    EXPECT_TRUE(Serves(60s)) << Logs();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s);
    const std::string logs = Logs();
    const auto at = logs.find(line);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(logs.rfind("\terror\t", at), std::string::npos);
    EXPECT_GT(logs.rfind("\terror\t", at), logs.rfind('\n', at));
    EXPECT_EQ(Inode(exe), running) << "the previous executable is not back";
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bin" / ".vodaderav.old"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bin" / ".vodaderav.handover"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bin" / ".vodaderav.probation"));
    // The instance that serves runs the program's file.
    const int now = PidIn(tmp / "app.pid");
    EXPECT_EQ(Inode("/proc/" + std::to_string(now) + "/exe"), running) << now << " " << first;
  }

  // The watcher of the hand-over: a copy of the instance that asked (`asker`; its program,
  // the previous one); 0 when there is none.
  // The program is a hard link to the build's, which the services of other tests run too:
  // the watcher is the process of that file whose program is named inside this test's folder.
  int Watcher(ino_t previous, int asker) const {
    const std::string mine = dir.Path().string() + "/";
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (Inode(e.path() / "exe") != previous || std::stoi(name) == asker) continue;
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path() / "exe", ec).string().starts_with(mine)) return std::stoi(name);
    }
    return 0;
  }

  const std::filesystem::path kPackagingRestart = std::filesystem::path(testkit::SourceDir()) / "packaging" / "restart.sh";
  const std::filesystem::path kPackagingProbation = std::filesystem::path(testkit::SourceDir()) / "packaging" / "probation.sh";
  std::filesystem::path state = dir.Path() / "unit";
  std::unique_ptr<testkit::Process> service;
};

}  // namespace vdr::resttest
