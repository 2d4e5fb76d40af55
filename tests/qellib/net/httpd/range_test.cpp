// Byte ranges of the file server: hostile ranges get 416 or the whole file, never a wrong
// slice (the sanitizer builds run this table too).
#include <gtest/gtest.h>

#include "qellib/net/httpd/fileserver.h"
#include "qellib/net/httpd/httpd.h"
#include "tests/support/http_client.h"
#include "tests/support/testsupport.h"
#include "vodaderav/assets/assets.h"

namespace vdr {
namespace {

using httpd::RangeKind;

TEST(Range, Table) {
  struct Case {
    const char* header;
    RangeKind kind;
    std::uint64_t first, last;
  };
  const Case cases[] = {
      {"", RangeKind::kWhole, 0, 0},
      {"bytes=0-9", RangeKind::kPart, 0, 9},
      {"bytes=0-", RangeKind::kPart, 0, 99},
      {"bytes=90-200", RangeKind::kPart, 90, 99},
      {"bytes=-1", RangeKind::kPart, 99, 99},
      {"bytes=-100", RangeKind::kPart, 0, 99},
      {"bytes=-9223372036854775808", RangeKind::kPart, 0, 99},
      {"bytes=-18446744073709551615", RangeKind::kPart, 0, 99},
      {"bytes= 1 - 2 ", RangeKind::kPart, 1, 2},
      {"bytes=--9223372036854775808", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-0", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=99999999999999999999-", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=0-99999999999999999999", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-99999999999999999999", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=18446744073709551615-18446744073709551615", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=100-", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=5-1", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=-", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=+1-+2", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=0x10-", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=1-2-3", RangeKind::kUnsatisfiable, 0, 0},
      {"bytes=1-2,3-4", RangeKind::kWhole, 0, 0},
      {"bytes=0-0,-1", RangeKind::kWhole, 0, 0},
      {"items=0-1", RangeKind::kWhole, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto r = httpd::ParseRange(c.header, 100);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == RangeKind::kPart) {
      EXPECT_EQ(r.first, c.first);
      EXPECT_EQ(r.last, c.last);
    }
  }
  EXPECT_EQ(httpd::ParseRange("bytes=-1", 0).kind, RangeKind::kUnsatisfiable);
  EXPECT_EQ(httpd::ParseRange("bytes=0-", 0).kind, RangeKind::kUnsatisfiable);
}

TEST(Range, HostileRangesOverTheServer) {
  testkit::TempWorkDir dir;
  httpd::Mux mux;
  mux.Handle("/", httpd::FileServer(assets::AssetFS()));
  httpd::Server server(mux);
  ASSERT_TRUE(server.Listen("127.0.0.1", 0).ok());
  server.Start();
  std::string icon = assets::Asset("web/favicon.ico").value();
  struct Case {
    const char* range;
    int status;
  };
  const Case cases[] = {{"bytes=--9223372036854775808", 416}, {"bytes=-0", 416},     {"bytes=0-", 206},
                        {"bytes=99999999999999999999-", 416},  {"bytes=5-1", 416},    {"bytes=0-1,5-6", 200},
                        {"bytes=-9223372036854775808", 206}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto r = testkit::HttpGet(server.Port(), "/favicon.ico", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status);
    if (c.status != 416) {
      EXPECT_EQ(r.body, icon);
    } else {
      EXPECT_EQ(r.Header("Content-Range"), "bytes */" + std::to_string(icon.size()));
    }
  }
  server.Stop();
}

}  // namespace
}  // namespace vdr
