#include "qellib/common/update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "qellib/net/httpd/httpd.h"
#include "qellib/platform/process.h"
#include "tests/support/testsupport.h"

using namespace vdr;

namespace {
std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void Spit(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
}  // namespace

// A release server over loopback: the image, its detached signature, or an HTML error page.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys and signatures are made with the openssl command line, independently of our code.
    ASSERT_EQ(std::system("openssl ecparam -name prime256v1 -genkey -noout -out release.pem 2>/dev/null"), 0);
    ASSERT_EQ(std::system("openssl ec -in release.pem -pubout -out release.pub 2>/dev/null"), 0);
    ASSERT_EQ(std::system("openssl ecparam -name prime256v1 -genkey -noout -out other.pem 2>/dev/null"), 0);
    // A release is a program of this machine's kind; the words after it tell it apart.
    Spit("image.bin", Slurp("/bin/true") + "NEW EXECUTABLE BYTES");
    ASSERT_EQ(std::system("openssl dgst -sha256 -sign release.pem -out image.sig image.bin"), 0);
    ASSERT_EQ(std::system("openssl dgst -sha256 -sign other.pem -out forged.sig image.bin"), 0);
    // Signed, but no program of this machine: a script, and the same ELF file made for
    // another machine (e_machine 40, ARM) and for the other class.
    Spit("script.bin", "#!/bin/sh\necho hello\n");
    std::string arm = Slurp("/bin/true"), other_class = arm;
    arm[18] = 40, arm[19] = 0;
    other_class[4] = other_class[4] == 2 ? 1 : 2;
    Spit("arm.bin", arm);
    Spit("class.bin", other_class);
    for (const char* name : {"script", "arm", "class"}) {
      const std::string n = name;
      ASSERT_EQ(std::system(("openssl dgst -sha256 -sign release.pem -out " + n + ".sig " + n + ".bin").c_str()), 0);
    }
    update::SetReleaseKey(Slurp("release.pub"));
    Spit("app", "OLD EXECUTABLE");

    mux.Handle("/", [this](const httpd::Request& req, httpd::Response& res) {
      ++requests;
      if (req.path == "/good/app") res.body = Slurp("image.bin");
      else if (req.path == "/good/app.sig") res.body = Slurp("image.sig");
      else if (req.path == "/forged/app") res.body = Slurp("image.bin");
      else if (req.path == "/forged/app.sig") res.body = Slurp("forged.sig");
      else if (req.path == "/script/app" || req.path == "/arm/app" || req.path == "/class/app")
        res.body = Slurp(req.path.substr(1, req.path.size() - 5) + ".bin");
      else if (req.path == "/script/app.sig" || req.path == "/arm/app.sig" || req.path == "/class/app.sig")
        res.body = Slurp(req.path.substr(1, req.path.size() - 9) + ".sig");
      else if (req.path == "/big/app") res.body = std::string(3 * 1024 * 1024, 'x');
      else if (req.path == "/stalled/app") std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      else {
        res.status = 404;
        res.body = "<html><body>404 Not Found</body></html>";
      }
    });
    server = std::make_unique<httpd::Server>(mux);
    ASSERT_TRUE(server->Listen("127.0.0.1", 0).ok());
    server->Start();
    base = "http://127.0.0.1:" + std::to_string(server->Port());
  }
  void TearDown() override {
    update::SetReleaseKey("");
    update::SetLimits({});
  }

  testkit::TempWorkDir dir;
  httpd::Mux mux;
  std::unique_ptr<httpd::Server> server;
  std::atomic<int> requests{0};
  std::string base;
};

