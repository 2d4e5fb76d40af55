#include "qellib/common/update/update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qellib/net/httpd/httpd.h"
#include "tests/support/testsupport.h"

using namespace vdr;

namespace {
std::string Slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void Spit(const std::string& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
}  // namespace

// A release server over loopback: the image, its detached signature, or an HTML error page.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys and signatures are made with the openssl command line, independently of our code.
    ASSERT_EQ(std::system("openssl ecparam -name prime256v1 -genkey -noout -out release.pem 2>/dev/null"), 0);
    ASSERT_EQ(std::system("openssl ec -in release.pem -pubout -out release.pub 2>/dev/null"), 0);
    ASSERT_EQ(std::system("openssl ecparam -name prime256v1 -genkey -noout -out other.pem 2>/dev/null"), 0);
    Spit("image.bin", "NEW EXECUTABLE BYTES");
    ASSERT_EQ(std::system("openssl dgst -sha256 -sign release.pem -out image.sig image.bin"), 0);
    ASSERT_EQ(std::system("openssl dgst -sha256 -sign other.pem -out forged.sig image.bin"), 0);
    update::SetReleaseKey(Slurp("release.pub"));
    Spit("app", "OLD EXECUTABLE");

    mux.Handle("/", [this](const httpd::Request& req, httpd::Response& res) {
      ++requests;
      if (req.path == "/good/app") res.body = Slurp("image.bin");
      else if (req.path == "/good/app.sig") res.body = Slurp("image.sig");
      else if (req.path == "/forged/app") res.body = Slurp("image.bin");
      else if (req.path == "/forged/app.sig") res.body = Slurp("forged.sig");
      else {
        res.status = 404;
        res.body = "<html><body>404 Not Found</body></html>";
      }
    });
    server = std::make_unique<httpd::Server>(mux);
    ASSERT_TRUE(server->Listen("127.0.0.1", 0).ok());
    server->Start();
    base = "http://127.0.0.1:" + std::to_string(server->Port());
  }
  void TearDown() override { update::SetReleaseKey(""); }

  testkit::TempWorkDir dir;
  httpd::Mux mux;
  std::unique_ptr<httpd::Server> server;
  std::atomic<int> requests{0};
  std::string base;
};

TEST_F(SelfUpdate, SignedImageReplacesTheExecutable) {
  std::string exe = (dir.Path() / "app").string();
  ASSERT_TRUE(update::DoUpdateAt(exe, "3.7.0", base + "/good/app").ok());
  EXPECT_EQ(Slurp(exe), "NEW EXECUTABLE BYTES");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / ".app.new"));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / ".app.old"));
  EXPECT_TRUE((std::filesystem::status(exe).permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none);
}

TEST_F(SelfUpdate, WrongSignatureOrErrorPageLeavesItUntouched) {
  std::string exe = (dir.Path() / "app").string();
  EXPECT_FALSE(update::DoUpdateAt(exe, "3.7.0", base + "/forged/app").ok());
  EXPECT_FALSE(update::DoUpdateAt(exe, "3.7.0", base + "/missing/app").ok());
  EXPECT_EQ(Slurp(exe), "OLD EXECUTABLE");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / ".app.new"));
}

TEST_F(SelfUpdate, NoKeyNoUpdate) {
  update::SetReleaseKey("");
  std::string exe = (dir.Path() / "app").string();
  EXPECT_FALSE(update::DoUpdateAt(exe, "3.7.0", base + "/good/app").ok());
  EXPECT_EQ(Slurp(exe), "OLD EXECUTABLE");
}

TEST_F(SelfUpdate, SameOrEmptyVersionDownloadsNothing) {
  EXPECT_FALSE(update::UpdateSelf("3.6.2.92", "3.6.2.92", base + "/good/app"));
  EXPECT_FALSE(update::UpdateSelf("3.6.2.92", "", base + "/good/app"));
  EXPECT_EQ(requests.load(), 0);
}
