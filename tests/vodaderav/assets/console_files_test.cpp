/*
 * Checks the console pages built into the program and the HTTP file server that hands them out.
 * The first test asks the asset lookup directly; the fixture then mounts the same assets on a real
 * server on the loopback address and compares its replies with what the lookup returns. Redirects,
 * listings, ranges, conditional requests and HEAD are covered, as is the part that files in the
 * working directory play. The last test uses a server of its own to check header values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>

#include "qellib/net/httpd/fileserver.h"
#include "qellib/net/httpd/httpd.h"
#include "tests/support/http_client.h"
#include "tests/support/testsupport.h"
#include "vodaderav/assets/assets.h"

using namespace vdr;
using testkit::HttpGet;
using testkit::RawExchange;

TEST(Assets, LookupRules) {
  // The backslash is accepted as a separator, so this finds the same page as web/index.html.
  auto page = assets::Asset("web\\index.html");
  ASSERT_TRUE(page.ok());
  EXPECT_NE(page.value().find("K7管理服务"), std::string::npos);
  EXPECT_EQ(assets::Asset("web/none.js").ErrorText(), "Asset web/none.js not found");
  auto root = assets::AssetDir("");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root.value(), std::vector<std::string>{"web"});
  EXPECT_TRUE(assets::AssetDir("web/assets").ok());
  // A file is not a directory: asking for its listing gives the same error as a name that does not
  // exist.
  EXPECT_EQ(assets::AssetDir("web/index.html").ErrorText(), "Asset web/index.html not found");
  EXPECT_EQ(assets::AssetDir("web/nope").ErrorText(), "Asset web/nope not found");
}

class ConsoleServer : public ::testing::Test {
 protected:
  void SetUp() override {
    mux.Handle("/", httpd::FileServer(assets::AssetFS()));
    server = std::make_unique<httpd::Server>(mux);
    // Port 0 lets the system choose a free port, so the tests must ask server->Port() for it.
    ASSERT_TRUE(server->Listen("127.0.0.1", 0).ok());
    server->Start();
  }
  // Members are destroyed in reverse order, so the server goes first, then the mux it was built
  // on, and the working directory last.
  testkit::TempWorkDir dir;
  httpd::Mux mux;
  std::unique_ptr<httpd::Server> server;
};

TEST_F(ConsoleServer, PagesRedirectsListingsAndMissingFiles) {
  int port = server->Port();
  auto page = HttpGet(port, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.body, assets::Asset("web/index.html").value());

  auto idx = HttpGet(port, "/index.html");
  // Each page has one address: index.html is sent to its directory, a directory gains its final
  // slash, and a file loses one.
  EXPECT_EQ(idx.status, 301);
  EXPECT_EQ(idx.Header("Location"), "/");
  auto dirr = HttpGet(port, "/assets");
  EXPECT_EQ(dirr.status, 301);
  EXPECT_EQ(dirr.Header("Location"), "/assets/");
  auto file_slash = HttpGet(port, "/favicon.ico/");
  EXPECT_EQ(file_slash.status, 301);
  EXPECT_EQ(file_slash.Header("Location"), "/favicon.ico");

  auto listing = HttpGet(port, "/assets/images/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body, "<pre>\n<a href=\"led.svg\">led.svg</a>\n</pre>\n");
  auto assets_dir = HttpGet(port, "/assets/");
  EXPECT_EQ(assets_dir.body, "<pre>\n<a href=\"images/\">images/</a>\n</pre>\n");

  auto missing = HttpGet(port, "/no-such-file.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");

  auto svg = HttpGet(port, "/assets/images/led.svg");
  EXPECT_EQ(svg.Header("Content-Type"), "image/svg+xml");
}

TEST_F(ConsoleServer, DotDotStaysInsideTheTree) {
  // The file really exists in the working directory, so a 404 shows that the server did not reach
  // it, with the dots written plainly or percent-encoded.
  dir.WriteFile("config.json", "{\"secret\":1}");
  auto r = HttpGet(server->Port(), "/../config.json");
  EXPECT_EQ(r.status, 404);
  auto r2 = HttpGet(server->Port(), "/%2e%2e/config.json");
  EXPECT_EQ(r2.status, 404);
}

TEST_F(ConsoleServer, RangesAndConditionalRequests) {
  int port = server->Port();
  std::string whole = assets::Asset("web/index.html").value();
  auto part = HttpGet(port, "/", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(part.status, 206);
  // Both ends of a range are included, so 0-9 is ten bytes. A start beyond the end of the page
  // gives 416 instead.
  EXPECT_EQ(part.body, whole.substr(0, 10));
  EXPECT_EQ(part.Header("Content-Range"), "bytes 0-9/" + std::to_string(whole.size()));
  auto bad = HttpGet(port, "/", {{"Range", "bytes=999999-"}});
  EXPECT_EQ(bad.status, 416);

  auto first = HttpGet(port, "/favicon.ico");
  ASSERT_FALSE(first.Header("Last-Modified").empty());
  auto again = HttpGet(port, "/favicon.ico", {{"If-Modified-Since", first.Header("Last-Modified")}});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
}

TEST_F(ConsoleServer, LastModifiedComesFromARealFileWhenPresent) {
  dir.WriteFile("web/index.html", "other content");
  struct utimbuf tb;
  tb.actime = tb.modtime = 1'000'000'000;  // 2001-09-09T01:46:40Z
  ::utime("web/index.html", &tb);
  // Only the date is taken from the file on disk; the body is still the built-in page, not "other
  // content".
  auto page = HttpGet(server->Port(), "/");
  EXPECT_EQ(page.Header("Last-Modified"), "Sun, 09 Sep 2001 01:46:40 GMT");
  EXPECT_EQ(page.body, assets::Asset("web/index.html").value());
}


TEST_F(ConsoleServer, HeadAnswersTheHeadersWithoutABody) {
  std::string whole = assets::Asset("web/index.html").value();
  // The exchange is raw so that stray bytes after the headers would be seen, and Connection: close
  // marks the end of the reply. Content-Length still gives the size of the whole page.
  std::string reply = RawExchange(server->Port(), "HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find("Content-Length: " + std::to_string(whole.size()) + "\r\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.substr(reply.size() - 4), "\r\n\r\n") << reply;  // nothing after the headers
}

TEST(HttpServer, HeaderValuesCannotSplitTheReply) {
  httpd::Mux mux;
  mux.Handle("/echo", [](const httpd::Request& req, httpd::Response& res) {
    res.Set("X-Echo", req.Query("v"));
    res.body = "ok";
  });
  httpd::Server server(mux);
  ASSERT_TRUE(server.Listen("127.0.0.1", 0).ok());
  server.Start();
  auto r = testkit::HttpGet(server.Port(), "/echo?v=a%0d%0aX-Injected:%201");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("X-Injected"), "");
  // The query is decoded first, then CR and LF each become a space. With the decoded %20 kept as
  // it is, the value stays on one line and no second header appears.
  EXPECT_EQ(r.Header("X-Echo"), "a  X-Injected: 1");
}
