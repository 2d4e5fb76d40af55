/*
 * Checks the small JSON file under tempdata that keeps list versions and hashes between runs.
 * Reading creates the file when it is absent, and both reading and saving report failure through
 * their result instead of throwing. Paths are relative, so each test works in its own temporary
 * directory.
 */
#include "pkg/tempfile/tempfile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/testsupport.h"

using namespace vdr;

TEST(RecListVersion, MissingFileIsCreatedWithMinusOne) {
  testkit::TempWorkDir dir;
  auto rec = tempfile::GetLocalRecListVersion();
  ASSERT_TRUE(rec.ok()) << rec.ErrorText();
  EXPECT_FALSE(rec->IsNewHashValue);
  EXPECT_EQ(rec->VGoods, -1);
  EXPECT_EQ(rec->VGoodsOther, -1);
  EXPECT_EQ(rec->TeaHash, -1);
  EXPECT_EQ(rec->CardHash, -1);
  EXPECT_EQ(dir.ReadFile("tempdata/RecListVersion.json"),
            R"({"isNewHashValue":false,"goods":-1,"card":-1,"room":-1,"call":-1,"money":-1,)"
            R"("teaHash":-1,"goodsHash":-1,"serveHash":-1,"priceTimeHash":-1,"roomHash":-1,"callHash":-1,"cardHash":-1})");
}

// A key absent from an existing file reads as 0, whereas a newly created file holds -1 in its
// number fields.
TEST(RecListVersion, MissingKeysAreZeroAndKeysMatchWithoutCase) {
  testkit::TempWorkDir dir;
  dir.WriteFile("tempdata/RecListVersion.json", R"({"TEAHASH":1234567890123,"other":1})");
  auto rec = tempfile::GetLocalRecListVersion();
  ASSERT_TRUE(rec.ok()) << rec.ErrorText();
  EXPECT_EQ(rec->TeaHash, 1234567890123);
  EXPECT_EQ(rec->GoodsHash, 0);
  EXPECT_EQ(rec->VCard, 0);
  EXPECT_FALSE(rec->IsNewHashValue);
}

// Covers text that is not JSON and valid JSON with a wrong type. Neither is replaced by the -1
// defaults.
TEST(RecListVersion, BadFileGivesErrorAndIsLeftAlone) {
  testkit::TempWorkDir dir;
  for (const char* text : {"not json", R"({"teaHash":"x"})"}) {
    dir.WriteFile("tempdata/RecListVersion.json", text);
    auto rec = tempfile::GetLocalRecListVersion();
    EXPECT_FALSE(rec.ok()) << text;
    EXPECT_FALSE(rec.ErrorText().empty());
    EXPECT_EQ(dir.ReadFile("tempdata/RecListVersion.json"), text);
  }
}

TEST(RecListVersion, SaveAndReadBack) {
  testkit::TempWorkDir dir;
  tempfile::RecListVersion rec;
  rec.VRoom = 3;
  // Values near both ends of the 64-bit range would lose digits if they passed through a double.
  rec.RoomHash = -9223372036854775807LL;
  rec.CallHash = 9223372036854775807LL;
  ASSERT_TRUE(tempfile::SaveLocalRecListVersion(rec).ok());
  auto back = tempfile::GetLocalRecListVersion();
  ASSERT_TRUE(back.ok()) << back.ErrorText();
  EXPECT_EQ(back->VRoom, 3);
  EXPECT_EQ(back->RoomHash, rec.RoomHash);
  EXPECT_EQ(back->CallHash, rec.CallHash);
}

TEST(RecListVersion, UnwritablePlaceGivesError) {
  testkit::TempWorkDir dir;
  // A plain file named tempdata blocks the directory, so neither the first read nor a save can
  // create anything below it.
  dir.WriteFile("tempdata", "a file where the directory should be");
  auto rec = tempfile::GetLocalRecListVersion();
  EXPECT_FALSE(rec.ok());
  EXPECT_FALSE(tempfile::save("tempdata/x.json", "{}").ok());
}