// The previous executable stays beside the new one as the way back until the new
// instance has taken over.
TEST_F(SelfUpdate, SignedImageReplacesTheExecutableAndKeepsTheOldOne) {
  std::string exe = (dir.Path() / "app").string();
  ASSERT_TRUE(update::DoUpdateAt(exe, "3.7.0", base + "/good/app").ok());
  EXPECT_EQ(Slurp(exe), Slurp("image.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / ".app.new"));
  EXPECT_EQ(Slurp((dir.Path() / ".app.old").string()), "OLD EXECUTABLE");
  EXPECT_TRUE((std::filesystem::status(exe).permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none);
  // On probation: the previous program is kept under a second name the probation names.
  const auto files = update::UpdateFiles::Of(exe);
  const auto trial = update::OnTrial(files);
  ASSERT_TRUE(trial.has_value());
  EXPECT_EQ(trial->version, "3.7.0");
  EXPECT_EQ(trial->previous, files.previous);
  EXPECT_EQ(trial->starts, 0);
  EXPECT_EQ(trial->served, 0);
  EXPECT_EQ(Slurp(files.previous), "OLD EXECUTABLE");
  update::Commit(files);
  for (const auto& gone : {files.old, files.previous, files.probation}) EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  EXPECT_EQ(Slurp(exe), Slurp("image.bin"));
}

// Every refusal is logged at Error with its reason; nothing of the release stays on disk.
TEST_F(SelfUpdate, RefusedReleasesAreLoggedAndLeaveItUntouched) {
  update::SetLimits({.stall = std::chrono::seconds(1), .takeover = std::chrono::seconds(30), .max_bytes = 2 * 1024 * 1024});
  struct Case {
    const char* release;
    std::string line;
  } cases[] = {
      {"forged", "自动更新失败:signature verification failed"},
      {"missing", "下载自动更新失败:Get \"" + base + "/missing/app\": status 404"},
      {"script", "自动更新失败:not an executable for this machine: no ELF header"},
      {"arm", "自动更新失败:not an executable for this machine: ELF machine 40 (this machine: "},
      {"class", "自动更新失败:not an executable for this machine: ELF class "},
      {"big", "下载自动更新失败:Get \"" + base + "/big/app\": larger than 2097152 bytes"},
      {"stalled", "下载自动更新失败:Get \"" + base + "/stalled/app\": nothing received for 1s"},
  };
  std::string exe = (dir.Path() / "app").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    testkit::LogCapture logs;
    EXPECT_FALSE(update::DoUpdateAt(exe, "3.7.0", base + "/" + c.release + "/app").ok());
    const auto entries = logs.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, qellog::Level::Error);
    EXPECT_EQ(entries[0].second.rfind(c.line, 0), 0u) << entries[0].second;
    EXPECT_EQ(Slurp(exe), "OLD EXECUTABLE");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / ".app.new"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / ".app.old"));
  }
}

