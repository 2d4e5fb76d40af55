// POST /do-update on the real binary (a link to the build's executable in the working
// directory, so that the update replaces that link only): a release is installed only when
// its detached signature verifies against the deployment's release key; then restart.sh
// beside the executable runs. Keys and signatures come from the openssl command line.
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
namespace {

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ino_t Inode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The pid in app.pid, or 0.
int PidIn(const std::filesystem::path& file) {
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

TEST_F(SelfUpdate, OnlyASignedReleaseIsInstalledAndThenRestartShRuns) {
  auto p = Start();
  const ino_t running = Inode(exe);
  ASSERT_NE(running, 0u);

  // The running version: nothing is downloaded.
  EXPECT_EQ(Update("3.6.2.92", "signed").body, Refused("执行升级出错"));
  EXPECT_EQ(cloud.Count("GET", "/release/signed/vodaderav"), 0);
  // Without a signature, and with bytes the signature does not cover.
  for (const char* release : {"unsigned", "tampered"}) {
    SCOPED_TRACE(release);
    auto r = Update("3.6.2.93", release);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, Refused("执行升级出错"));
    EXPECT_EQ(cloud.Count("GET", std::string("/release/") + release + "/vodaderav"), 1);
  }
  EXPECT_EQ(Inode(exe), running) << "the executable was touched";
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bin" / ".vodaderav.new"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bin" / "restarted"));

  auto r = Update("3.6.2.93", "signed");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Ok("null"));
  EXPECT_TRUE(p->WaitForOutput("新CAN服务 正在从版本：3.6.2.92 升级到 版本：3.6.2.93 之后将自动重启！", 5s)) << p->Stdout();
  EXPECT_EQ(Slurp(exe), kImage);
  // The way back, until a new instance has taken over.
  EXPECT_EQ(Inode(dir.Path() / "bin" / ".vodaderav.old"), running);
  const auto marker = dir.Path() / "bin" / "restarted";
  for (int k = 0; k < 500 && !std::filesystem::exists(marker); ++k) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Slurp(marker), "restarted\n");
  // One update at a time: once the restart has started, the flag stays set until the
  // restart replaces this process.
  EXPECT_EQ(Update("3.6.2.94", "signed").body, Refused("执行升级出错"));
  // The build's executable, linked at the start, is not the file that was replaced.
  EXPECT_GT(std::filesystem::file_size(testkit::BuiltProgram("vodaderav/vodaderav")), kImage.size());
}

// In normal mode, as a venue runs it: every refused release is logged at Error with its
// reason, leaves the executable in place and frees the update for the next try.
TEST_F(SelfUpdate, RefusedReleasesAreLoggedInNormalMode) {
  auto p = StartNormal();
  const ino_t running = Inode(exe);
  const std::pair<const char*, std::string> reasons[] = {
      {"tampered", "自动更新失败:signature verification failed"},
      {"unsigned", "下载自动更新失败:signature: Get \"" + cloud.BaseURL() + "/release/unsigned/vodaderav.sig\": status 404"},
      {"truncated", "自动更新失败:signature verification failed"},
      {"script", "自动更新失败:not an executable for this machine: no ELF header"},
  };
  std::map<std::string, int> seen;
  for (const auto& [release, reason] : reasons) {
    SCOPED_TRACE(release);
    EXPECT_EQ(Update("3.6.2.93", release).body, Refused("执行升级出错"));
    EXPECT_EQ(cloud.Count("GET", std::string("/release/") + release + "/vodaderav"), 1);
    EXPECT_TRUE(WaitForLog(reason, ++seen[reason])) << Logs();
    const std::string logs = Logs();
    const auto at = logs.rfind(reason);
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(logs.rfind("\terror\t", at), std::string::npos);
    EXPECT_GT(logs.rfind("\terror\t", at), logs.rfind('\n', at));  // on the reason's own line
  }
  EXPECT_EQ(Inode(exe), running) << "the executable was touched";
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bin" / ".vodaderav.new"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bin" / ".vodaderav.old"));
  EXPECT_TRUE(p->Running());
}

