/*
 * Exercises the platform layer against the running system: stack walks, file calls, library
 * loading, process queries and port checks. The backtrace tests go through helpers that are never
 * inlined, so that the position of each expected frame is known, and the file tests use relative
 * names inside a temporary working directory. Some expectations depend on the build: the binary's
 * path must contain test_platform, and the source path in the debug data must end with this file's
 * path.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "qellib/platform/backtrace.h"
#include "qellib/platform/files.h"
#include "qellib/platform/library.h"
#include "qellib/platform/process.h"
#include "qellib/platform/socket.h"
#include "tests/support/testsupport.h"

namespace vdr::platform {
namespace {

struct TwoStacks {
  std::vector<StackFrame> from_here, from_caller;
};
// Kept out of line so that it owns a frame. Both walks start in that frame, so entry 1 of the
// first and entry 0 of the second are the same caller.
[[gnu::noinline]] TwoStacks Stacks() { return {Backtrace(0, 8), Backtrace(1, 8)}; }

TEST(Backtrace, SkipsTheFramesAskedAndNamesTheObject) {
  auto s = Stacks();
  // Fatal checks, because entries 1 and 0 are indexed below.
  ASSERT_GE(s.from_here.size(), 2u);
  ASSERT_FALSE(s.from_caller.empty());
  EXPECT_LE(s.from_here.size(), 8u);
  // One frame skipped: the first frame is the caller of Stacks, the one call site of both.
  EXPECT_EQ(s.from_caller[0].symbol, s.from_here[1].symbol);
  EXPECT_NE(s.from_here[0].object.find("test_platform"), std::string::npos) << s.from_here[0].symbol;
}

// The loader's lines are remembered per address: a second walk of the same stack gives the
// same frames, word for word.
TEST(Backtrace, TheSameStackWalkedTwiceGivesTheSameFrames) {
  TwoStacks walks[2];
  // The loop gives both walks the same call site. Two separate statements would return to
  // different addresses, and the caller's offset could then differ.
  for (auto& w : walks) w = Stacks();
  ASSERT_EQ(walks[0].from_here.size(), walks[1].from_here.size());
  for (size_t k = 0; k < walks[0].from_here.size(); ++k) {
    const auto &a = walks[0].from_here[k], &b = walks[1].from_here[k];
    EXPECT_EQ(a.symbol, b.symbol);
    EXPECT_EQ(a.function, b.function);
    EXPECT_EQ(a.object, b.object);
    EXPECT_EQ(a.offset, b.offset);
  }
  EXPECT_NE(walks[1].from_here[0].object.find("test_platform"), std::string::npos);
}

TEST(Files, StatReportsKindSizeAndTheSystemError) {
  testkit::TempWorkDir dir;
  dir.WriteFile("a.txt", "hello");
  FileInfo info;
  ASSERT_EQ(Stat("a.txt", info), 0);
  EXPECT_TRUE(info.regular);
  EXPECT_EQ(info.size, 5);
  ASSERT_EQ(Stat(".", info), 0);
  EXPECT_TRUE(info.directory);
  // The return value is itself the system error, with 0 for success, so it can be turned straight
  // into text.
  EXPECT_EQ(ErrorText(Stat("missing", info)), "No such file or directory");
}

TEST(Files, NoFollowCallsRefuseALinkInThePlaceOfTheFile) {
  testkit::TempWorkDir dir;
  ASSERT_EQ(WriteNoFollow("pid", "1234", 0644), 0);
  std::string text;
  ASSERT_EQ(ReadNoFollow("pid", text), 0);
  EXPECT_EQ(text, "1234");
  // The link's target exists and was just read, so a refusal below is due to the link and not to a
  // missing file.
  std::filesystem::create_symlink("pid", "link");
  EXPECT_NE(ReadNoFollow("link", text), 0);
  EXPECT_NE(WriteNoFollow("link", "1", 0644), 0);
  // Reading the target again shows that the refused write neither truncated it nor wrote through
  // the link.
  ASSERT_EQ(ReadNoFollow("pid", text), 0);
  EXPECT_EQ(text, "1234");
}

TEST(Library, AMissingLibraryGivesTheLoadersReason) {
  auto lib = LoadLibrary("/nonexistent/libnothing.so");
  ASSERT_FALSE(lib.ok());
  EXPECT_NE(lib.error().Text().find("libnothing.so"), std::string::npos);
}

TEST(Process, KnowsItsOwnExecutableAndNamesSignals) {
  EXPECT_EQ(ExecutableOf(SelfPid()), SelfExecutable());
  EXPECT_NE(SelfExecutable().find("test_platform"), std::string::npos);
  EXPECT_EQ(SignalName(Signal::Interrupt), "interrupt");
  EXPECT_EQ(SignalName(Signal::Terminate), "terminated");
}

[[gnu::noinline]] std::vector<SourceFrame> SourceStack() { return SourceBacktrace(0, 4); }

TEST(Backtrace, SourceFramesNameTheFunctionFileAndLine) {
  // Holds the number of the line with the call, so the two statements must stay adjacent.
  const int line = __LINE__ + 1;
  const auto frames = SourceStack();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_LE(frames.size(), 4u);
  EXPECT_NE(frames[0].function.find("SourceStack"), std::string::npos) << frames[0].function;
  // Entry 0 is the helper; entry 1 is this test body, whose line is the call above.
  EXPECT_TRUE(frames[1].file.ends_with("tests/qellib/platform/platform_test.cpp")) << frames[1].file;
  EXPECT_EQ(frames[1].line, line);
}

TEST(Process, EndedMeansGoneOrWaitingToBeReaped) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // Must come before the kill: a failed fork gives -1, and kill with -1 signals every process the
  // caller may signal.
  ASSERT_GT(child, 0);
  EXPECT_FALSE(ProcessEnded(child));
  ::kill(child, SIGKILL);
  // The signal takes effect asynchronously, so this polls for up to 500 times 10 ms, about five
  // seconds.
  for (int k = 0; k < 500 && !ProcessEnded(child); ++k) ::usleep(10000);
  EXPECT_TRUE(ProcessEnded(child));  // a zombie until reaped
  ::waitpid(child, nullptr, 0);
  // After waitpid the zombie is gone too, which is the second way to count as ended.
  EXPECT_TRUE(ProcessEnded(child));
}

// A configured port outside 0 to 65535 is refused, never wrapped into another port.
TEST(Listen, PortsOutsideTheRangeAreRefused) {
  // Cut to 16 bits, -1 would become 65535 and 65536 would become 0, both valid ports, so the full
  // value has to be checked.
  for (int64_t p : {-1LL, 65536LL, 70000LL, -70000LL})
    EXPECT_EQ(CheckListenPort(p).ErrorText(), "listen tcp: address " + std::to_string(p) + ": invalid port");
  for (int64_t p : {0LL, 1LL, 65535LL}) EXPECT_TRUE(CheckListenPort(p).ok()) << p;
  // The last text does not fit in 64 bits, and the error must still repeat each port as it was
  // written, plus sign included.
  for (const std::string port : {"-1", "65536", "70000", "+70000", "99999999999999999999"}) {
    auto l = Listen(":" + port);
    ASSERT_FALSE(l.ok()) << port << " listened at " << l.value()->Addr();
    EXPECT_EQ(l.error().text, "listen tcp: address " + port + ": invalid port");
    EXPECT_FALSE(Listen("127.0.0.1:" + port).ok()) << port;
  }
  auto any = Listen("127.0.0.1:0");
  ASSERT_TRUE(any.ok()) << any.error().text;
  // Port 0 asks the system for a free port, so the address must show the one really bound.
  EXPECT_NE(any.value()->Addr(), "127.0.0.1:0");
}

}  // namespace
}  // namespace vdr::platform