TEST_F(SelfUpdate, NoKeyNoUpdate) {
  update::SetReleaseKey("");
  std::string exe = (dir.Path() / "app").string();
  testkit::LogCapture logs;
  EXPECT_FALSE(update::DoUpdateAt(exe, "3.7.0", base + "/good/app").ok());
  EXPECT_EQ(Slurp(exe), "OLD EXECUTABLE");
  EXPECT_EQ(logs.Messages(), std::vector<std::string>{"自动更新失败:no release key configured: update refused"});
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(SelfUpdate, SameOrEmptyVersionDownloadsNothing) {
  EXPECT_FALSE(update::UpdateSelf("3.6.2.92", "3.6.2.92", base + "/good/app"));
  EXPECT_FALSE(update::UpdateSelf("3.6.2.92", "", base + "/good/app"));
  EXPECT_EQ(requests.load(), 0);
}

// The file dance with a rename of the release into place that fails.
class FileDance : public ::testing::Test {
 protected:
  update::SwapOptions Failing() const {
    update::SwapOptions o;
    o.version = "9.9";
    o.rename = [](const std::string& from, const std::string& to) -> Status {
      return Error("rename " + from + " " + to + ": injected");
    };
    return o;
  }
  std::string Exe() const { return (dir.Path() / "vodaderav").string(); }
  update::UpdateFiles Files() const { return update::UpdateFiles::Of(Exe()); }
  // The unit's start step beside the program.
  std::string StartStep() const {
    const std::string script = (dir.Path() / "probation.sh").string();
    std::filesystem::copy_file(std::filesystem::path(testkit::SourceDir()) / "packaging" / "probation.sh", script);
    return script;
  }
  // "PREVIOUS" in place, then the release "RELEASE" of version 9.9 installed on trial.
  void InstallOnTrial() const {
    Spit(Exe(), "PREVIOUS");
    update::SwapOptions o;
    o.version = "9.9";
    ASSERT_TRUE(update::Install(Exe(), "RELEASE", o).ok());
  }

  testkit::TempWorkDir dir;
};

// A release that cannot be moved into place leaves the program and nothing of the update
// but the release.
TEST_F(FileDance, FailedMoveIntoPlaceLeavesTheProgram) {
  Spit(Exe(), "OLD");
  Spit(Files().old, "FROM AN EARLIER UPDATE");
  auto st = update::Install(Exe(), "NEW", Failing());
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.ErrorText().find(".vodaderav.new"), std::string::npos) << st.ErrorText();
  EXPECT_EQ(Slurp(Exe()), "OLD");
  for (const auto& gone : {Files().old, Files().previous, Files().probation}) EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
}

// The previous program keeps its file: the program's name and the two others are one file.
TEST_F(FileDance, ThePreviousProgramKeepsItsFile) {
  Spit(Exe(), "OLD");
  struct stat old_st {};
  ASSERT_EQ(::stat(Exe().c_str(), &old_st), 0);
  update::SwapOptions o;
  o.version = "9.9";
  ASSERT_TRUE(update::Install(Exe(), "NEW", o).ok());
  EXPECT_EQ(Slurp(Exe()), "NEW");
  for (const auto& name : {Files().old, Files().previous}) {
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_ino, old_st.st_ino) << name;
  }
}

// A probation whose release never took over, asked again from the program it would have
// replaced: that program is put back first and stays the way back; the release that never
// ran makes way for the new one.
TEST_F(FileDance, TheRunningProgramsFileIsNeverRemoved) {
  Spit(Exe(), "RUNNING");
  update::SwapOptions o;
  o.version = "9.9";
  ASSERT_TRUE(update::Install(Exe(), "NEVER RAN", o).ok());
  o.running = Files().previous;
  ASSERT_TRUE(update::Install(Exe(), "NEW", o).ok());
  EXPECT_EQ(Slurp(Exe()), "NEW");
  EXPECT_EQ(Slurp(Files().previous), "RUNNING");
  EXPECT_EQ(Slurp(Files().old), "RUNNING");
  EXPECT_FALSE(std::filesystem::exists(Files().fresh));
}

TEST_F(FileDance, UnwritableNewFileLeavesTheExecutable) {
  Spit(Exe(), "OLD");
  std::filesystem::create_directory(Files().fresh);  // cannot be opened for writing
  EXPECT_FALSE(update::Install(Exe(), "NEW", Failing()).ok());
  EXPECT_EQ(Slurp(Exe()), "OLD");
}