// A restart.sh that the shell reads but that fails: logged at Error, the previous executable
// is back in place, the old process runs on, and the next update is tried.
TEST_F(SelfUpdate, FailingRestartShIsLoggedInNormalMode) {
  dir.WriteFile("bin/restart.sh", "echo cannot restart >&2\nexit 1\n");
  auto p = StartNormal();
  const ino_t running = Inode(exe);
  EXPECT_EQ(Update("3.6.2.93", "signed").body, Ok("null"));
  EXPECT_TRUE(WaitForLog("\terror\t")) << Logs();
  EXPECT_TRUE(WaitForLog("Error: 升级到版本 3.6.2.93 未完成，已换回上一版本：exited with status 1")) << Logs();
  EXPECT_EQ(Logs().find("Result: \n"), std::string::npos);
  EXPECT_EQ(Inode(exe), running);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bin" / ".vodaderav.old"));
  EXPECT_EQ(Update("3.6.2.94", "signed").body, Ok("null"));
  EXPECT_EQ(cloud.Count("GET", "/release/signed/vodaderav"), 2);
  EXPECT_TRUE(p->Running());
}


// A restart that cannot be started: the shell's words and the failure are logged, the old
// process runs on, and the next update is tried.
TEST_F(SelfUpdate, MissingRestartShIsLoggedAndTheNextUpdateIsTried) {
  std::filesystem::remove(dir.Path() / "bin" / "restart.sh");
  auto p = Start();
  EXPECT_EQ(Update("3.6.2.93", "signed").body, Ok("null"));
  EXPECT_TRUE(p->WaitForOutput("Result: sh: 0: cannot open " + (dir.Path() / "bin" / "restart.sh").string() +
                                   ": No such file",
                               10s))
      << p->Stdout();
  EXPECT_TRUE(p->WaitForOutput("\terror\tupdate/update.cpp", 5s));
  EXPECT_TRUE(p->WaitForOutput("Error: exit status 2（" + (dir.Path() / "bin" / "restart.sh").string() + "），已换回上一版本", 5s));
  EXPECT_EQ(Update("3.6.2.94", "signed").body, Ok("null"));
  EXPECT_EQ(cloud.Count("GET", "/release/signed/vodaderav"), 2);
  EXPECT_TRUE(p->Running());
}


// The whole cycle in normal mode, as an installation has it: the executable and a one-line
// restart.sh in one folder, a release (this build's executable) signed under the
// deployment's key. The new instance ends the old one, writes its pid and serves on the
// same port.
TEST_F(SelfUpdate, TheRestartHandsOverToTheNewInstance) {
  const auto d = dir.Path();
  const std::string q = "'" + d.string() + "/";
  // A release is downloaded up to 256 MiB; a sanitizer build's program is larger than that.
  const auto built = testkit::BuiltProgram("vodaderav/vodaderav");
  if (std::filesystem::file_size(built) > 256u * 1024 * 1024) {
    GTEST_SKIP() << "this build's program is over the 256 MiB a release may have (a sanitizer build)";
  }
  std::filesystem::copy_file(built, d / "release");
  ASSERT_EQ(std::system(("openssl dgst -sha256 -sign " + q + "release.pem' -out " + q + "release.sig' " + q + "release'").c_str()), 0);
  const auto bytes = [](std::string b) { return fakecloud::Reply{200, std::move(b), "application/octet-stream"}; };
  cloud.SetRoute("GET", "/release/next/vodaderav", bytes(Slurp(d / "release")));
  cloud.SetRoute("GET", "/release/next/vodaderav.sig", bytes(Slurp(d / "release.sig")));
  dir.WriteFile("bin/restart.sh", "exec \"$(dirname \"$0\")/vodaderav\"\n");
  dir.WriteFile("icon.ico", "icon");
  // A whole start of the new instance within the bound; a short probation.
  WriteConfig(R"(,"Update":{"TakeoverSeconds":30,"ProbationSeconds":3})");

  auto old = Launch({}, env, program);
  const auto pid_file = tmp / "app.pid";
  // The instance that restart.sh starts is no child of this test: ended here, whatever happens.
  struct EndNewInstance {
    std::filesystem::path pid_file, exe;
    int old_pid;
    ~EndNewInstance() {
      const int pid = PidIn(pid_file);
      if (pid <= 0 || pid == old_pid) return;
      std::error_code ec;
      if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != exe) return;
      ::kill(pid, SIGTERM);
      for (int k = 0; k < 1000 && ::kill(pid, 0) == 0; ++k) std::this_thread::sleep_for(10ms);
    }
  } end_new{pid_file, exe, old->Pid()};
  for (int k = 0; k < 2000 && PidIn(pid_file) != old->Pid(); ++k) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(PidIn(pid_file), old->Pid());
  for (int k = 0; k < 1000 && testkit::HttpDo("GET", port, "/version").status != 200; ++k) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(testkit::HttpDo("GET", port, "/version").body, Ok("\"3.6.2.92\""));

  EXPECT_EQ(Update("3.6.2.93", "next").body, Ok("null"));
  const auto previous = d / "bin" / ".vodaderav.old";
  EXPECT_TRUE(std::filesystem::exists(previous));  // the way back, while the new instance starts
  EXPECT_EQ(old->Wait(30s), 128 + SIGKILL) << Logs();
  for (int k = 0; k < 2000 && PidIn(pid_file) == old->Pid(); ++k) std::this_thread::sleep_for(10ms);
  const int next = PidIn(pid_file);
  ASSERT_GT(next, 0);
  ASSERT_NE(next, old->Pid());
  std::error_code ec;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(next) + "/exe", ec), exe);
  testkit::HttpReply version;
  for (int k = 0; k < 1500 && version.status != 200; ++k) {
    version = testkit::HttpDo("GET", port, "/version");
    if (version.status != 200) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(version.body, Ok("\"3.6.2.92\"")) << Logs();
  EXPECT_TRUE(WaitForLog("[ERROR] K7服务已启动 线程ID:" + std::to_string(old->Pid()) + "  强制退出重启启动当前程序"))
      << Logs();
  EXPECT_TRUE(WaitForLog("K7管理服务 【正常模式】", 2));
  EXPECT_TRUE(WaitForLog("新K7服务已运行", 2)) << Logs();
  // On probation: the previous program is kept, and no other update is taken.
  const auto probation = d / "bin" / ".vodaderav.probation";
  EXPECT_TRUE(std::filesystem::exists(previous));
  EXPECT_TRUE(std::filesystem::exists(probation));
  EXPECT_EQ(Update("3.6.2.94", "next").body, Refused("执行升级出错"));
  EXPECT_TRUE(WaitForLog("自动更新未执行:版本 3.6.2.93 正在试用，还需 ")) << Logs();
  // Served out its probation: kept, and the previous program is gone.
  EXPECT_TRUE(WaitForLog("升级到版本 3.6.2.93 已运行满试用期 3s，保留新版本，上一版本已删除")) << Logs();
  EXPECT_FALSE(std::filesystem::exists(previous));
  EXPECT_FALSE(std::filesystem::exists(probation));
  EXPECT_FALSE(std::filesystem::exists(d / "bin" / ".vodaderav.previous"));
  EXPECT_EQ(testkit::HttpDo("GET", port, "/version").status, 200);
}

