// The REST table's routes that answer on the server's event loop, its lookup of fixed paths,
// and its request lines, which reach standard output through its buffer within a moment.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "vodaderav/routers/routers.h"

using namespace vdr;

namespace {

httpd::Request Head(const std::string& method, const std::string& path) {
  httpd::Request req;
  req.method = method;
  req.target = req.path = path;
  return req;
}

TEST(ImmediateRoutes, OnlyWhatAnswersFromMemoryRunsOnTheEventLoop) {
  const auto route = routers::InitRouter(false).Find("/");
  ASSERT_TRUE(route && route->immediate_for);
  struct Case {
    std::string method, path;
    bool immediate;
  } cases[] = {
      {"GET", "/version", true},
      {"GET", "/auth", true},
      {"OPTIONS", "/smart/get", true},     // the CORS middleware's answer
      {"GET", "/no-such-route", true},     // 404
      {"POST", "/version", true},          // 404: no route takes it
      {"GET", "/smart/get", false},
      {"GET", "/logs", false},             // reads the log file
      {"GET", "/upload/img/a.jpg", false},  // a file on disk
      {"GET", "/qel-service/cabinet-lock/open", false},
      {"POST", "/smart/frames/send", false},
  };
  for (const auto& c : cases) EXPECT_EQ(route->immediate_for(Head(c.method, c.path)), c.immediate) << c.method << " " << c.path;
}

// Every route without path values is found by its path as the full scan finds it; routes
// with path values still take theirs.
TEST(ImmediateRoutes, FixedPathsAreFoundAsTheScanFindsThem) {
  (void)routers::InitRouter(false);
  const routers::Engine& api = routers::Api();
  for (const auto& row : api.Rows()) {
    if (row.pattern.find_first_of(":*") != std::string::npos) continue;
    const auto* found = api.Match(row.method, row.pattern);
    ASSERT_NE(found, nullptr) << row.method << " " << row.pattern;
    EXPECT_EQ(found->pattern, row.pattern);
    EXPECT_EQ(found->method, row.method);
  }
  std::map<std::string, std::string> params;
  const auto* read = api.Match("GET", "/smart/config-data/5/read", &params);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->pattern, "/smart/config-data/:address/read");
  EXPECT_EQ(params["address"], "5");
  EXPECT_EQ(api.Match("GET", "/version/"), nullptr);
}

TEST(RequestLog, ALineReachesStandardOutputWithinAMoment) {
  (void)routers::InitRouter(false);
  std::fflush(stdout);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(1);
  ASSERT_EQ(::dup2(fds[1], 1), 1);
  httpd::Response res;
  routers::Api().Serve(Head("GET", "/version"), res);
  EXPECT_EQ(res.status, 200);
  std::string got;
  for (char buf[256]; got.find('\n') == std::string::npos;) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(got, "[REST] 200 | GET /version\n");
}

}  // namespace
