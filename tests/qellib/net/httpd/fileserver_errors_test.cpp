// The file server answers a failed open by the error's code: not-found is 404, anything
// else 500, whatever the words of the text.
#include <gtest/gtest.h>

#include "qellib/net/httpd/fileserver.h"

namespace vdr {
namespace {

class FailingFS : public httpd::FileSystem {
 public:
  explicit FailingFS(Error err) : err_(std::move(err)) {}
  Result<httpd::OpenedEntry> Open(const std::string&) const override { return err_; }

 private:
  Error err_;
};

TEST(FileServerErrors, StatusFollowsTheCodeOfTheOpenError) {
  struct Row {
    Error err;
    int status;
  };
  const Row rows[] = {
      {Error("open /x: file not found", ErrorCode::kNotFound), 404},
      {Error("gone", ErrorCode::kNotFound), 404},
      {Error("Asset x not found can't read"), 500},
      {Error("disk read failed", ErrorCode::kClosed), 500},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.err.text);
    auto handler = httpd::FileServer(std::make_shared<FailingFS>(r.err));
    httpd::Request req;
    req.method = "GET";
    req.path = "/x";
    httpd::Response res;
    handler(req, res);
    EXPECT_EQ(res.status, r.status);
  }
}

}  // namespace
}  // namespace vdr