// Where systemd is absent, the unit's restart is emulated: a shell loop runs ExecStartPre
// (probation.sh beside the program) and ExecStart in the working folder and starts both again
// 1 s (RestartSec) after the program ends with a failure, and a
// `systemctl` on PATH takes "--no-block restart vodaderav.service" as the unit does
// (KillMode=process: SIGTERM to the main process only, which is then started again at once).
constexpr const char* kUnitLoop = R"sh(state=$1; shift
while [ ! -e "$state/stop" ]; do
  /bin/sh "$(dirname "$1")/probation.sh"
  "$@" & echo $! > "$state/main.pid"
  wait $!; st=$?
  if [ -e "$state/restart" ]; then rm -f "$state/restart"; continue; fi
  [ "$st" -eq 0 ] && break
  sleep 1
done
)sh";
constexpr const char* kSystemctl = R"sh(#!/bin/sh
[ "$*" = "--no-block restart vodaderav.service" ] || { echo "systemctl: not emulated: $*" >&2; exit 1; }
touch "$UNIT_STATE/restart"
kill -TERM "$(cat "$UNIT_STATE/main.pid")" 2>/dev/null
exit 0
)sh";

// A signed release that does not run: the previous version runs again and serves, and the
// instance that runs logs why at Error; its file is the program's again.
class WayBack : public SelfUpdate {
 protected:
  enum class Restart { kPlain, kUnit };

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
    EXPECT_TRUE(Serves(20s)) << Logs();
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
  static int Watcher(ino_t previous, int asker) {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (Inode(e.path() / "exe") == previous && std::stoi(name) != asker) return std::stoi(name);
    }
    return 0;
  }

  const std::filesystem::path kPackagingRestart = std::filesystem::path(testkit::SourceDir()) / "packaging" / "restart.sh";
  const std::filesystem::path kPackagingProbation = std::filesystem::path(testkit::SourceDir()) / "packaging" / "probation.sh";
  std::filesystem::path state = dir.Path() / "unit";
  std::unique_ptr<testkit::Process> service;
};

