// What the file server gives and the server reads: a folder's links never lead out of it,
// a range under an If-Range that does not match gets the whole file, and an HTTP/1.1
// request names exactly one Host.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qellib/net/httpd/fileserver.h"
#include "qellib/net/httpd/httpd.h"
#include "tests/qellib/net/httpd/raw_client.h"
#include "tests/support/http_client.h"
#include "tests/support/testsupport.h"

namespace vdr {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

httpd::Response Get(const httpd::Handler& files, const std::string& path,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
  httpd::Request req;
  req.method = "GET";
  req.path = path;
  req.headers = std::move(headers);
  httpd::Response res;
  files(req, res);
  return res;
}

TEST(FolderFiles, ALinkThatLeavesTheFolderIsNotFound) {
  testkit::TempWorkDir dir;
  dir.WriteFile("static/img/a.jpg", "picture");
  dir.WriteFile("deployment.json", "{\"DesKey\":\"secret\"}");
  const fs::path img = dir.Path() / "static/img";
  fs::create_symlink("../../deployment.json", img / "out.jpg");
  fs::create_symlink(dir.Path() / "deployment.json", img / "abs.jpg");
  fs::create_symlink("../..", img / "up");
  fs::create_symlink("a.jpg", img / "same.jpg");
  fs::create_directories(img / "day");
  fs::create_symlink("../a.jpg", img / "day/b.jpg");
  const auto files = httpd::FileServer(std::make_shared<httpd::FilesOnlyFS>("static/img"));
  for (const char* path : {"/out.jpg", "/abs.jpg", "/up/deployment.json"}) {
    const auto res = Get(files, path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(res.BodyText().find("secret"), std::string::npos) << path;
  }
  // Links that stay inside serve what they point at.
  // (A way out and back in resolves inside.)
  for (const char* path : {"/a.jpg", "/same.jpg", "/day/b.jpg", "/up/static/img/a.jpg"}) {
    const auto res = Get(files, path);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.BodyText(), "picture") << path;
  }
}

TEST(FolderFiles, ARangeWhoseIfRangeDoesNotMatchGetsTheWholeFile) {
  testkit::TempWorkDir dir;
  dir.WriteFile("img/a.jpg", "0123456789abcdef");
  const auto files = httpd::FileServer(std::make_shared<httpd::FilesOnlyFS>("img"));
  const std::string date = Get(files, "/a.jpg").Get("Last-Modified");
  ASSERT_FALSE(date.empty());
  auto ranged = Get(files, "/a.jpg", {{"Range", "bytes=2-5"}, {"If-Range", date}});
  EXPECT_EQ(ranged.status, 206);
  EXPECT_EQ(ranged.BodyText(), "2345");
  for (const char* condition : {"Mon, 02 Jan 2006 15:04:05 GMT", "\"an-entity-tag\"", "W/\"weak\"", "not a date"}) {
    auto whole = Get(files, "/a.jpg", {{"Range", "bytes=2-5"}, {"If-Range", condition}});
    EXPECT_EQ(whole.status, 200) << condition;
    EXPECT_EQ(whole.BodyText(), "0123456789abcdef") << condition;
    EXPECT_EQ(whole.Get("Content-Range"), "") << condition;
  }
}

TEST(RequestHead, AnHTTP11RequestNamesExactlyOneHost) {
  httpd::Mux mux;
  mux.Handle("/", [](const httpd::Request&, httpd::Response& res) { res.body = "ok"; });
  httpd::Server server(mux);
  ASSERT_TRUE(server.Listen("127.0.0.1", 0).ok());
  server.Start();
  struct Case {
    const char* head;
    const char* status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\nConnection: close\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "200"},
      {"GET / HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n", "200"},  // empty, but one
      {"GET / HTTP/1.0\r\n\r\n", "200"},
  };
  for (const auto& c : cases) {
    const int fd = testkit::Dial(server.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testkit::SendAll(fd, c.head));
    const auto got = testkit::ReadUntilClosed(fd, 5s);
    ::close(fd);
    EXPECT_EQ(got.bytes.substr(0, 5), "HTTP/") << c.head;
    EXPECT_EQ(got.bytes.substr(9, 3), c.status) << c.head << " → " << got.bytes.substr(0, 60);
  }
  server.Stop();
}

}  // namespace
}  // namespace vdr