// A process killed after each step of the swap (the update's own process: no clean-up
// runs), then the unit's start step and the start's clean-up: at every step a runnable
// program has the program's name, it is the previous one or the release, and what is left
// on disk says which (on trial only when the release is in place).
TEST_F(FileDance, AKillAtEveryStepLeavesARunnableProgram) {
  const std::string script = StartStep();
  const std::string old_prog = Slurp("/bin/true") + "PREVIOUS", new_prog = Slurp("/bin/true") + "RELEASE";
  using S = update::SwapStep;
  for (S step : {S::kReleaseSynced, S::kPreviousKept, S::kProbationWritten, S::kReleaseInPlace, S::kFolderSynced}) {
    SCOPED_TRACE(static_cast<int>(step));
    for (const auto& f : std::filesystem::directory_iterator(dir.Path()))
      if (f.path().filename() != "probation.sh") std::filesystem::remove(f.path());
    Spit(Exe(), old_prog);
    std::filesystem::permissions(Exe(), std::filesystem::perms::owner_all);
    const pid_t child = ::fork();
    if (child == 0) {
      update::SwapOptions o;
      o.version = "9.9";
      o.after_step = [step](S s) {
        if (s == step) ::_exit(0);
      };
      (void)update::Install(Exe(), new_prog, o);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const bool swapped = step >= S::kReleaseInPlace;
    EXPECT_EQ(Slurp(Exe()), swapped ? new_prog : old_prog);
    EXPECT_EQ(std::system(("'" + Exe() + "'").c_str()), 0) << "the program's name holds no runnable program";
    EXPECT_EQ(update::OnTrial(Files()).has_value(), swapped);
    ASSERT_EQ(std::system(("sh '" + script + "'").c_str()), 0);
    update::CleanUpAtStart(Exe());
    EXPECT_EQ(std::system(("'" + Exe() + "'").c_str()), 0);
    EXPECT_EQ(Slurp(Exe()), swapped ? new_prog : old_prog);
    EXPECT_FALSE(std::filesystem::exists(Files().fresh));
    if (swapped) {
      EXPECT_EQ(update::OnTrial(Files())->starts, 1);
      EXPECT_EQ(Slurp(Files().previous), old_prog);
    } else {
      for (const auto& gone : {Files().old, Files().previous, Files().probation})
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
    }
  }
}

// The unit's start step counts the starts of a release on trial; the start that finds it
// started max_starts times puts the previous program back and leaves the reason.
TEST_F(FileDance, TheUnitsStartStepPutsThePreviousBackAfterItsStarts) {
  const std::string script = StartStep();
  InstallOnTrial();
  for (int start = 1; start <= update::kMaxTrialStarts; ++start) {
    ASSERT_EQ(std::system(("sh '" + script + "'").c_str()), 0);
    EXPECT_EQ(Slurp(Exe()), "RELEASE");
    ASSERT_TRUE(update::OnTrial(Files()).has_value());
    EXPECT_EQ(update::OnTrial(Files())->starts, start);
  }
  ASSERT_EQ(std::system(("sh '" + script + "'").c_str()), 0);
  EXPECT_EQ(Slurp(Exe()), "PREVIOUS");
  for (const auto& gone : {Files().old, Files().previous, Files().probation}) EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  EXPECT_EQ(Slurp(Files().note), "Error: 升级到版本 9.9 未完成，已换回上一版本：started 3 times without serving for 300s\n");
  // Nothing on trial: the step does nothing.
  ASSERT_EQ(std::system(("sh '" + script + "'").c_str()), 0);
  EXPECT_EQ(Slurp(Exe()), "PREVIOUS");
}

// A run that ended because it was asked to stop failed nothing: the first start after the
// stop counts from 1 again, and the starts after it count on (the note stays for the watcher).
TEST_F(FileDance, TheUnitsStartStepCountsAgainAfterAStopAskedFor) {
  const std::string script = StartStep();
  InstallOnTrial();
  const auto start = [&] { ASSERT_EQ(std::system(("sh '" + script + "'").c_str()), 0); };
  for (int k = 0; k < update::kMaxTrialStarts; ++k) start();
  auto p = update::ReadProbation(Files());
  ASSERT_TRUE(p.has_value());
  p->stopped = 1700000000;
  ASSERT_TRUE(update::WriteProbation(Files(), *p).ok());
  for (int expected = 1; expected <= update::kMaxTrialStarts; ++expected) {
    start();
    EXPECT_EQ(Slurp(Exe()), "RELEASE");
    ASSERT_TRUE(update::OnTrial(Files()).has_value());
    EXPECT_EQ(update::OnTrial(Files())->starts, expected);
    EXPECT_EQ(update::OnTrial(Files())->stopped, 1700000000);
  }
  start();
  EXPECT_EQ(Slurp(Exe()), "PREVIOUS");
  EXPECT_EQ(Slurp(Files().note), "Error: 升级到版本 9.9 未完成，已换回上一版本：started 3 times without serving for 300s\n");
}

bool WaitForFile(const std::filesystem::path& p) {
  for (int k = 0; k < 500 && !std::filesystem::exists(p); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return std::filesystem::exists(p);
}

// The hand-over beside an installed release: "app" (the release), ".app.old" (the program
// that ran before it), and restart.sh.
class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    Install();
    update::SetLimits({.takeover = std::chrono::seconds(1), .probation = std::chrono::seconds(2)});
  }
  void TearDown() override { update::SetLimits({}); }
  // The release on trial in place, the previous program under its two names.
  void Install() {
    Spit(Exe(), "PREVIOUS");
    update::SwapOptions o;
    o.version = "9.9";
    ASSERT_TRUE(update::Install(Exe(), "RELEASE", o).ok());
  }
  std::string Exe() const { return (dir.Path() / "app").string(); }
  std::string Old() const { return (dir.Path() / ".app.old").string(); }
  std::string Note() const { return (dir.Path() / ".app.handover").string(); }
  // restart.sh lines that note in the probation that process `pid` serves.
  static std::string Serves(const std::string& pid) {
    return "sed -e \"s/^served=.*/served=$(date +%s)/\" -e \"s/^pid=.*/pid=" + pid +
           "/\" .app.probation > p.tmp && mv p.tmp .app.probation\n";
  }

  testkit::TempWorkDir dir;
};

