// File replies go out from where the bytes are kept: a file from disk, an embedded console
// file from its one decompressed copy. Clients that ask and never read cost the process
// no copy of the file each; a NUL in a path never cuts it to another file's name.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <string>
#include <vector>

#include "qellib/net/httpd/fileserver.h"
#include "qellib/net/httpd/httpd.h"
#include "qellib/platform/socket.h"
#include "tests/qellib/net/httpd/raw_client.h"
#include "tests/support/http_client.h"
#include "tests/support/testsupport.h"
#include "vodaderav/assets/assets.h"

namespace vdr {
namespace {

using namespace std::chrono_literals;
using testkit::Dial;
using testkit::Eventually;
using testkit::ReadUntilClosed;
using testkit::SendAll;

// 3 MB of bytes that differ along the file, so that a misplaced piece shows.
std::string Picture() {
  std::string p(3 * 1024 * 1024, '\0');
  for (std::size_t k = 0; k < p.size(); ++k) p[k] = static_cast<char>((k * 131 + k / 4096) & 0xFF);
  p[0] = '\xFF', p[1] = '\xD8', p[2] = '\xFF';
  return p;
}

class StreamedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    picture = Picture();
    dir.WriteFile("files/upload/img/x.jpg", picture);
    mux.Handle("/upload/img/", httpd::FileServer(std::make_shared<httpd::FilesOnlyFS>(dir.Path().string() + "/files")));
    mux.Handle("/", httpd::FileServer(assets::AssetFS()), 8 * 1024);
    server = std::make_unique<httpd::Server>(mux);
    ASSERT_TRUE(server->Listen("127.0.0.1", 0).ok());
    server->Start();
    port = server->Port();
    ASSERT_TRUE(Eventually([&] { return testkit::HttpGet(port, "/").status == 200; }));
  }
  void TearDown() override { server->Stop(); }

  // The body of a whole reply read on a raw connection (the head is cut off).
  std::string Fetch(const std::string& request) {
    int fd = Dial(port);
    EXPECT_TRUE(SendAll(fd, request));
    auto got = ReadUntilClosed(fd, 10s);
    ::close(fd);
    last_head = got.bytes.substr(0, got.bytes.find("\r\n\r\n"));
    auto end = got.bytes.find("\r\n\r\n");
    return end == std::string::npos ? "" : got.bytes.substr(end + 4);
  }

  testkit::TempWorkDir dir;
  std::string picture;
  httpd::Mux mux;
  std::unique_ptr<httpd::Server> server;
  int port = 0;
  std::string last_head;
};

TEST_F(StreamedFiles, WholeFilesRangesAndHeadsComeFromTheFile) {
  EXPECT_TRUE(Fetch("GET /upload/img/x.jpg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") == picture) << last_head;
  EXPECT_NE(last_head.find("Content-Length: 3145728"), std::string::npos) << last_head;
  EXPECT_NE(last_head.find("Content-Type: image/jpeg"), std::string::npos) << last_head;

  EXPECT_TRUE(Fetch("GET /upload/img/x.jpg HTTP/1.1\r\nHost: x\r\nRange: bytes=1000000-1000999\r\nConnection: close\r\n\r\n") ==
              picture.substr(1000000, 1000));
  EXPECT_EQ(last_head.rfind("HTTP/1.1 206 Partial Content", 0), 0u) << last_head;
  EXPECT_NE(last_head.find("Content-Range: bytes 1000000-1000999/3145728"), std::string::npos) << last_head;

  EXPECT_EQ(Fetch("HEAD /upload/img/x.jpg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), "");
  EXPECT_NE(last_head.find("Content-Length: 3145728"), std::string::npos) << last_head;

  // Kept alive: a second request on the connection after a streamed reply.
  int fd = Dial(port);
  ASSERT_TRUE(SendAll(fd, "GET /upload/img/x.jpg HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n"
                          "GET /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  auto got = ReadUntilClosed(fd, 10s);
  ::close(fd);
  EXPECT_NE(got.bytes.find("\r\n\r\n" + picture.substr(0, 10) + "HTTP/1.1 301 Moved Permanently"), std::string::npos)
      << got.bytes.size();

  // The console's embedded files come from their one decompressed copy.
  EXPECT_TRUE(testkit::HttpGet(port, "/").body == assets::Asset("web/index.html").value());
  EXPECT_EQ(assets::SharedAsset("web/index.html").value().get(), assets::SharedAsset("web/index.html").value().get());
}

// 500 clients ask for the 3 MB picture and never read: the process grows by far less than
// one copy of it each (the bound is generous: 500 copies would be 1.5 GB).
TEST_F(StreamedFiles, StalledReadersOfALargeFileHoldNoCopyOfIt) {
  constexpr int kReaders = 500;
  if (platform::OpenFileLimit() < 2 * kReaders + 200) GTEST_SKIP() << "file limit " << platform::OpenFileLimit();
  ASSERT_EQ(Fetch("GET /upload/img/x.jpg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").size(), picture.size());
  const long rss_before = testkit::ProcStatus("VmRSS");
  std::vector<int> fds;
  for (int k = 0; k < kReaders; ++k) {
    int fd = Dial(port);
    ASSERT_GE(fd, 0) << k;
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(SendAll(fd, "GET /upload/img/x.jpg HTTP/1.1\r\nHost: x\r\n\r\n"));
    fds.push_back(fd);
  }
  // Every reply under way: a local route still answers, the stalled ones have cost little.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(testkit::HttpGet(port, "/").status, 200);
  const long grown_kb = testkit::ProcStatus("VmRSS") - rss_before;
  for (int fd : fds) ::close(fd);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(grown_kb, 50 * 1024) << "kB grown";
#endif
  RecordProperty("rss_grown_kb", static_cast<int>(grown_kb));
}

// A NUL anywhere in the path is refused, never cut to the name before it.
TEST_F(StreamedFiles, ANulInThePathIsRefused) {
  for (const char* target : {"/upload/img/x.jpg%00.png", "/upload/img/x.jpg%00", "/upload/img/%00x.jpg", "/index%00.html"}) {
    int fd = Dial(port);
    ASSERT_TRUE(SendAll(fd, std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    auto got = ReadUntilClosed(fd, 5s);
    ::close(fd);
    EXPECT_EQ(got.bytes.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << target << ": " << got.bytes.substr(0, 100);
  }
  // Handed a NUL by a caller of its own, the file server answers not found.
  httpd::Request req;
  req.method = "GET";
  req.path = std::string("/x.jpg\0.png", 11);
  httpd::Response res;
  httpd::FileServer(std::make_shared<httpd::FilesOnlyFS>(dir.Path().string() + "/files/upload/img"))(req, res);
  EXPECT_EQ(res.status, 404);
  EXPECT_FALSE(httpd::OpenFile::Open(dir.Path().string() + std::string("/files/upload/img/x.jpg\0", 24)).ok());
}

}  // namespace
}  // namespace vdr
