// The error-tracking client against the fake cloud as the tracker: the DSN forms, the
// envelope, the bounded queue and the failure line.
#include "qellib/net/errtrack/errtrack.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "tests/support/testsupport.h"
#include "tools/fakecloud/fakecloud.h"

using namespace vdr;
using namespace std::chrono_literals;

namespace {

TEST(ErrTrack, DsnForms) {
  struct Case {
    std::string dsn;
    bool ok;
    std::string url, key;
  };
  const Case cases[] = {
      {"https://abc123@errors.example.com/42", true, "https://errors.example.com/api/42/envelope/", "abc123"},
      {"http://abc@127.0.0.1:9000/7", true, "http://127.0.0.1:9000/api/7/envelope/", "abc"},
      {"https://abc:secret@host/prefix/sub/42/", true, "https://host/prefix/sub/api/42/envelope/", "abc"},
      {"https://abc@[::1]:9000/42", true, "https://[::1]:9000/api/42/envelope/", "abc"},
      {"https://host/42", false, "", ""},             // no key
      {"https://abc@host", false, "", ""},            // no project
      {"https://abc@host/", false, "", ""},
      {"ftp://abc@host/42", false, "", ""},
      {"abc@host/42", false, "", ""},
      {"https://a\r\nX: y@host/42", false, "", ""},   // nothing that could end the auth header
      {"https://abc@ho st/42", false, "", ""},
      {"https://abc@host/42?x=1", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto d = errtrack::ParseDsn(c.dsn);
    EXPECT_EQ(d.ok(), c.ok) << c.dsn;
    if (!d.ok()) {
      EXPECT_EQ(d.ErrorText().find(c.dsn.empty() ? "\x01" : c.dsn), std::string::npos);  // never repeats the key
      continue;
    }
    EXPECT_EQ(d->EnvelopeURL(), c.url) << c.dsn;
    EXPECT_EQ(d->key, c.key) << c.dsn;
  }
}

TEST(ErrTrack, EnvelopeOfOneEvent) {
  const std::string text =
      errtrack::EnvelopeText({"设备:5 升级文件为空，不发送", {{"ShopCode", "S1"}, {"TenantID", "7"}}},
                             "0123456789abcdef0123456789abcdef", 1700000000.5, "3.6.2.92");
  const std::string event =
      R"({"event_id":"0123456789abcdef0123456789abcdef","timestamp":1700000000.5,"platform":"native",)"
      R"("level":"error","logger":"vodaderav","release":"3.6.2.92","message":{"formatted":"设备:5 升级文件为空，不发送"},)"
      R"("tags":{"ShopCode":"S1","TenantID":"7"}})";
  EXPECT_EQ(text, R"({"event_id":"0123456789abcdef0123456789abcdef"})"
                  "\n"
                  R"({"type":"event","length":)" +
                      std::to_string(event.size()) + R"(,"content_type":"application/json"})" + "\n" + event + "\n");
}

class Tracker : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cloud.Start().ok()); }
  errtrack::Dsn Dsn() {
    auto d = errtrack::ParseDsn("http://k1@127.0.0.1:" + std::to_string(cloud.Port()) + "/9");
    EXPECT_TRUE(d.ok());
    return d.value();
  }
  int WaitCount(int n) {
    int c = cloud.Count("POST", "/api/9/envelope/");
    for (int k = 0; k < 1000 && c < n; ++k) {
      std::this_thread::sleep_for(10ms);
      c = cloud.Count("POST", "/api/9/envelope/");
    }
    return c;
  }

  testkit::LogCapture logs;
  fakecloud::FakeCloud cloud;
};

TEST_F(Tracker, EventsAreDeliveredInOrderWithTheKey) {
  cloud.SetJSON("POST", "/api/9/envelope/", "{}");
  errtrack::Options opt;
  opt.release = "1.2";
  errtrack::Client client(Dsn(), opt);
  EXPECT_TRUE(client.Capture({"first", {{"ServiceName", "/a"}}}));
  EXPECT_TRUE(client.Capture({"second", {}}));
  ASSERT_EQ(WaitCount(2), 2);
  const auto sent = cloud.Requests("POST", "/api/9/envelope/");
  EXPECT_EQ(sent[0].Header("X-Sentry-Auth").value_or(""), "Sentry sentry_version=7, sentry_client=vodaderav/1.2, sentry_key=k1");
  EXPECT_NE(sent[0].body.find(R"("formatted":"first")"), std::string::npos);
  EXPECT_NE(sent[0].body.find(R"("tags":{"ServiceName":"/a"})"), std::string::npos);
  EXPECT_NE(sent[1].body.find(R"("formatted":"second")"), std::string::npos);
  EXPECT_EQ(sent[0].target.find("k1"), std::string::npos);  // the key is not in the address
  for (int k = 0; k < 100 && client.Stats().delivered < 2; ++k) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(client.Stats().delivered, 2u);
  EXPECT_FALSE(logs.Contains("错误上报发送失败"));
}

// One delivery hangs: the queue takes `queue` more events, then drops; Capture never waits.
TEST_F(Tracker, AFullQueueDropsWithoutWaiting) {
  cloud.Hang("POST", "/api/9/envelope/");
  errtrack::Options opt;
  opt.queue = 3;
  opt.timeout = 60s;
  auto client = std::make_unique<errtrack::Client>(Dsn(), opt);
  EXPECT_TRUE(client->Capture({"in flight", {}}));
  ASSERT_EQ(WaitCount(1), 1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(client->Capture({"queued", {}}));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(client->Capture({"dropped", {}}));
  EXPECT_EQ(client->Stats().dropped, 5u);
  EXPECT_EQ(cloud.Count("POST", "/api/9/envelope/"), 1);
  cloud.Stop();  // the hung delivery fails; the client then stops without sending the rest
  client.reset();
}

// Failures are logged once until a delivery succeeds again.
TEST_F(Tracker, FailuresAreLoggedOncePerEpisode) {
  cloud.SetJSON("POST", "/api/9/envelope/", "{}", 500);
  errtrack::Client client(Dsn(), {});
  for (int i = 0; i < 3; ++i) client.Capture({"x", {}});
  ASSERT_EQ(WaitCount(3), 3);
  for (int k = 0; k < 100 && client.Stats().failed < 3; ++k) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(client.Stats().failed, 3u);
  EXPECT_EQ(logs.Count("错误上报发送失败：HTTP 500"), 1);
  cloud.SetJSON("POST", "/api/9/envelope/", "{}");
  client.Capture({"x", {}});
  ASSERT_EQ(WaitCount(4), 4);
  cloud.SetJSON("POST", "/api/9/envelope/", "{}", 503);
  client.Capture({"x", {}});
  ASSERT_TRUE(logs.WaitFor("错误上报发送失败：HTTP 503"));
  EXPECT_EQ(logs.Count("错误上报发送失败"), 2);
}

}  // namespace
