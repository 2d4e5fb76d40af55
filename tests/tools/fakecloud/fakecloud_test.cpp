/*
 * Checks which reply the fake cloud picks for a request and that its program can be started and
 * stopped. Some tests go over HTTP after Start, one hands requests straight to Serve without a
 * port, and the last runs the built program as a child process. Routes come from venue files,
 * fixed replies and code handlers, and the tests also pin what is answered when none of them fits.
 */
#include "tools/fakecloud/fakecloud.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "pkg/http/qelhttp.h"
#include "tests/support/testsupport.h"

namespace vdr::fakecloud {
namespace {

TEST(FakeCloud, CodeHandlersWinOverFixturesAndOperationsDispatchByCode) {
  testkit::TempWorkDir dir;
  dir.WriteFile("venue/api/x.json", R"({"code":200,"data":"file"})");
  dir.WriteFile("venue/operating/7.json", R"({"code":200,"data":{"resultCode":200}})");
  FakeCloud cloud;
  ASSERT_TRUE(cloud.LoadVenue((dir.Path() / "venue").string()).ok());
  ASSERT_TRUE(cloud.Start().ok());
  http::QelRemoteService r{cloud.BaseURL() + "/api/x?shopid=1", "", "", "", ""};
  EXPECT_EQ(r.Get().value(), R"({"code":200,"data":"file"})");
  // Registered while the server runs, for a path the venue file already answers. The same request
  // now gets the handler's reply, with shopid=1 from the query returned as "1" in quotes.
  cloud.Handle("GET", "/api/x", [](const RecordedRequest& q) { return Reply{200, "\"" + q.Query("shopid") + "\""}; });
  EXPECT_EQ(r.Get().value(), R"("1")");

  // One path serves all three operations; the operationType in the body picks the reply. 7 has a
  // venue file, 8 a handler that receives operationValue as plain text, and 9 neither, so its
  // error names the number.
  http::QelRemoteService op{cloud.BaseURL() + "/api/k7/operating", "", "", "", ""};
  EXPECT_EQ(op.Post(R"({"operationType":7,"operationValue":"{}"})").value(), R"({"code":200,"data":{"resultCode":200}})");
  cloud.HandleOperation(8, [](const RecordedRequest&, const std::string& value) { return Reply{200, value}; });
  EXPECT_EQ(op.Post(R"({"operationType":8,"operationValue":"abc"})").value(), "abc");
  EXPECT_NE(op.Post(R"({"operationType":9})").value().find("no reply for operation 9"), std::string::npos);
}

// A venue that names only the cloud base reaches the services under their paths; the fake
// cloud answers them there as at its root, and a route of the full path still wins.
TEST(FakeCloud, ServesItsRoutesUnderTheCloudBasePathsToo) {
  FakeCloud cloud;
  cloud.SetJSON("GET", "/api/v1/worker-id-rules", "\"rules\"");
  cloud.SetJSON("GET", "/api/room_code/k7/*", "\"qr\"");
  cloud.SetJSON("GET", "/fenn-service/own", "\"own\"");
  // The third path meets the wildcard route once its service prefix is set aside, with V01 for the
  // star. The last is registered with its prefix, and no route exists for the bare /own, so it
  // must be found by the full path.
  const std::pair<std::string, std::string> cases[] = {
      {"/api/v1/worker-id-rules", "\"rules\""},
      {"/saas-auxiliary-service/api/v1/worker-id-rules", "\"rules\""},
      {"/fenn-service/api/room_code/k7/V01", "\"qr\""},
      {"/smart-reception-service/api/v1/worker-id-rules", "\"rules\""},
      {"/fenn-service/own", "\"own\""},
  };
  for (const auto& [path, body] : cases) {
    RecordedRequest req;
    req.method = "GET";
    req.path = path;
    EXPECT_EQ(cloud.Serve(req).body, body) << path;
  }
  RecordedRequest other;
  other.method = "GET";
  // One letter more than a known prefix: a prefix counts only as a whole path segment, so this
  // finds no route.
  other.path = "/saas-auxiliary-servicex/api/v1/worker-id-rules";
  EXPECT_EQ(cloud.Serve(other).status, 404);
}

TEST(FakeCloud, ScriptedFailureForSomeRequestsThenNormal) {
  FakeCloud cloud;
  cloud.SetJSON("GET", "/a", "ok");
  // The last argument is the number of requests that fail: two get "down", the third the normal
  // reply. The client hands back the body of a 503 as a value, so the texts can be compared.
  cloud.Fail("GET", "/a", Reply{503, "down"}, 2);
  ASSERT_TRUE(cloud.Start().ok());
  http::QelRemoteService r{cloud.BaseURL() + "/a", "", "", "", ""};
  EXPECT_EQ(r.Get().value(), "down");
  EXPECT_EQ(r.Get().value(), "down");
  EXPECT_EQ(r.Get().value(), "ok");
  // Failed requests are counted as well: 2 + 1 = 3.
  EXPECT_EQ(cloud.Count("GET", "/a"), 3);
  http::QelRemoteService none{cloud.BaseURL() + "/none", "", "", "", ""};
  EXPECT_NE(none.Get().value().find("no route"), std::string::npos);
}

TEST(FakeCloudProgram, ServesTheDemoVenueFromTheCommandLine) {
  testkit::TempWorkDir dir;
  const std::string bin = testkit::BinaryDir() + "/tools/fakecloud/app/fakecloud";
  const std::string venue = testkit::SourceDir() + "/tools/fakecloud/venues/demo";
  const std::string port_file = (dir.Path() / "port").string();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(bin.c_str(), bin.c_str(), "--venue", venue.c_str(), "--port-file", port_file.c_str(), (char*)nullptr);
    // Reached only when execl fails. _exit ends the child without running the exit handlers it
    // inherited from the test program.
    _exit(127);
  }
  int port = 0;
  // The program picks its port and writes it to the file, so the test polls for up to 100 x 50 ms,
  // about 5 seconds. A missing or still empty file leaves the port at 0.
  for (int k = 0; k < 100 && port == 0; ++k) {
    std::ifstream in(port_file);
    if (!(in >> port)) port = 0;
    if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GT(port, 0);
  http::QelRemoteService can{"127.0.0.1:" + std::to_string(port) + "/api/k7/can/get?shopid=1001", "", "", "", ""};
  auto body = can.Get();
  // The child is stopped and reaped before the reply is checked, so a failed request does not
  // leave it running.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(body.ok()) << body.ErrorText();
  EXPECT_NE(body->find("\"type\":17"), std::string::npos);
  // SIGTERM must lead to an ordinary exit with status 0; a child killed by the signal would fail
  // here.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vdr::fakecloud
