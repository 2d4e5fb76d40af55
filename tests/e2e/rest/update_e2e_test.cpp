// POST /do-update on the real binary (a link to the build's executable in the working
// directory, so that the update replaces that link only): a release is installed only when
// its detached signature verifies against the deployment's release key; then restart.sh
// beside the executable runs. Keys and signatures come from the openssl command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "qellib/platform/process.h"
#include "tests/e2e/rest/update_fixture.h"

namespace vdr::resttest {
namespace {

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
  if (!ServeThisBuildAsRelease()) GTEST_SKIP() << "this build's program is over the 256 MiB a release may have";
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
  // The new instance writes its pid over the old one's: a read between the two sees none.
  for (int k = 0; k < 2000 && (PidIn(pid_file) == old->Pid() || PidIn(pid_file) <= 0); ++k)
    std::this_thread::sleep_for(10ms);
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
// (The watcher sees the unit's start step count a second start.)
TEST_F(WayBack, UnitRestartReleaseThatExitsAtOnce) {
  FailsAndComesBack(Restart::kUnit, "false", "ended without serving (started 2 times)");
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

// A release on trial (this build's program) that is asked to stop once it serves, by hand
// (SIGTERM) or by the unit (`systemctl stop`: SIGTERM, and the unit does not start it again):
// it stays installed, restart.sh does not run again, nothing is started, and its probation
// stays on disk; started again, it serves and is kept after its probation.
class StopDuringProbation : public WayBack, public ::testing::WithParamInterface<WayBack::Restart> {};

TEST_P(StopDuringProbation, KeepsTheReleaseForTheNextStart) {
  const Restart how = GetParam();
  if (!ServeThisBuildAsRelease()) GTEST_SKIP() << "this build's program is over the 256 MiB a release may have";
  WriteConfig(R"(,"Update":{"TakeoverSeconds":30,"ProbationSeconds":8})");
  service = StartAs(how);
  const auto bin = dir.Path() / "bin";
  // Every run of restart.sh, in both ways.
  const auto runs = how == Restart::kPlain ? bin / "restarted" : state / "systemctl.calls";
  if (how == Restart::kPlain) dir.WriteFile("bin/restart.sh", "echo run >> \"$(dirname \"$0\")/restarted\"\nexec \"$(dirname \"$0\")/vodaderav\"\n");
  const int asker = PidIn(tmp / "app.pid");
  const ino_t previous = Inode(exe);
  ASSERT_EQ(Update("3.6.2.93", "next").body, Ok("null"));

  // Serving on trial: the probation names the new instance.
  const auto probation = bin / ".vodaderav.probation";
  const auto field = [&](const std::string& key) {
    const std::string text = "\n" + Slurp(probation);
    const auto at = text.find("\n" + key + "=");
    return at == std::string::npos ? 0L : std::atol(text.c_str() + at + key.size() + 2);
  };
  int trial = 0;
  for (int k = 0; k < 600 && (trial == 0 || trial == asker); ++k) {
    if (field("served") > 0) trial = static_cast<int>(field("pid"));
    if (trial == 0 || trial == asker) std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(trial, 0) << Logs();
  ASSERT_NE(trial, asker);
  const ino_t release = Inode(exe);
  ASSERT_NE(release, previous);
  const int watcher = Watcher(previous, asker);
  ASSERT_GT(watcher, 0);
  const auto lines = [](const std::filesystem::path& p) { const auto t = Slurp(p); return std::count(t.begin(), t.end(), '\n'); };
  EXPECT_EQ(lines(runs), 1) << "restart.sh ran: " << Slurp(runs);

  if (how == Restart::kUnit) dir.WriteFile("unit/stop", "");  // the unit starts nothing after the stop
  ASSERT_EQ(::kill(trial, SIGTERM), 0);
  EXPECT_TRUE(WaitForLog("版本 3.6.2.93 试用期间服务被停止，试用期在下次启动时重新开始")) << Logs();
  for (int k = 0; k < 1000 && !platform::ProcessEnded(trial); ++k) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(platform::ProcessEnded(trial));
  for (int k = 0; k < 500 && !platform::ProcessEnded(watcher); ++k) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(platform::ProcessEnded(watcher)) << "the watcher still runs";
  std::this_thread::sleep_for(2s);  // what a rollback would do by now
  EXPECT_EQ(Inode(exe), release) << "the previous program was put back";
  EXPECT_TRUE(std::filesystem::exists(bin / ".vodaderav.previous"));
  EXPECT_FALSE(std::filesystem::exists(bin / ".vodaderav.handover"));
  EXPECT_GT(field("stopped"), 0) << Slurp(probation);
  EXPECT_EQ(lines(runs), 1) << "restart.sh ran again: " << Slurp(runs);
  EXPECT_NE(testkit::HttpDo("GET", port, "/version").status, 200) << "something was started";
  EXPECT_EQ(Logs().find("未完成，已换回上一版本"), std::string::npos) << Logs();

  // Started again: the trial goes on, and the release is kept after its probation.
  std::filesystem::remove(state / "stop");
  service = StartAs(how);
  EXPECT_EQ(Inode("/proc/" + std::to_string(PidIn(tmp / "app.pid")) + "/exe"), release);
  EXPECT_TRUE(WaitForLog("升级到版本 3.6.2.93 已运行满试用期 8s，保留新版本，上一版本已删除")) << Logs();
  for (const auto& gone : {probation, bin / ".vodaderav.old", bin / ".vodaderav.previous"})
    EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  EXPECT_EQ(Inode(exe), release);
  EXPECT_EQ(testkit::HttpDo("GET", port, "/version").status, 200);
  EXPECT_EQ(Logs().find("未完成，已换回上一版本"), std::string::npos) << Logs();
}

INSTANTIATE_TEST_SUITE_P(ByHandAndUnderTheUnit, StopDuringProbation,
                         ::testing::Values(WayBack::Restart::kPlain, WayBack::Restart::kUnit),
                         [](const auto& info) { return info.param == WayBack::Restart::kPlain ? "ByHand" : "UnderTheUnit"; });

// The way back needs no process of the update: with the watcher killed (kill -9) once the
// release serves, or every process of the service killed right after the swap (a power
// cut) and the unit started again, the unit's start step puts the previous program back
// after the release's third start.
class WayBackWithoutTheUpdatesProcesses : public WayBack {
 protected:
  void ComesBack(bool power_cut) {
    env.push_back("RELEASE_EXIT_AFTER_MS=3000");
    const std::string line = "Error: 升级到版本 3.6.2.93 未完成，已换回上一版本：started 3 times without serving for 300s";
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
      for (int k = 0; k < 1000 && (watcher = Watcher(running, asker)) == 0; ++k) std::this_thread::sleep_for(10ms);
      ASSERT_GT(watcher, 0);
      // Once the hand-over has begun: the unit has started the release once.
      const auto probation = dir.Path() / "bin" / ".vodaderav.probation";
      for (int k = 0; k < 1000 && Slurp(probation).find("\nstarts=1\n") == std::string::npos; ++k)
        std::this_thread::sleep_for(10ms);
      ::kill(watcher, SIGKILL);
      ask.join();
      EXPECT_TRUE(Serves(60s)) << Logs();
    }
    for (int k = 0; k < 300 && service->Stderr().find(line) == std::string::npos; ++k) std::this_thread::sleep_for(100ms);
    EXPECT_NE(service->Stderr().find(line), std::string::npos) << service->Stderr();
    EXPECT_EQ(Inode(exe), running);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "bin" / ".vodaderav.probation"));
  }
};

TEST_F(WayBackWithoutTheUpdatesProcesses, WatcherKilled) { ComesBack(false); }
TEST_F(WayBackWithoutTheUpdatesProcesses, PowerCutRightAfterTheSwap) { ComesBack(true); }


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
