// The build-time table generator, run on a directory with awkward file names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/process.h"
#include "tests/support/testsupport.h"

using namespace vdr;

// Covers a quote, a backslash, non-ASCII characters and an empty file. The generated table is only
// checked for syntax, with the source root as include path; it is neither linked nor run.
TEST(Embed, TableCompilesForAnyFileName) {
  testkit::TempWorkDir dir;
  std::filesystem::create_directories("site/sub");
  std::ofstream("site/sub/a\"b\\c.txt") << "quoted";
  std::ofstream("site/中控.svg") << "<svg/>";
  // The temporary stream closes at the semicolon, leaving an empty file.
  std::ofstream("site/empty.js");
  std::string cmd = testkit::BuiltProgram("tools/embed/vdr_embed") + " site web table.cpp";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string check = "c++ -std=c++20 -fsyntax-only -I" + testkit::SourceDir() + " table.cpp";
  EXPECT_EQ(std::system(check.c_str()), 0);
}
