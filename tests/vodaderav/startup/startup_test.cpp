/*
 * Exercises what happens as the process starts and ends: option parsing, the pid file, the offline
 * configuration laid over the file's, and the fault record in panic.log with the releases that run
 * after it. Tests that touch files work in a temporary directory, so relative names such as
 * panic.log land there. Where a fault has to end a process, a probe program or a death test takes
 * that part, and the test judges it by its exit status, its output and the files it leaves.
 */
#include "vodaderav/startup/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "qellib/common/qellog/qellog.h"
#include "tests/support/process.h"
#include "tests/support/testsupport.h"

using namespace vdr;

TEST(Startup, BannerForm) {
  // The leading dashes end in a space, while the trailing ones follow the title directly.
  EXPECT_EQ(startup::Banner("初始化CAN通讯"), "- - - - - - - - - - 初始化CAN通讯- - - - - - - - - -");
}

TEST(Startup, OptionParsing) {
  // debug is compared only for accepted arguments; refused ones are checked for the exit status
  // instead.
  struct Case {
    std::vector<std::string> args;
    bool ok, debug;
  } cases[] = {
      {{}, true, false},
      {{"-debug"}, true, true},
      {{"--debug"}, true, true},
      {{"-debug=false"}, true, false},
      {{"-debug=true", "extra", "-x"}, true, true},  // arguments after the options are ignored
      {{"-x"}, false, false},
      {{"-h"}, false, false},
      {{"-debug=maybe"}, false, false},
  };
  for (const auto& c : cases) {
    // Element 0 is the program name, as in main. All strings must be in storage before their
    // pointers are taken, because a growing vector would move them and leave argv dangling.
    std::vector<std::string> storage = {"vodaderav"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    bool debug = false;
    int status = 0;
    EXPECT_EQ(startup::ParseOptions(static_cast<int>(argv.size()), argv.data(), debug, status), c.ok) << c.args.size();
    // Refused options ask for status 2, and so does -h.
    if (c.ok) EXPECT_EQ(debug, c.debug);
    else EXPECT_EQ(status, 2);
  }
}

TEST(Startup, PidFileThatNamesNoOlderInstanceEndsNothing) {
  testkit::TempWorkDir dir;
  EXPECT_TRUE(startup::ProcExsit(dir.Path().string()).ok());  // no file
  // Text that is no number, the value 0, the test's own pid and a number above the largest pid
  // Linux gives out. Taking 0 or the own pid for an older instance would be fatal here: a signal
  // to 0 reaches the whole process group, and one to the own pid ends the test.
  for (const std::string& content : {std::string("abc"), std::string("0"), std::to_string(::getpid()),
                                     std::string("999999999")}) {
    dir.WriteFile("app.pid", content);
    EXPECT_TRUE(startup::ProcExsit(dir.Path().string()).ok()) << content;
  }
  startup::SingleInstance(dir.Path().string());
  // The file still held 999999999 from the last round, so this also shows that the old content is
  // replaced.
  EXPECT_EQ(dir.ReadFile("app.pid"), std::to_string(::getpid()));
}

TEST(Startup, FaultRecordReplacesPanicLog) {
  testkit::TempWorkDir dir;
  dir.WriteFile("panic.log", "an older record\n");
  startup::PrintErr("runtime error: index out of range");
  std::string text = dir.ReadFile("panic.log");
  EXPECT_EQ(text.find("older"), std::string::npos);
  // The first line holds date and time, an optional fraction, the numeric offset, the zone name
  // and an m=+ reading with nine decimals. The leading ^ ties it to the start of the file.
  std::regex first(R"(^panic:panic at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? [+-]\d{4} \S+ m=\+\d+\.\d{9}\n)");
  EXPECT_TRUE(std::regex_search(text, first)) << text;
  EXPECT_NE(text.find("\npanic:runtime error: index out of range\n"), std::string::npos);
  int frames = 0;
  // Each search resumes one character past the last hit, so every frame line is counted once.
  for (auto pos = text.find("panic:[func:"); pos != std::string::npos; pos = text.find("panic:[func:", pos + 1)) ++frames;
  EXPECT_GE(frames, 1);
  EXPECT_LE(frames, 10);
}

// An exception that leaves the main thread: the record comes first, with the recording
// function as frame 0 and then the faulting code, each with its source file and line; the
// releases run after it and the process ends with status 1.
TEST(Startup, FaultOnTheMainThreadNamesTheFaultingSourceLine) {
  testkit::TempWorkDir dir;
  // The fault ends its process, so it happens in a program of its own, started in dir so that its
  // panic.log can be read here.
  testkit::Process probe({testkit::BuiltProgram("tests/vodaderav/startup/startup_fault_probe")}, dir.Path().string());
  EXPECT_EQ(probe.Wait(), 1);
  const std::string out = probe.Stdout();
  std::smatch m;
  // The probe prints the number of its faulting line. Frame 1 is compared with that, so edits to
  // the probe do not break this test.
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(fault line (\d+))"))) << out;
  const std::string line = m[1];
  EXPECT_NE(out.find("release db"), std::string::npos) << out;
  EXPECT_EQ(out.find("not reached"), std::string::npos);

  const std::string text = dir.ReadFile("panic.log");
  EXPECT_NE(text.find("\npanic:index out of range [5] with length 5\n"), std::string::npos) << text;
  struct Frame {
    std::string func, file, line;
  };
  std::vector<Frame> frames;
  // The dot does not match a line break, so the greedy groups stay within one frame's line.
  const std::regex frame(R"(panic:\[func:(.*),file:(.*),line:(\d+)\]\n)");
  for (std::sregex_iterator it(text.begin(), text.end(), frame), end; it != end; ++it)
    frames.push_back({(*it)[1], (*it)[2], (*it)[3]});
  // Frames 0 to 2 are indexed below, so fewer than three must stop the test.
  ASSERT_GE(frames.size(), 3u) << text;
  EXPECT_LE(frames.size(), 10u);
  EXPECT_NE(frames[0].func.find("vdr::startup::PrintErr"), std::string::npos) << text;
  EXPECT_TRUE(frames[0].file.ends_with("vodaderav/startup/process.cpp")) << text;
  // Only a known line is required, not a certain one, since edits to process.cpp would move it.
  EXPECT_NE(frames[0].line, "0");
  EXPECT_NE(frames[1].func.find("LoadTerminals(int)"), std::string::npos) << text;
  EXPECT_TRUE(frames[1].file.ends_with("tests/vodaderav/startup/fault_probe.cpp")) << text;
  EXPECT_EQ(frames[1].line, line) << text;
  EXPECT_EQ(frames[2].func, "main") << text;
}

TEST(Startup, OfflineConfigurationOverridesOnlyWhatItSets) {
  setup::AppConfig c;
  c.Server = "file-server";
  c.FennServer = "file-fenn";
  c.MQTT.Client.Server = "broker";
  c.MQTT.Client.Port = "1883";
  c.MQTT.Client.UserName = "user";
  c.MQTT.Client.Password = "pw";

  // With nothing set, the offline configuration must leave the file's values as they are.
  service::OfflineConfig empty;
  auto same = c;
  startup::ApplyOfflineConf(empty, same);
  EXPECT_EQ(same.Server, "file-server");
  EXPECT_EQ(same.MQTT.Client.UserName, "user");

  // Each field is decided on its own: the user name is replaced while the server, port and
  // password beside it keep the file's values.
  service::OfflineConfig only_user;
  only_user.SaasServer = "cloud-server";
  only_user.MQTT.UserName = "cloud-user";
  auto changed = c;
  startup::ApplyOfflineConf(only_user, changed);
  EXPECT_EQ(changed.Server, "cloud-server");
  EXPECT_EQ(changed.FennServer, "file-fenn");
  EXPECT_EQ(changed.MQTT.Client.UserName, "cloud-user");
  EXPECT_EQ(changed.MQTT.Client.Server, "broker");
  EXPECT_EQ(changed.MQTT.Client.Port, "1883");
  EXPECT_EQ(changed.MQTT.Client.Password, "pw");

  service::OfflineConfig port_only;
  // The port is a number here and text in the application's configuration, so 8883 has to arrive
  // as "8883". Left at its default, as in the two cases above, it keeps "1883".
  port_only.MQTT.Port = 8883;
  auto ported = c;
  startup::ApplyOfflineConf(port_only, ported);
  EXPECT_EQ(ported.MQTT.Client.Port, "8883");
}

TEST(Startup, FaultIsRecordedFirstAndEndsWithAFailureStatus) {
  testkit::TempWorkDir dir;
  startup::Releases releases;
  std::vector<std::string> order;
  // Notes whether panic.log exists at the moment this release runs; "db:1" below means the record
  // was already written.
  releases.Add("db", [&] { order.push_back("db:" + std::to_string(std::filesystem::exists("panic.log"))); });
  releases.Add("wheel", [&] { order.push_back("wheel"); });
  EXPECT_EQ(startup::EndWithFault("boom", releases), 1);
  // Releases run in the reverse order of their adding, so "wheel" comes before "db".
  EXPECT_EQ(order, (std::vector<std::string>{"wheel", "db:1"}));
  EXPECT_NE(dir.ReadFile("panic.log").find("\npanic:boom\n"), std::string::npos);
  // Leaves no exit hook behind that could still run once releases and order are gone.
  qellog::SetExitHook(nullptr);
}

// In gateway mode the CAN release ends the process itself, with status 0.
TEST(Startup, FaultInGatewayModeIsRecordedBeforeTheCanReleaseEndsTheProcess) {
  testkit::TempWorkDir dir;
  // The block runs in a child process. "can" was added last and so runs first; it asks for status
  // 0, yet the fault must make it 1. Should EndWithFault return instead, the final std::exit(0)
  // gives a status that fails the test.
  EXPECT_EXIT(
      {
        startup::Releases releases;
        releases.Add("db", [] { std::ofstream("db-closed") << 1; });
        releases.Add("can", [] { qellog::Exit(0); });
        startup::EndWithFault("boom", releases);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_NE(dir.ReadFile("panic.log").find("\npanic:boom\n"), std::string::npos);
  // The "db" release waits behind "can", which ends the process, so it does not get its turn.
  EXPECT_FALSE(std::filesystem::exists("db-closed"));
}

TEST(Startup, PidFileThatIsALinkIsNotFollowed) {
  testkit::TempWorkDir dir;
  dir.WriteFile("victim", "keep");
  // Writing through this link would replace "keep" with a pid, which is what the last line rules
  // out.
  std::filesystem::create_symlink(dir.Path() / "victim", dir.Path() / "app.pid");
  EXPECT_TRUE(startup::ProcExsit(dir.Path().string()).ok());
  startup::SingleInstance(dir.Path().string());
  EXPECT_EQ(dir.ReadFile("victim"), "keep");
}