// A new instance that shows it runs removes the way back: the watcher ends with it. The
// script runs in a session of its own, with none of this process's descriptors.
TEST_F(HandOver, ANewInstanceThatServesEndsIt) {
  int held = ::open("held-open", O_CREAT | O_WRONLY, 0644);  // not close-on-exec
  ASSERT_GE(held, 3);
  std::string fd = std::to_string(held);
  Spit("restart.sh", "s=$(cut -d' ' -f6 /proc/$$/stat)\n"
                     "if [ -e /proc/$$/fd/" + fd + " ]; then f=inherited; else f=clean; fi\n"
                     "echo \"$s $f\" > out.tmp && mv out.tmp out && rm .app.probation\n");
  testkit::LogCapture logs;
  EXPECT_TRUE(update::HandOver(Exe(), "9.9").ok());
  std::istringstream out(Slurp("out"));
  long sid = 0;
  std::string files;
  out >> sid >> files;
  EXPECT_NE(sid, 0);
  EXPECT_NE(sid, static_cast<long>(::getsid(0)));
  EXPECT_EQ(files, "clean");
  EXPECT_EQ(Slurp(Exe()), "RELEASE");
  EXPECT_FALSE(std::filesystem::exists(Note()));
  EXPECT_TRUE(logs.Messages().empty());
  ::close(held);
}