// The plain restart.sh starts the release, which exits at once: the instance that asked runs
// on and says why.
TEST_F(WayBack, PlainRestartReleaseThatExitsAtOnce) { FailsAndComesBack(Restart::kPlain, "false", "exited with status 1"); }
// The release ends the running instance and never serves: the watcher starts the previous
// version through restart.sh.
TEST_F(WayBack, PlainRestartReleaseThatNeverServes) {
  FailsAndComesBack(Restart::kPlain, "silent", "did not serve within 4s");
}
// Under the unit the release fails at every start, or runs and never serves: the previous
// version is back and the unit starts it.
// (The unit's start step, after three starts, or the watcher's bound, whichever comes first.)
TEST_F(WayBack, UnitRestartReleaseThatExitsAtOnce) {
  FailsAndComesBack(Restart::kUnit, "false", "started 3 times without serving for 300s|did not serve within 4s");
}
TEST_F(WayBack, UnitRestartReleaseThatNeverServes) { FailsAndComesBack(Restart::kUnit, "silent", "did not serve within 4s"); }

// After a failed hand-over the next update keeps the running program's file: it becomes the
// way back, never removed.
TEST_F(WayBack, AnUpdateAfterAFailedHandOverKeepsTheRunningProgram) {
  FailsAndComesBack(Restart::kPlain, "false", "exited with status 1");
  const int pid = PidIn(tmp / "app.pid");
  const ino_t running = Inode(exe);
  ASSERT_EQ(Update("3.6.2.94", "false").body, Ok("null")) << Logs();
  EXPECT_EQ(Inode(dir.Path() / "bin" / ".vodaderav.old"), running);
  struct stat st {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, running);
  EXPECT_GT(st.st_nlink, 0u) << "the running program's file was removed";
  EXPECT_TRUE(WaitForLog("Error: 升级到版本 3.6.2.94 未完成，已换回上一版本：exited with status 1")) << Logs();
  EXPECT_EQ(Inode(exe), running);
}

// A release that serves and then exits with status 1 after 10 s, under the unit: the
// watcher sees its process end during its probation, the previous version serves again and
// stays, and says why on standard error (the journal) and in the log.
TEST_F(WayBack, UnitReleaseThatServesThenExitsComesBackAndStays) {
  env.push_back("RELEASE_EXIT_AFTER_MS=10000");
  service = StartAs(Restart::kUnit);
  const ino_t running = Inode(exe);
  ASSERT_EQ(Update("3.6.2.93", "serves").body, Ok("null"));
  const auto asked = std::chrono::steady_clock::now();
  testkit::HttpReply version;
  for (int k = 0; k < 300 && version.body != Ok("\"3.6.2.93\""); ++k) {
    version = testkit::HttpDo("GET", port, "/version");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(version.body, Ok("\"3.6.2.93\"")) << "the release never served";
  const std::string line = "Error: 升级到版本 3.6.2.93 未完成，已换回上一版本：ended after serving ";
  for (int k = 0; k < 900 && service->Stderr().find(line) == std::string::npos; ++k) std::this_thread::sleep_for(100ms);
  EXPECT_NE(service->Stderr().find(line), std::string::npos) << service->Stderr();
  EXPECT_TRUE(Serves(30s)) << Logs();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 90s);
  EXPECT_TRUE(WaitForLog(line)) << Logs();
  // It stays: the same instance serves the previous version a while later.
  const int pid = PidIn(tmp / "app.pid");
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(Serves(1s));
  EXPECT_EQ(PidIn(tmp / "app.pid"), pid);
  EXPECT_EQ(Inode(exe), running);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bin" / ".vodaderav.probation"));
}

