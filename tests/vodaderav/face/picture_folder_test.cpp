// The picture folder's bound: past its files or bytes the oldest pictures go, the one just
// written stays, and the trimming is logged once per episode.
#include "vodaderav/face/picture_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/testsupport.h"

namespace vdr::face {
namespace {

namespace fs = std::filesystem;

class Pictures : public ::testing::Test {
 protected:
  // Writes n.jpg of `bytes`, each one a second newer than the one before.
  std::string Write(int n, std::size_t bytes = 10) {
    const std::string rel = "img/" + std::to_string(n) + ".jpg";
    dir.WriteFile(rel, std::string(bytes, 'j'));
    const auto path = dir.Path() / rel;
    fs::last_write_time(path, base + std::chrono::seconds(n));
    return path.string();
  }
  std::vector<std::string> Left() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.Path() / "img")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  testkit::TempWorkDir dir;
  const fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(Pictures, PastTheFileCountTheOldestGo) {
  testkit::LogCapture log;
  PictureFolder folder((dir.Path() / "img").string(), 3, 1 << 20);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(folder.Trim(Write(n)), 0);
  dir.WriteFile("img/notes.txt", "not a picture");  // only pictures count and go
  EXPECT_EQ(folder.Trim(Write(4)), 1);
  EXPECT_EQ(folder.Trim(Write(5)), 1);
  EXPECT_EQ(Left(), (std::vector<std::string>{"3.jpg", "4.jpg", "5.jpg", "notes.txt"}));
  EXPECT_EQ(log.Count("人脸图片已达上限（3 张，1 MB），删除最早的图片"), 1);
}

TEST_F(Pictures, PastTheBytesTheOldestGoButNeverTheNewOne) {
  PictureFolder folder((dir.Path() / "img").string(), 100, 100);
  for (int n = 1; n <= 4; ++n) folder.Trim(Write(n, 30));
  EXPECT_EQ(Left(), (std::vector<std::string>{"2.jpg", "3.jpg", "4.jpg"}));
  // A picture larger than the whole bound: every other goes, it stays.
  const std::string big = Write(0, 500);  // the oldest by time, still kept
  EXPECT_EQ(folder.Trim(big), 3);
  EXPECT_EQ(Left(), (std::vector<std::string>{"0.jpg"}));
}

}  // namespace
}  // namespace vdr::face
