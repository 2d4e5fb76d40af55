// What attendance terminals send, at random and damaged: uploads in GB18030 to
// /iclock/cdata, polls, command results and registrations with any query, and raw bytes
// to the port. Every request gets its answer, the users of every upload that decodes are
// stored as they were sent (none lost, none made up), and GB18030 text never decodes to
// anything but UTF-8.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "pkg/db/db.h"
#include "pkg/setup/setup.h"
#include "qellib/common/utils/utils.h"
#include "tests/robustness/robust.h"
#include "tests/support/http_client.h"
#include "tests/support/testsupport.h"
#include "vodaderav/data/local/zk_smart.h"
#include "vodaderav/routers/routers.h"
#include "vodaderav/work/att/att.h"

namespace vdr {
namespace {

const std::string kOk = R"({"code":200,"data":"OK","msg":"ok"})";

bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    if (n == 4 || i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

class AttendanceBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::Setup(false).ok());
    setup::Config = setup::AppConfig{};
    setup::FillDefaults(setup::Config);
    routers::RegisterAttRoutes(engine);
  }
  void TearDown() override { db::Close(); }

  httpd::Response Do(const std::string& method, const std::string& path, const std::string& query,
                     const std::string& body = "", const std::string& host = "") {
    httpd::Request req;
    req.method = method;
    req.path = path;
    req.query = query;
    req.target = path + (query.empty() ? "" : "?" + query);
    req.body = body;
    if (!host.empty()) req.headers.emplace_back("Host", host);
    httpd::Response res;
    engine.Serve(req, res);
    return res;
  }

  // An OPERLOG upload as a terminal writes it, in GB18030.
  std::string Upload() {
    static const char* names[] = {"张三", "李四", "王五", "Ann", "", "赵六\t", "钱七 ", "孙八=九", "𠀀㐀", "€"};
    std::string text;
    for (int n = static_cast<int>(rng() % 5); n >= 0; --n) {
      text += "USER PIN=" + std::to_string(rng() % 40) + "\tName=" + names[rng() % std::size(names)] +
              "\tPri=" + std::to_string(rng() % 15) + "\tPasswd=\tCard=" + std::to_string(rng() % 1000);
      text += rng() % 2 ? "\r\n" : "\n";
    }
    if (rng() % 4 == 0) text = "OPLOG 4\t0\t2024-03-03 14:05:09\t0\t0\t0\t0\n" + text;
    return utils::GB18030Encoder(text).first;
  }
  // The upload damaged, also inside a two- or four-byte character, with pieces of the
  // layout and of GB18030.
  std::string Damaged(std::string s) {
    static const std::vector<std::string> pieces = {
        "USER ", "PIN=", "Name=", "Pri=", "\t", "=", "\r", "\n", std::string(1, '\0'), "\x81", "\x81\x30",
        "\x81\x30\x81\x30", "\x84\x31\xA4\x39", "\xFF", "\x80", "\xD5\xC5", std::string(300, 'P')};
    return robust::Damaged(std::move(s), rng, pieces);
  }
  std::string RandomText(std::size_t most) {
    static const std::string pieces[] = {"A1", "B2", "&", "=", "%", "%00", "%zz", "%E5%BC%A0", "SN", "table",
                                         "OPERLOG", "ATTLOG", "1", "0", "+", ":", std::string(70, 's'), "\xff"};
    std::string s;
    for (std::size_t n = rng() % most; n > 0; --n) s += pieces[rng() % std::size(pieces)];
    return s;
  }

  routers::Engine engine;
  testkit::TempWorkDir dir;
  std::mt19937 rng{robust::Seed(8090)};
};

// The store holds exactly the last user sent under each key: none lost, none made up.
TEST_F(AttendanceBodies, DamagedUploadsStoreWhatDecodesAndNothingElse) {
  std::map<std::string, local::ZKSmartUser> want;
  int decoded = 0, undecodable = 0;
  vdr::testkit::CaptureStdout();  // the service prints every upload
  for (int n = 0; n < robust::Cases(600); ++n) {
    const std::string sn = n % 3 ? "A1" : "B7";
    const std::string body = n % 8 == 0 ? Upload() : Damaged(Upload());
    auto [text, ok] = utils::GB18030Decoder(body);
    ok ? ++decoded : ++undecodable;
    if (ok) {
      EXPECT_TRUE(ValidUtf8(text));
      for (const auto& u : att::ParseUsers(sn, text)) want[u.Key()] = u;
    }
    auto res = Do("POST", "/iclock/cdata", "SN=" + sn + "&table=OPERLOG", body);
    ASSERT_EQ(res.status, 200);
    ASSERT_EQ(res.body, kOk);
  }
  vdr::testkit::CapturedStdout();
  auto got = local::ZKSmartUserService().GetAll();
  ASSERT_TRUE(got.ok()) << got.ErrorText();
  std::map<std::string, local::ZKSmartUser> stored;
  for (const auto& u : got.value()) {
    EXPECT_FALSE(u.PIN.empty());
    for (const std::string* v : {&u.PIN, &u.Name, &u.Pri}) EXPECT_EQ(v->find_first_of("\r\n"), std::string::npos);
    stored[u.Key()] = u;
  }
  ASSERT_EQ(stored.size(), want.size());
  for (const auto& [key, u] : want) {
    ASSERT_TRUE(stored.count(key)) << key;
    EXPECT_EQ(stored[key].SN, u.SN);
    EXPECT_EQ(stored[key].PIN, u.PIN);
    EXPECT_EQ(stored[key].Name, u.Name);
    EXPECT_EQ(stored[key].Pri, u.Pri);
  }
  EXPECT_GT(decoded, 50);
  EXPECT_GT(undecodable, 50);
}

