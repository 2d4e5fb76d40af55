/*
 * Runs the logger against real files in a temporary working directory, or against captured output,
 * and reads back what came out. Tests that depend on the date set a fake clock, which decides the
 * day's file and the stamp of each line. InitLogger(false) sends lines to that file and
 * InitLogger(true) detaches from it, which has to come before a final read; FlushOutput() serves
 * where the files are examined while logging goes on, because a writer thread does the writing.
 * ExitTrap turns the end of the process into an ExitCalled exception, so that fatal paths can be
 * tested.
 */
#include "qellib/common/qellog/fault.h"
#include "qellib/common/qellog/qellog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/testsupport.h"

using namespace vdr;
namespace fs = std::filesystem;

namespace {
// Makes a one-byte file and sets its modification time to the given moment, in whole seconds. The
// folder must exist already, since a stream that fails to open is not reported here.
void Touch(const std::string& path, clock::TimePoint when) {
  // The stream is a temporary that closes at the end of this statement; if it were still open, its
  // write could come after utime and reset the time.
  std::ofstream(path) << "x";
  struct utimbuf tb;
  tb.actime = tb.modtime = clock::SystemClock::to_time_t(when);
  ::utime(path.c_str(), &tb);
}

// A file that cannot be opened gives an empty text, so a check that something is absent proves
// little unless another check finds something present.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

TEST(Qellog, FileNameAfterTheDateAndLineFormat) {
  testkit::TempWorkDir dir;
  testkit::FakeClockScope clk(clock::FromLocal(2024, 3, 5, 14, 7, 9) + std::chrono::milliseconds(123));
  EXPECT_EQ(qellog::GetLogFileFullPath(), "logs/log20240305.log");
  qellog::InitLogger(false);
  qellog::Info("你好");
  qellog::Debug("never");
  qellog::Info("with fields", qellog::Fields{{"错误", "bad"}});
  qellog::Info("typed fields", qellog::Fields{{"code", 500}, {"ok", true}, {"rate", 0.5}, {"msg", std::string("m")}});
  qellog::Error("boom");
  qellog::Fault("fault");
  qellog::InitLogger(true);  // detach from the file

  std::string text = Slurp(dir.Path() / "logs/log20240305.log");
  // Tabs separate the stamp, level, place and message. The place's number is left open so that the
  // test can move within the source.
  std::regex first(R"(^2024-03-05T14:07:09\.123\+0800\tinfo\tqellog/qellog_test\.cpp:\d+\t你好\n)");
  EXPECT_TRUE(std::regex_search(text, first)) << text;
  EXPECT_EQ(text.find("never"), std::string::npos);
  EXPECT_NE(text.find("\twith fields\t{\"错误\":\"bad\"}\n"), std::string::npos);
  // Numbers and booleans are written bare and texts in quotes, in the order the fields were given.
  EXPECT_NE(text.find("\ttyped fields\t{\"code\":500,\"ok\":true,\"rate\":0.5,\"msg\":\"m\"}\n"), std::string::npos);
  // This finds the first line of error level; the search for the fault then starts one character
  // later and so finds the second.
  auto boom = text.find("\terror\t");
  ASSERT_NE(boom, std::string::npos);
  // A routine error is one line; the service's own fault is followed by its stack frames.
  auto fault = text.find("\terror\tqellog/qellog_test.cpp:", boom + 1);
  ASSERT_NE(fault, std::string::npos) << text;
  EXPECT_NE(text.find("\tboom\n2024-03-05T", boom), std::string::npos) << text;  // no frames after it
  EXPECT_NE(text.find("fault\n", fault), std::string::npos);
  EXPECT_NE(text.find("\n\t", fault), std::string::npos);  // stack frames follow
}

TEST(Qellog, TheFileTurnsOverAtMidnightAndOldFilesGoThen) {
  testkit::TempWorkDir dir;
  testkit::FakeClockScope clk(clock::FromLocal(2024, 3, 5, 23, 59, 59));
  qellog::InitLogger(false);
  qellog::Info("last of the 5th");
  // Both more than 72 hours old only once the 6th has begun.
  Touch("logs/log20240302.log", clock::FromLocal(2024, 3, 2, 23, 59, 30));
  // At 00:00:01 on the 6th this file is 71 hours, 59 minutes and 31 seconds old, so the first
  // turnover must leave it; the other is then 31 seconds past 72 hours.
  Touch("logs/other.txt", clock::FromLocal(2024, 3, 3, 0, 0, 30));
  // Takes the clock from 23:59:59 to 00:00:01 on the 6th, the stamp expected below.
  clk->Advance(std::chrono::seconds(2));
  qellog::Info("first of the 6th");
  ASSERT_TRUE(qellog::FlushOutput());  // the writer thread has put it in the day's file
  EXPECT_FALSE(fs::exists("logs/log20240302.log"));
  EXPECT_TRUE(fs::exists("logs/other.txt"));
  clk->Advance(std::chrono::hours(24));
  qellog::Info("first of the 7th");
  ASSERT_TRUE(qellog::FlushOutput());
  const std::string tail = qellog::GetLastLines(500);  // the day being written
  qellog::InitLogger(true);

  const std::string fifth = Slurp("logs/log20240305.log"), sixth = Slurp("logs/log20240306.log");
  EXPECT_NE(fifth.find("last of the 5th"), std::string::npos);
  EXPECT_EQ(fifth.find("of the 6th"), std::string::npos) << fifth;
  EXPECT_NE(sixth.find("2024-03-06T00:00:01.000+0800\tinfo\tqellog/qellog_test.cpp:"), std::string::npos) << sixth;
  EXPECT_NE(sixth.find("first of the 6th"), std::string::npos);
  EXPECT_NE(tail.find("first of the 7th"), std::string::npos) << tail;
  EXPECT_FALSE(fs::exists("logs/other.txt"));  // 72 hours old by the 7th
  EXPECT_TRUE(fs::exists("logs/log20240305.log"));
}

namespace {
// The folder's files, as the logger's writer thread may be removing one of them.
uint64_t FolderBytes() {
  uint64_t n = 0;
  for (const auto& e : fs::directory_iterator("logs")) {
    std::error_code ec;
    // The forms that take an error code do not throw when a file disappears between being listed
    // and being measured.
    const auto size = e.is_regular_file(ec) ? fs::file_size(e.path(), ec) : 0;
    // On failure file_size returns the largest possible number, which must not enter the sum.
    if (!ec) n += size;
  }
  return n;
}

// The search resumes one character after each hit, so overlapping hits count too.
size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Sets the bound back to 0 when the scope ends, also when a failed ASSERT leaves the test early,
// so that a small bound does not stay in force for later tests.
struct FolderLimitScope {
  explicit FolderLimitScope(uint64_t bytes) { qellog::SetFolderLimit(bytes); }
  ~FolderLimitScope() { qellog::SetFolderLimit(0); }
};
}  // namespace

TEST(Qellog, TheFolderBoundRemovesTheOldestDaysThenDropsLinesInOneEpisode) {
  testkit::TempWorkDir dir;
  testkit::FakeClockScope clk(clock::FromLocal(2024, 3, 5, 10, 0, 0));
  constexpr uint64_t kLimit = 64 * 1024;
  FolderLimitScope limit(kLimit);
  fs::create_directories("logs/keep");
  // At 100000 bytes this file alone is larger than the bound, so counting it would leave no room
  // for any line.
  std::ofstream("logs/keep/inside.txt") << std::string(100000, 'k');  // subfolders do not count
  for (const char* day : {"03", "04"}) {
    const std::string path = std::string("logs/log202403") + day + ".log";
    std::ofstream(path) << std::string(20000, 'x');
    struct utimbuf tb;
    // Noon on the 3rd and the 4th is 46 and 22 hours before the test's time, within the 72 hours,
    // so only the size bound can be what removes these files.
    tb.actime = tb.modtime = clock::SystemClock::to_time_t(clock::FromLocal(2024, 3, std::stoi(day), 12));
    ::utime(path.c_str(), &tb);
  }
  qellog::InitLogger(false);
  const std::string body(900, 'b');
  // 200 lines of more than 900 bytes come to over 180000, far past 65536. Removing both old files
  // frees only 40000, so lines must be dropped as well.
  constexpr int kLines = 200;
  for (int k = 0; k < kLines; ++k) {
    qellog::Info("line " + body);
    // Measured after every line while the writer thread works, so the bound has to hold throughout
    // and not just at the end.
    ASSERT_LE(FolderBytes(), kLimit) << k;
  }
  ASSERT_TRUE(qellog::FlushOutput());
  EXPECT_FALSE(fs::exists("logs/log20240303.log"));
  EXPECT_FALSE(fs::exists("logs/log20240304.log"));
  EXPECT_TRUE(fs::exists("logs/keep/inside.txt"));
  const std::string fifth = Slurp("logs/log20240305.log");
  // The tab and the "b" of the body leave out the logger's own notices, so this counts just the
  // test's lines that reached the file.
  const size_t written = Occurrences(fifth, "\tline b");
  EXPECT_GT(written, 30u);
  EXPECT_LT(written, static_cast<size_t>(kLines));
  EXPECT_NE(fifth.find("日志目录超过上限65536字节 已删除最早的日志文件logs/log20240303.log"), std::string::npos) << fifth;
  // The notice for the 3rd must come before the one for the 4th: the oldest file goes first.
  EXPECT_LT(fifth.find("log20240303.log"), fifth.find("已删除最早的日志文件logs/log20240304.log"));
  // One notice covers the whole run of dropped lines, however many there are.
  EXPECT_EQ(Occurrences(fifth, "日志目录已达上限65536字节 此后的日志将被丢弃"), 1u);

  // The next day's file takes lines again, and the full one goes when the new one needs room.
  clk->Advance(std::chrono::hours(24));
  for (int k = 0; k < 20; ++k) qellog::Info("new day " + body);
  qellog::InitLogger(true);
  EXPECT_FALSE(fs::exists("logs/log20240305.log"));
  const std::string sixth = Slurp("logs/log20240306.log");
  // What was not written must equal the count the logger reports; with 60 lines written, for
  // example, it would have to say 140.
  const auto ended = sixth.find(gofmt::Sprintf("日志目录恢复写入 共丢弃%d条日志", kLines - static_cast<int>(written)));
  ASSERT_NE(ended, std::string::npos) << sixth;
  EXPECT_LT(ended, sixth.find("new day"));
  EXPECT_NE(sixth.find("已删除最早的日志文件logs/log20240305.log"), std::string::npos) << sixth;
  EXPECT_EQ(Occurrences(sixth, "\tnew day b"), 20u);
  EXPECT_EQ(sixth.find("此后的日志将被丢弃"), std::string::npos);
  EXPECT_LE(FolderBytes(), kLimit);
}

TEST(Qellog, ClearLogsBeforeDayKeepsRecentFilesAndDirectories) {
  testkit::TempWorkDir dir;
  // No fake clock is set, so ages are taken from the real time. 73 and 71 hours lie an hour to
  // either side of the limit, which leaves room for a slow run.
  auto now = clock::SystemClock::now();
  fs::create_directories("logs/sub");
  Touch("logs/old.txt", now - std::chrono::hours(73));
  Touch("logs/recent.log", now - std::chrono::hours(71));
  struct utimbuf tb;
  // The folder is made older than the file that is removed, so it can only survive for being a
  // directory.
  tb.actime = tb.modtime = clock::SystemClock::to_time_t(now - std::chrono::hours(100));
  ::utime("logs/sub", &tb);
  qellog::ClearLogsBeforeDay();
  EXPECT_FALSE(fs::exists("logs/old.txt"));
  EXPECT_TRUE(fs::exists("logs/recent.log"));
  EXPECT_TRUE(fs::exists("logs/sub"));
}

TEST(Qellog, FatalEndsThroughTheHook) {
  testkit::ExitTrap trap;
  testkit::LogCapture cap;
  try {
    qellog::Fatal("stop here");
    // Reached only if Fatal() returns; with the trap set it throws instead.
    FAIL();
  } catch (const qellog::ExitCalled& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_TRUE(cap.Contains("stop here"));
}

// Gives each test its own working directory and writes the day's file directly, without the
// logger, so that its bytes are known exactly. A second WriteLog replaces the first content.
class LastLines : public ::testing::Test {
 protected:
  testkit::TempWorkDir dir;
  void WriteLog(const std::string& content) {
    fs::create_directories("logs");
    std::ofstream(qellog::GetLogFileFullPath(), std::ios::binary) << content;
  }
};

TEST_F(LastLines, MissingFileGivesEmpty) { EXPECT_EQ(qellog::GetLastLines(500), ""); }

TEST_F(LastLines, TrailingLineFeedCountsAsOnePiece) {
  std::string all;
  for (int k = 0; k < 600; ++k) all += "line" + std::to_string(k) + "\n";
  WriteLog(all);
  std::string got = qellog::GetLastLines(500);
  std::string want;
  // The 600 line feeds split the text into 601 pieces, the last one empty. The last 500 are that
  // empty piece and 499 lines, hence the start at 101.
  for (int k = 101; k < 600; ++k) want += "line" + std::to_string(k) + "\n";
  EXPECT_EQ(got, want);  // 499 complete lines
}

TEST_F(LastLines, ShortAndEmptyFiles) {
  WriteLog("a\nb\n");
  EXPECT_EQ(qellog::GetLastLines(500), "a\nb\n");
  WriteLog("");
  EXPECT_EQ(qellog::GetLastLines(500), "");
}

TEST_F(LastLines, ExactBlockMultipleAndSplitLine) {
  // 8192 bytes: lines of 63 chars + LF = 64 bytes, 128 lines.
  std::string all;
  for (int k = 0; k < 128; ++k) all += std::string(63, static_cast<char>('a' + k % 26)) + "\n";
  ASSERT_EQ(all.size(), 8192u);
  WriteLog(all);
  EXPECT_EQ(qellog::GetLastLines(1000), all);

  // A line that crosses the 8192 boundary comes back whole.
  std::string head(8190, 'x');
  // The 8190 characters and the line feed fill 8191 bytes, so "A" is the last byte before the
  // boundary and "BCDEFGH" begins just after it.
  std::string split = head + "\nABCDEFGH\nlast\n";
  WriteLog(split);
  // The halves "A" and "BCDEFGH" are two pieces, so three pieces end inside that line.
  EXPECT_EQ(qellog::GetLastLines(3), "BCDEFGH\nlast\n");
  // Counted from the end, the pieces are the empty one, "last", "BCDEFGH" and "A"; the fourth
  // completes the line, and the halves are joined without a line feed.
  EXPECT_EQ(qellog::GetLastLines(4), "ABCDEFGH\nlast\n");
}

TEST(Qellog, TestModeWritesNoFileButMakesTheDirectory) {
  testkit::TempWorkDir dir;
  qellog::InitLogger(true);
  qellog::Info("to standard output");
  EXPECT_TRUE(fs::is_directory("logs"));
  EXPECT_TRUE(fs::is_empty("logs"));
}

TEST(Qellog, UnopenableLogFileEndsTheStart) {
  testkit::TempWorkDir dir;
  testkit::ExitTrap trap;
  // A directory where the day's file should be: the file cannot be opened for appending.
  fs::create_directories(qellog::GetLogFileFullPath());
  vdr::testkit::CaptureStderr();
  try {
    qellog::InitLogger(false);
    // ADD_FAILURE does not return from the test as FAIL would, so the capture of standard error is
    // still ended below.
    ADD_FAILURE() << "InitLogger did not end the process";
  } catch (const qellog::ExitCalled& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_NE(vdr::testkit::CapturedStderr().find("init logger error: "), std::string::npos);
}

TEST(Qellog, FatalLineCarriesTheStackTrace) {
  testkit::TempWorkDir dir;
  testkit::ExitTrap trap;
  qellog::InitLogger(false);
  try {
    // The exception leaves the logger attached to its file, so the test must still detach it
    // before reading.
    qellog::Fatal("打开配置文件报错：x");
  } catch (const qellog::ExitCalled&) {
  }
  qellog::InitLogger(true);
  std::string text = Slurp(qellog::GetLogFileFullPath());
  auto at = text.find("\tfatal\t");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("打开配置文件报错：x\n", at), std::string::npos);
  EXPECT_NE(text.find("\n\t", at), std::string::npos);
}

namespace {
// An argument that counts how often it is rendered.
struct Counted {
  // A pointer, so that copies of the argument made on the way to the formatter share one counter.
  int* renders;
};
// Stands in the same namespace as Counted, so that argument-dependent lookup can find it from the
// formatter's code.
std::string GoString(const Counted& c) {
  ++*c.renders;
  return "counted";
}
}  // namespace

TEST(Qellog, FormattedLevelsRenderOnlyWhatIsWritten) {
  testkit::LogCapture cap;
  int renders = 0;
  // Debug is off here, so the call must return before rendering its arguments; the counter would
  // show otherwise.
  qellog::Debugf("dropped %v", Counted{&renders});
  EXPECT_EQ(renders, 0);
  EXPECT_EQ(cap.Count("dropped"), 0);

  struct Row {
    qellog::Level level;
    // A plain function pointer cannot carry captures, so the counter comes in as a parameter.
    void (*log)(int*);
  };
  const Row rows[] = {
      {qellog::Level::Info, [](int* n) { qellog::Infof("设备: %d %v %s", 7, Counted{n}, std::string("x")); }},
      {qellog::Level::Warn, [](int* n) { qellog::Warnf("设备: %d %v %s", 7, Counted{n}, std::string("x")); }},
      {qellog::Level::Error, [](int* n) { qellog::Errorf("设备: %d %v %s", 7, Counted{n}, std::string("x")); }},
  };
  for (const auto& r : rows) {
    // A fresh capture for each row, so that it holds that row's single line.
    testkit::LogCapture one;
    renders = 0;
    r.log(&renders);
    EXPECT_EQ(renders, 1);
    ASSERT_EQ(one.Entries().size(), 1u);
    EXPECT_EQ(one.Entries()[0].first, r.level);
    // Byte for byte what formatting first and logging the text gives.
    EXPECT_EQ(one.Entries()[0].second, gofmt::Sprintf("设备: %d %v %s", 7, "counted", "x"));
  }
  EXPECT_FALSE(qellog::Enabled(qellog::Level::Debug));
  EXPECT_TRUE(qellog::Enabled(qellog::Level::Info));
}

TEST(Qellog, FormattedLinesNameTheirCaller) {
  testkit::TempWorkDir dir;
  qellog::InitLogger(false);
  // Must stay directly above the Infof call, with nothing put between them: the place logged is
  // compared with this number.
  const int line = __LINE__ + 1;
  qellog::Infof("placed %d", 1);
  qellog::InitLogger(true);
  std::string text = Slurp(qellog::GetLogFileFullPath());
  EXPECT_NE(text.find("\tinfo\tqellog/qellog_test.cpp:" + std::to_string(line) + "\tplaced 1\n"), std::string::npos)
      << text;
}

TEST(Qellog, FatalfEndsThroughTheHookWithItsText) {
  testkit::ExitTrap trap;
  testkit::LogCapture cap;
  try {
    qellog::Fatalf("更新基础数据 %s 出现异常：%s", "goods", "timeout");
    FAIL();
  } catch (const qellog::ExitCalled& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_TRUE(cap.Contains("更新基础数据 goods 出现异常：timeout"));
}

TEST(Qellog, StdOutWritesTheLineOutsideTheLog) {
  testkit::LogCapture cap;
  vdr::testkit::CaptureStdout();
  // Only the bare text and a line feed are expected, without stamp or level.
  qellog::StdOut("yax slots exit");
  EXPECT_EQ(vdr::testkit::CapturedStdout(), "yax slots exit\n");
  EXPECT_TRUE(cap.Entries().empty());
}