// restart.sh, or the release it starts, ends with a failure, or nothing serves within the
// bound: the previous executable is back under the program's name, what restart.sh still
// runs is ended, and the reason is logged at Error and returned.
TEST_F(HandOver, AFailureOrNoServiceWithinTheBoundPutsThePreviousBack) {
  struct Case {
    const char* what;
    std::string script;
    std::string reason;
  } cases[] = {
      {"exits 1", "exit 1\n", "exited with status 1"},
      {"a release that exits at once", "exec /bin/false\n", "exited with status 1"},
      {"ends well, nothing serves", "true\n", "did not serve within 1s"},
      {"runs, never serves", "echo $$ > pid\nexec sleep 30\n", "did not serve within 1s"},
      // Served, then its process ended during the probation.
      {"serves, then exits 3", Serves("$$") + "sleep 0.3\nexit 3\n", "exited with status 3"},
      {"serves, then is killed", Serves("$$") + "sleep 0.3\nkill -9 $$\n", "ended by signal 9"},
      {"serves from another process, which ends",
       "sh -c 'sleep 0.5' & " + Serves("$!").substr(0, Serves("$!").size() - 1) + "\necho $! > pid\nexit 0\n",
       "ended after serving 0s of its 2s probation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install();
    std::filesystem::remove(dir.Path() / "pid");
    Spit("restart.sh", c.script);
    testkit::LogCapture logs;
    auto st = update::HandOver(Exe(), "9.9");
    // The seconds served may cross a second boundary: "0s" or "1s".
    std::string line = "Error: 升级到版本 9.9 未完成，已换回上一版本：" + c.reason;
    std::string got = "Error: " + st.ErrorText();
    if (const auto at = c.reason.find("0s of"); at != std::string::npos && got.find("1s of") != std::string::npos)
      line.replace(line.find("0s of"), 5, "1s of");
    EXPECT_EQ(got, line);
    ASSERT_EQ(logs.Entries().size(), 1u);
    EXPECT_EQ(logs.Entries()[0], std::make_pair(qellog::Level::Error, line));
    EXPECT_EQ(Slurp(Exe()), "PREVIOUS");
    EXPECT_FALSE(std::filesystem::exists(Old()));
    EXPECT_FALSE(std::filesystem::exists(Note()));
    EXPECT_FALSE(update::ReadProbation(update::UpdateFiles::Of(Exe())).has_value());
    if (std::filesystem::exists(dir.Path() / "pid")) {
      const int pid = std::stoi(Slurp("pid"));
      EXPECT_TRUE(::kill(pid, 0) != 0 || platform::ProcessEnded(pid)) << "the release still runs";
    }
  }
}

// The release was asked to stop (it notes stopped= and its pid before it ends), after it
// served or before: no failure. The watcher ends with success, leaves the release in place
// and its probation on disk, and runs restart.sh no second time.
TEST_F(HandOver, AStopAskedForLeavesTheTrialForTheNextStart) {
  const std::string stop = "sed -e \"s/^stopped=.*/stopped=$(date +%s)/\" -e \"s/^pid=.*/pid=$$/\" .app.probation > s.tmp"
                           " && mv s.tmp .app.probation\n";
  struct Case {
    const char* what;
    std::string script;
  } cases[] = {
      {"served, then stopped", Serves("$$") + "sleep 0.3\n" + stop + "exit 0\n"},
      {"stopped, then ended by its signal", Serves("$$") + "sleep 0.3\n" + stop + "kill -TERM $$\n"},
      {"stopped before it served", stop + "exit 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install();
    std::filesystem::remove(dir.Path() / "runs");
    Spit("restart.sh", "echo run >> runs\n" + c.script);
    testkit::LogCapture logs;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(update::HandOver(Exe(), "9.9").ok());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1)) << "waited for its bound";
    EXPECT_TRUE(logs.Messages().empty());
    EXPECT_EQ(Slurp(Exe()), "RELEASE");
    EXPECT_FALSE(std::filesystem::exists(Note()));
    const auto trial = update::OnTrial(update::UpdateFiles::Of(Exe()));
    ASSERT_TRUE(trial.has_value());
    EXPECT_GT(trial->stopped, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Slurp("runs"), "run\n");
  }
}

