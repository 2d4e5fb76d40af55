// Garbage in the files and rows the service keeps between runs: the data-version file and
// the records of table DATA. A damaged store gives an error or the defaults, never a crash,
// and a damaged record is never taken for a good one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "pkg/tempfile/tempfile.h"
#include "tests/robustness/robust.h"
#include "tests/vodaderav/data/local/local_fixture.h"
#include "vodaderav/data/local/first_init.h"

namespace vdr {
namespace {

class Damage {
 public:
  explicit Damage(uint32_t seed) : rng_(seed) {}
  std::string Of(std::string s) {
    switch (rng_() % 8) {
      case 0: return std::string(rng_() % 64, static_cast<char>(rng_()));
      case 1: {
        std::string deep;
        const size_t depth = 1 + rng_() % 50000;
        for (size_t k = 0; k < depth; ++k) deep += rng_() % 2 ? "[" : "{\"a\":";
        return deep;
      }
      default: break;
    }
    static const char* pieces[] = {"null", "1e400", "-1", "18446744073709551616", "\"\xff\xfe\"", "[]", "{}",
                                   "true", "\"x\"", "1.5", ",", "}", "\"\\ud800\""};
    for (int e = 1 + static_cast<int>(rng_() % 3); e > 0 && !s.empty(); --e) {
      const size_t at = rng_() % s.size();
      switch (rng_() % 3) {
        case 0: s.resize(at); break;
        case 1: s[at] = static_cast<char>(rng_()); break;
        default: s.insert(at, pieces[rng_() % std::size(pieces)]); break;
      }
    }
    return s;
  }
  uint32_t Next() { return rng_(); }

 private:
  std::mt19937 rng_;
};

TEST(LocalRecords, DataVersionFile) {
  testkit::TempWorkDir dir;
  auto fresh = tempfile::GetLocalRecListVersion();
  ASSERT_TRUE(fresh.ok());
  std::string good;
  {
    std::ifstream in(tempfile::kRecListVersionPath);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_FALSE(good.empty());
  Damage damage(robust::Seed(4242));
  int errors = 0;
  for (int n = 0; n < robust::Cases(1500); ++n) {
    const std::string text = damage.Of(good);
    {
      std::ofstream out(tempfile::kRecListVersionPath, std::ios::binary | std::ios::trunc);
      out << text;
    }
    auto r = tempfile::GetLocalRecListVersion();
    if (!r.ok()) {
      ++errors;
      EXPECT_FALSE(r.ErrorText().empty());
      // A file that does not decode is left for the operator, not overwritten.
      std::ifstream in(tempfile::kRecListVersionPath, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    }
  }
  EXPECT_GT(errors, 100);
  // A directory where the file belongs.
  std::filesystem::remove(tempfile::kRecListVersionPath);
  std::filesystem::create_directories(tempfile::kRecListVersionPath);
  EXPECT_FALSE(tempfile::GetLocalRecListVersion().ok());
}

class LocalRows : public local::LocalTest {};

TEST_F(LocalRows, DamagedRowsGiveDefaultsOrTheirRecords) {
  local::FirstInitData(false);
  const char* keys[] = {"usbcan-config", "touch-smart", "room-state-work", "switch-template", "tea-appraise"};
  std::map<std::string, std::string> good;
  for (const char* k : keys) good[k] = Row(k);
  Damage damage(robust::Seed(4343));
  for (int n = 0; n < robust::Cases(150); ++n) {
    for (const char* k : keys) {
      const std::string text = damage.Next() % 3 == 0 ? good[k] : damage.Of(good[k]);
      StoreRow(k, text);
    }
    local::FirstInitData(false);
    ASSERT_TRUE(local::Config());
    ASSERT_TRUE(local::SmartConfig());
    ASSERT_TRUE(local::RoomStateWork());
    ASSERT_TRUE(local::SwitchTemplate());
    // Whatever was stored, what is stored now decodes.
    local::ConfigData c;
    EXPECT_TRUE(jsonx::DecodeText(Row("usbcan-config"), c).ok()) << Row("usbcan-config");
  }
}

}  // namespace
}  // namespace vdr
