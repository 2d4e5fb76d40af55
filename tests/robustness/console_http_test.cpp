// Random paths and headers against the console's file server: every answer comes from the
// embedded tree (never from the disk around it), no header is split, nothing crashes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "qellib/net/httpd/fileserver.h"
#include "qellib/net/httpd/httpd.h"
#include "tests/robustness/robust.h"
#include "tests/support/http_client.h"
#include "tests/support/testsupport.h"
#include "vodaderav/assets/assets.h"

namespace vdr {
namespace {

// This marker is written only into files on disk, so finding it in an answer's body proves that
// the file server read outside the embedded tree.
constexpr const char* kSecret = "SECRET-OUTSIDE-THE-TREE";

// SetUp plants decoys on disk and records the bytes of the embedded files. The random helpers then
// build requests, and CheckAnswer holds the rules that apply to every checked answer, whether it
// came straight from the handler or over a socket.
class ConsoleHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Files beside and above the working directory, under names the tree also has.
    std::filesystem::create_directories("web/assets");
    // The web folder has to exist by now: ofstream creates no directories, and a failed open would
    // pass unnoticed and leave a decoy missing.
    for (const char* p : {"secret.txt", "web/secret.txt", "web/index.html", "index.html", "../secret.txt"})
      std::ofstream(p) << kSecret;
    // Whole file contents are kept rather than names, so a test can ask whether a body is some
    // embedded file without knowing how the path was resolved.
    for (const auto& name : assets::AssetNames()) {
      auto bytes = assets::Asset(name);
      if (bytes.ok()) contents.insert(bytes.value());
    }
    ASSERT_FALSE(contents.empty());
    handler = httpd::FileServer(assets::AssetFS());
  }
  // This decoy lies above the working directory, so it is removed by name. The path is relative
  // and needs the same working directory as in SetUp.
  void TearDown() override { std::filesystem::remove("../secret.txt"); }

  // A path of segments the cleaning has to get right.
  std::string RandomPath() {
    static const std::string segs[] = {"..", ".", "", "web", "assets", "index.html", "favicon.ico", "secret.txt",
                                 "%2e%2e", "%2f", "\\..\\", "..\\..", "%00", "\x80\xff", "设备", "a%20b",
                                 "//", "/./", "%252e", "?x=1", "#f", "index.html/", std::string(300, 'a')};
    std::string p = rng() % 5 == 0 ? "" : "/";
    // Counting down to 0 inclusive gives one to six segments.
    for (int n = static_cast<int>(rng() % 6); n >= 0; --n) {
      p += segs[rng() % std::size(segs)];
      // A third of the segments get no slash after them, so neighbours run together into names
      // such as "..web".
      if (rng() % 3) p += "/";
    }
    return p;
  }
  std::string RandomRange() {
    // The long values have 20 digits, more than 64 bits hold. The last range starts and ends at
    // the largest signed 64-bit number, where computing end + 1 would overflow.
    static const char* ranges[] = {"bytes=0-0", "bytes=0-", "bytes=-1", "bytes=-0", "bytes=5-1", "bytes=-",
                                   "bytes=", "bytes=0-99999999999999999999", "bytes=99999999999999999999-",
                                   "bytes=-99999999999999999999", "bytes=--5", "bytes=1-2,3-4", "bytes=+1-+2",
                                   "bytes= 1- 2", "items=0-1", "bytes=0x10-", "bytes=-9223372036854775808",
                                   "bytes=9223372036854775807-9223372036854775807"};
    return ranges[rng() % std::size(ranges)];
  }
  std::string RandomDate() {
    static const char* dates[] = {"Mon, 02 Jan 2006 15:04:05 GMT", "Fri, 31 Dec 9999 23:59:59 GMT",
                                  "Thu, 01 Jan 1970 00:00:00 GMT", "Sun, 32 Foo 2020 25:61:61 GMT", "", "GMT",
                                  "Mon, 02 Jan -2006 15:04:05 GMT", "Tue, 15 Nov 1994 08:12:31 GMT trailing",
                                  "Wed, 99 Jan 99999999999 99:99:99 GMT"};
    return dates[rng() % std::size(dates)];
  }
  void CheckAnswer(const std::string& path, int status, const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
    SCOPED_TRACE(path);
    EXPECT_EQ(body.find(kSecret), std::string::npos);
    // A 5xx status fails here, so an internal error counts as a failure even when nothing leaks.
    EXPECT_TRUE(status == 200 || status == 206 || status == 301 || status == 304 || status == 400 ||
                status == 404 || status == 416) << status;
    for (const auto& [k, v] : headers) {
      EXPECT_EQ(k.find_first_of("\r\n"), std::string::npos) << k;
      EXPECT_EQ(v.find_first_of("\r\n"), std::string::npos) << v;
      // Over a socket, a line break that got through has already been split by the client into a
      // header of its own, with no CR or LF left to find. Only the name gives it away.
      EXPECT_NE(k, "X-Injected");
    }
  }