// Any route of /iclock with any query, Host and body: the terminals' GETs answer plain text,
// the POSTs the envelope, the console's routes the envelope; nothing is left unanswered.
TEST_F(AttendanceBodies, RandomRequestsToEveryRoute) {
  static const char* paths[] = {"/iclock/cdata", "/iclock/getrequest", "/iclock/devicecmd",
                                "/iclock/att/online-smart", "/iclock/att/smart-users", "/iclock/att/smart-cmd/get-users"};
  vdr::testkit::CaptureStdout();
  for (int n = 0; n < robust::Cases(3000); ++n) {
    const std::string path = paths[rng() % std::size(paths)];
    const std::string method = rng() % 2 ? "GET" : "POST";
    const std::string query = rng() % 4 == 0 ? RandomText(12) : "SN=" + RandomText(3) + "&table=" + RandomText(2) +
                                                                   "&PushOptionsFlag=" + RandomText(2);
    const std::string body = rng() % 2 ? Damaged(Upload()) : RandomText(20);
    auto res = Do(method, path, query, body, rng() % 2 ? RandomText(4) : "");
    SCOPED_TRACE(method + " " + path + "?" + query);
    ASSERT_NE(res.status, 0);
    if (res.status == 200 && method == "GET" && (path == paths[0] || path == paths[1])) {
      EXPECT_EQ(res.Get("Content-Type"), "text/plain; charset=utf-8");
    } else if (res.status != 404 && res.status != 405) {
      EXPECT_EQ(res.body.rfind("{\"code\":", 0), 0u) << res.body;
    }
  }
  vdr::testkit::CapturedStdout();
  EXPECT_LE(att::GetZKSmartOnLineList().size(), att::kMaxTerminals);
  // The terminals' protocol still works afterwards.
  EXPECT_EQ(Do("GET", "/iclock/att/smart-cmd/get-users", "SN=Z9").status, 200);
  EXPECT_EQ(Do("GET", "/iclock/getrequest", "SN=Z9").body, att::kQueryUsers);
  EXPECT_EQ(Do("GET", "/iclock/getrequest", "SN=Z9").body, "OK");
}

// Raw requests to the port: damaged heads and bodies whose length is not what they say.
TEST_F(AttendanceBodies, RawBytesToThePort) {
  httpd::Mux mux;
  mux.Handle("/", engine.AsRoute());
  httpd::Server server(mux);
  ASSERT_TRUE(server.Listen("127.0.0.1", 0).ok());
  server.Start();
  vdr::testkit::CaptureStdout();
  for (int n = 0; n < robust::Cases(150); ++n) {
    const std::string body = Damaged(Upload());
    std::string req = "POST /iclock/cdata?SN=A1&table=OPERLOG HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                      std::to_string(rng() % 3 ? body.size() : rng() % (body.size() + 10)) + "\r\n\r\n" + body;
    if (rng() % 3 == 0) req = Damaged(req);
    (void)testkit::RawExchange(server.Port(), req, 5000, true);
  }
  vdr::testkit::CapturedStdout();
  auto poll = testkit::HttpGet(server.Port(), "/iclock/getrequest?SN=R7");
  EXPECT_EQ(poll.status, 200);
  EXPECT_EQ(poll.body, "OK");
  server.Stop();
}

// GB18030 bytes of any kind decode to UTF-8 or not at all; text that encodes decodes back.
TEST(Gb18030Text, RandomBytesAndRoundTrips) {
  std::mt19937 rng{robust::Seed(18030)};
  static const std::string chars[] = {"a", "张", "三", "€", "𠀀", "ß", "\t", "\r\n", "〇", "\xEF\xBF\xBD", "😀"};
  for (int n = 0; n < robust::Cases(20000); ++n) {
    std::string bytes;
    for (int k = static_cast<int>(rng() % 16); k > 0; --k) {
      const uint32_t r = rng();
      // Lead bytes of GB18030's two- and four-byte forms are common on purpose.
      bytes += static_cast<char>(r % 3 == 0 ? 0x81 + (r >> 8) % 0x7E : r % 3 == 1 ? 0x30 + (r >> 8) % 10 : r >> 8);
    }
    auto [text, ok] = utils::GB18030Decoder(bytes);
    if (ok) {
      EXPECT_TRUE(ValidUtf8(text)) << ::testing::PrintToString(bytes);
    } else {
      EXPECT_EQ(text, "");
    }

    std::string utf8;
    for (int k = static_cast<int>(rng() % 8); k > 0; --k) utf8 += chars[rng() % std::size(chars)];
    auto [gb, encoded] = utils::GB18030Encoder(utf8);
    ASSERT_TRUE(encoded) << utf8;  // GB18030 encodes every character
    auto back = utils::GB18030Decoder(gb);
    EXPECT_TRUE(back.second);
    EXPECT_EQ(back.first, utf8);
  }
}

}  // namespace
}  // namespace vdr