// The previous executable cannot be put back (a folder stands in the program's place): the
// failure says so with the system's error number, and the previous file stays where it was.
TEST_F(HandOver, APreviousVersionThatCannotBePutBackIsReportedSo) {
  std::filesystem::remove(Exe());
  std::filesystem::create_directory(Exe());
  Spit((std::filesystem::path(Exe()) / "inside").string(), "x");
  Spit("restart.sh", "exit 1\n");
  testkit::LogCapture logs;
  auto st = update::HandOver(Exe(), "9.9");
  const std::string line = "Error: 升级到版本 9.9 未完成，未能换回上一版本（错误码 " + std::to_string(EISDIR) +
                           "）：exited with status 1";
  EXPECT_EQ("Error: " + st.ErrorText(), line);
  EXPECT_TRUE(logs.Contains(line));
  EXPECT_FALSE(logs.Contains("已换回上一版本"));
  EXPECT_EQ(Slurp(Old()), "PREVIOUS");
}

// A restart.sh the shell cannot read: the shell's own words, then the failure, both at
// Error; the previous executable is back at once. RestartAt waits a second first.
TEST_F(HandOver, AScriptThatCannotBeStartedPutsThePreviousBackAtOnce) {
  struct Case {
    const char* what;
    const char* script;  // nullptr: no restart.sh
    std::string result;
  } cases[] = {
      {"missing", nullptr, "Result: sh: 0: cannot open " + (dir.Path() / "restart.sh").string() + ": No such file"},
      {"broken", "if then\n", "Result: " + (dir.Path() / "restart.sh").string() + ": 1: Syntax error: \"then\" unexpected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install();
    std::filesystem::remove(dir.Path() / "restart.sh");
    if (c.script) Spit("restart.sh", c.script);
    testkit::FakeClockScope clk;
    testkit::LogCapture logs;
    auto st = update::RestartAt(Exe(), "9.9");
    ASSERT_EQ(clk->Pauses().size(), 1u);
    EXPECT_EQ(clk->Pauses()[0], std::chrono::seconds(1));
    EXPECT_EQ(st.ErrorText(), "exit status 2");
    const auto entries = logs.Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], std::make_pair(qellog::Level::Error, c.result));
    EXPECT_EQ(entries[1].first, qellog::Level::Error);
    EXPECT_EQ(entries[1].second, "Error: exit status 2（" + (dir.Path() / "restart.sh").string() + "），已换回上一版本");
    EXPECT_EQ(Slurp(Exe()), "PREVIOUS");
  }
}

// The next start logs what the watcher left and removes it, and a release a stop left
// half-downloaded.
TEST_F(HandOver, TheNextStartLogsTheReasonAndRemovesLeftovers) {
  Spit(Note(), "Error: 升级到版本 9.9 未完成，已换回上一版本：did not serve within 30s\n");
  Spit((dir.Path() / ".app.new").string(), "HALF");
  testkit::LogCapture logs;
  update::CleanUpAtStart(Exe());
  ASSERT_EQ(logs.Entries().size(), 1u);
  EXPECT_EQ(logs.Entries()[0],
            std::make_pair(qellog::Level::Error, std::string("Error: 升级到版本 9.9 未完成，已换回上一版本：did not serve within 30s")));
  EXPECT_FALSE(std::filesystem::exists(Note()));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / ".app.new"));
  update::CleanUpAtStart(Exe());  // nothing left: nothing logged
  EXPECT_EQ(logs.Entries().size(), 1u);
}

TEST(Restart, InstalledPathTakesBackTheUpdatesNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/k7/vodaderav", "/opt/k7/vodaderav"},
      {"/opt/k7/.vodaderav.old", "/opt/k7/vodaderav"},
      {"/opt/k7/.vodaderav.old (deleted)", "/opt/k7/vodaderav"},
      {"/opt/k7/vodaderav (deleted)", "/opt/k7/vodaderav"},
      {"/opt/k7/.old", "/opt/k7/.old"},
      {"/opt/k7/vodaderav.old", "/opt/k7/vodaderav.old"},
      {"/usr/bin/sleep", "/usr/bin/sleep"},
  };
  for (const auto& [reported, installed] : cases) EXPECT_EQ(update::InstalledPath(reported), installed) << reported;
}