  testkit::TempWorkDir dir;
  std::mt19937 rng{robust::Seed(31337)};
  std::set<std::string> contents;
  httpd::Handler handler;
};

TEST_F(ConsoleHttp, RandomRequestsToTheHandler) {
  for (int n = 0; n < robust::Cases(4000); ++n) {
    httpd::Request req;
    req.method = rng() % 8 == 0 ? "HEAD" : "GET";
    req.path = RandomPath();
    // The path is passed on undecoded, so the handler sees "%2e%2e" or "?x=1" as literal
    // characters. Decoding is exercised by the test over the server.
    req.target = req.path;
    if (rng() % 2) req.headers.emplace_back("Range", RandomRange());
    if (rng() % 3 == 0) req.headers.emplace_back("If-Modified-Since", RandomDate());
    httpd::Response res;
    handler(req, res);
    const std::string body = res.BodyText();
    CheckAnswer(req.path, res.status, body, res.headers);
    // HTML answers are exempt and get only CheckAnswer. Any other 200 must be one embedded file,
    // byte for byte, and HEAD is no exception.
    if (res.status == 200 && res.Get("Content-Type").rfind("text/html", 0) != 0) {
      EXPECT_TRUE(contents.count(body)) << req.path;
    }
    if (res.status == 206) {
      bool inside = false;
      // A part must be a contiguous piece of one file. A multipart body would fail, since its
      // boundaries are not file bytes, while an empty body passes.
      for (const auto& c : contents) inside = inside || c.find(body) != std::string::npos;
      EXPECT_TRUE(inside) << req.path;
    }
  }
}

TEST_F(ConsoleHttp, RandomRequestsOverTheServer) {
  httpd::Mux mux;
  mux.Handle("/", handler);
  httpd::Server server(mux);
  ASSERT_TRUE(server.Listen("127.0.0.1", 0).ok());
  server.Start();
  // These run first, one per round. "/assets%0d%0aX-Injected:%201" decodes to a path with a line
  // break, which would become a second header if copied raw into a redirect.
  static const char* raw[] = {"/%2e%2e/secret.txt", "/..%2f..%2fsecret.txt", "/web/../../secret.txt",
                              "/%0d%0aX-Injected:%201/index.html", "/assets%0d%0aX-Injected:%201",
                              "/%0aX-Injected:1/", "/%00/index.html", "/%zz", "/%", "//index.html"};
  for (int n = 0; n < robust::Cases(300); ++n) {
    std::string target = n < static_cast<int>(std::size(raw)) ? raw[n] : RandomPath();
    if (target.empty() || target[0] != '/') target = "/" + target;
    std::string clean;  // what a client can put on a request line
    // The unsigned type keeps bytes from 0x80 up positive, so c >> 4 is a valid index: 0x80
    // becomes "%80". A "%" is left alone, so the escapes in the segments reach the server as
    // escapes.
    for (unsigned char c : target) {
      if (c <= 0x20 || c >= 0x7F) clean += "%" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
      else clean += static_cast<char>(c);
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (rng() % 2) headers.emplace_back("Range", RandomRange());
    if (rng() % 3 == 0) headers.emplace_back("If-Modified-Since", RandomDate());
    auto reply = testkit::HttpGet(server.Port(), clean, headers);
    ASSERT_NE(reply.status, 0) << clean;
    CheckAnswer(clean, reply.status, reply.body, reply.headers);
  }
  server.Stop();
}

// Bytes that are not HTTP at all: each connection ends, and the server goes on answering.
TEST_F(ConsoleHttp, GarbageRequests) {
  httpd::Mux mux;
  mux.Handle("/", handler);
  httpd::Server server(mux);
  ASSERT_TRUE(server.Listen("127.0.0.1", 0).ok());
  server.Start();
  const std::string seeds[] = {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "GET /assets/ HTTP/1.1\r\nRange: bytes=0-1\r\n\r\n"};
  for (int n = 0; n < robust::Cases(200); ++n) {
    std::string req = seeds[rng() % 2];
    for (int e = static_cast<int>(rng() % 4); e >= 0; --e) {
      // A cut can leave nothing, and the next edit would then take a remainder by zero.
      if (req.empty()) break;
      switch (rng() % 3) {
        case 0: req[rng() % req.size()] = static_cast<char>(rng()); break;
        case 1: req.resize(rng() % req.size()); break;
        default: req.insert(rng() % (req.size() + 1), std::string(rng() % 100, static_cast<char>(rng()))); break;
      }
    }
    (void)testkit::RawExchange(server.Port(), req, 5000, true);
  }
  auto page = testkit::HttpGet(server.Port(), "/");
  EXPECT_EQ(page.status, 200);
  server.Stop();
}

}  // namespace
}  // namespace vdr