// The way back needs no process of the update: with the watcher killed (kill -9) once the
// release serves, or every process of the service killed right after the swap (a power
// cut) and the unit started again, the unit's start step puts the previous program back
// after the release's third start.
TEST_F(WayBack, UnitWayBackOutlivesTheWatcherAndAPowerCut) {
  env.push_back("RELEASE_EXIT_AFTER_MS=1500");
  const std::string line = "Error: 升级到版本 3.6.2.93 未完成，已换回上一版本：started 3 times without serving for 300s";
  for (const bool power_cut : {false, true}) {
    SCOPED_TRACE(power_cut ? "power cut after the swap" : "watcher killed");
    service = StartAs(Restart::kUnit);
    const ino_t running = Inode(exe);
    const int asker = PidIn(tmp / "app.pid");
    std::thread ask([&] { (void)Update("3.6.2.93", "serves"); });
    if (power_cut) {
      for (int k = 0; k < 2000 && Inode(exe) == running; ++k) std::this_thread::sleep_for(2ms);
      ASSERT_NE(Inode(exe), running) << "no swap";
      service->Kill();
      (void)service->Wait();
      ::kill(PidIn(state / "main.pid"), SIGKILL);
      if (const int w = Watcher(running, asker); w > 0) ::kill(w, SIGKILL);
      ask.join();
      std::filesystem::remove(state / "restart");
      service = StartAs(Restart::kUnit);  // serves once the previous program is back
    } else {
      int watcher = 0;
      for (int k = 0; k < 300 && (watcher = Watcher(running, asker)) == 0; ++k) std::this_thread::sleep_for(20ms);
      ASSERT_GT(watcher, 0);
      for (int k = 0; k < 300 && testkit::HttpDo("GET", port, "/version").body != Ok("\"3.6.2.93\""); ++k)
        std::this_thread::sleep_for(20ms);
      ::kill(watcher, SIGKILL);
      ask.join();
      EXPECT_TRUE(Serves(60s)) << Logs();
    }
    for (int k = 0; k < 300 && service->Stderr().find(line) == std::string::npos; ++k) std::this_thread::sleep_for(100ms);
    EXPECT_NE(service->Stderr().find(line), std::string::npos) << service->Stderr();
    EXPECT_EQ(Inode(exe), running);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bin" / ".vodaderav.probation"));
    // The next round starts from a quiet unit.
    dir.WriteFile("unit/stop", "");
    ::kill(PidIn(state / "main.pid"), SIGKILL);
    (void)service->Wait(20s);
    std::filesystem::remove(state / "stop");
  }
}

// Hand-overs with the plain restart.sh, one after the other: each new instance ends the one
// before and takes its ports, also while they are still closing.
TEST_F(WayBack, TwentyHandOversInARowAllTakeOver) {
  service = StartAs(Restart::kPlain);
  std::vector<std::unique_ptr<testkit::Process>> instances;
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE(round);
    const int before = PidIn(tmp / "app.pid");
    // As the watcher runs it: restart.sh with /bin/sh in the working folder.
    instances.push_back(Launch({"bin/restart.sh"}, env, "/bin/sh"));
    for (int k = 0; k < 1000 && (PidIn(tmp / "app.pid") == before || !Serves(0s)); ++k) std::this_thread::sleep_for(20ms);
    ASSERT_NE(PidIn(tmp / "app.pid"), before) << Logs();
    ASSERT_TRUE(Serves(20s)) << Logs();
    ASSERT_TRUE(instances.back()->Running()) << instances.back()->Stderr();
  }
  // No start failed on a port of the instance it ended.
  for (const char* fatal : {"端口 error listen", "开启rest服务失败", "开启管理服务失败"})
    EXPECT_EQ(Logs().find(fatal), std::string::npos) << Logs();
}

// A request while an update is under way, or for the running version, is answered as before
// and logged with the reason.
TEST_F(SelfUpdate, RequestsThatAreNotCarriedOutSayWhy) {
  cloud.Delay("GET", "/release/signed/vodaderav", 1500ms);
  auto p = StartNormal();
  EXPECT_EQ(Update("3.6.2.92", "signed").body, Refused("执行升级出错"));
  EXPECT_TRUE(WaitForLog("自动更新未执行:版本 3.6.2.92 正在运行")) << Logs();
  std::thread first([&] { (void)Update("3.6.2.93", "signed"); });
  for (int k = 0; k < 200 && cloud.Count("GET", "/release/signed/vodaderav") == 0; ++k) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Update("3.6.2.94", "signed").body, Refused("执行升级出错"));
  EXPECT_TRUE(WaitForLog("自动更新未执行:另一次升级正在下载、安装或等待新版本接手")) << Logs();
  first.join();
  EXPECT_EQ(cloud.Count("GET", "/release/signed/vodaderav"), 1);
  EXPECT_TRUE(WaitForLog("未完成，已换回上一版本")) << Logs();  // the signed image serves nothing
}

// A release half downloaded when the service was stopped is removed at the next start.
TEST_F(SelfUpdate, AReleaseLeftByAStopIsRemovedAtTheNextStart) {
  dir.WriteFile("bin/.vodaderav.new", "half a release");
  auto p = StartNormal();
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bin" / ".vodaderav.new"));
}

}  // namespace
}  // namespace vdr::resttest
