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

class SelfUpdate : public RestService {
 protected:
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

// A restart.sh that the shell reads but that fails: logged, the old process runs on, and the
// next update is tried.
TEST_F(SelfUpdate, FailingRestartShIsLoggedInNormalMode) {
  dir.WriteFile("bin/restart.sh", "echo cannot restart >&2\nexit 1\n");
  auto p = StartNormal();
  EXPECT_EQ(Update("3.6.2.93", "signed").body, Ok("null"));
  EXPECT_TRUE(WaitForLog("Error: exit status 1")) << Logs();
  EXPECT_TRUE(WaitForLog("Result: "));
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
  EXPECT_TRUE(p->WaitForOutput("Error: exit status 2", 5s));
  EXPECT_EQ(Update("3.6.2.94", "signed").body, Ok("null"));
  EXPECT_EQ(cloud.Count("GET", "/release/signed/vodaderav"), 2);
  EXPECT_TRUE(p->Running());
}

// The pid in app.pid, or 0.
int PidIn(const std::filesystem::path& file) {
  const std::string text = Slurp(file);
  return text.empty() || text.find_first_not_of("0123456789") != std::string::npos ? 0 : std::stoi(text);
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
  // Up and in charge: the previous executable is gone.
  EXPECT_TRUE(WaitForLog("新K7服务已运行", 2)) << Logs();
  EXPECT_FALSE(std::filesystem::exists(previous));
}

}  // namespace
}  // namespace vdr::resttest
