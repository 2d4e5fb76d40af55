// Random and mutated requests against the REST API of the real binary (test mode, the demo
// venue behind the gateway simulator): every route of the table under every method, path
// values and rest segments of any shape, bodies that are broken, mistyped, out of range or
// over the cap. The service answers each with one of the API's reply forms, never crashes
// and never answers from a handler that threw; afterwards it still answers /version.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qellib/net/httpd/httpd.h"
#include "tests/e2e/rest/rest_service.h"
#include "tests/robustness/robust.h"
#include "tests/support/http_client.h"
#include "vodaderav/routers/routers.h"

namespace vdr {
namespace {

struct Answer {
  int status = 0;  // 0: no status line came back
  std::string content_type;
  std::string body;
};

// The status, content type and body of one raw HTTP/1.1 answer.
Answer Parse(const std::string& raw) {
  Answer a;
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || raw.size() < 12) return a;
  a.status = std::atoi(raw.substr(9, 3).c_str());
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  std::size_t length = 0;
  std::size_t at = raw.find("\r\n") + 2;
  while (at < end) {
    const auto eol = raw.find("\r\n", at);
    const std::string line = raw.substr(at, eol - at);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = colon == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', colon + 1));
    if (name == "content-length") length = std::stoul(value);
    if (name == "content-type") a.content_type = value;
    at = eol + 2;
  }
  a.body = raw.substr(end + 4, length);
  return a;
}

// Writes `request`, ends the sending side and reads until the server closes.
std::string SendAndClose(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

class RestRouter : public resttest::RestService {
 protected:
  // No gather at start; pushes without their 100 ms pauses; the face pictures' service on
  // a closed loopback port.
  std::string ExtraConfig() const override {
    return R"(,"Sync":{"AutoSyn":"no","Interval":300,"FrameInterval":1},"Url":{"SmartReceptionUrl":"http://127.0.0.1:1"})";
  }

  void SetUp() override {
    RestService::SetUp();
    routers::InitRouter(true);  // the route table only; nothing is served in this process
    for (const auto& row : routers::Api().Rows()) rows.push_back(&row);
    ASSERT_GT(rows.size(), 50u);
  }

  template <class T, std::size_t N>
  const T& Pick(const T (&list)[N]) {
    return list[rng() % N];
  }
  std::string PathValue() {
    static const std::string values[] = {"0",  "5",   "255",  "256", "-1",   "abc", "%2e%2e", "..", "%00", "%E8%AE%BE",
                                         "1.5", "+3", "0x10", "007", "9999999999999999999999", "%20", std::string(300, '9')};
    return Pick(values);
  }
  // A path of the route table, its ":name" and "*rest" segments filled in.
  std::string RoutePath(const routers::Engine::Row& row) {
    std::string path;
    for (const auto& seg : row.segments) {
      path += "/";
      if (!seg.empty() && seg[0] == ':') path += PathValue();
      else if (!seg.empty() && seg[0] == '*') {
        static const std::string rests[] = {"", "index.html", "doc.json", "a/b/c", "../config.json", "%2e%2e/usbcan.db",
                                            "x.png", "//", "img/../../config.json"};
        path += Pick(rests);
      } else
        path += seg;
    }
    if (rng() % 20 == 0) path += "/";
    return path.empty() ? "/" : path;
  }
  std::string Query() {
    static const std::string keys[] = {"address", "gtype", "key", "synBaudrate", "method", "Card", "id", "lingID", "SN"};
    static const std::string values[] = {"", "0", "5", "300", "yes", "SearchCardAcs", "GetStatus", "abc", "-1", "%zz"};
    std::string q;
    for (int n = static_cast<int>(rng() % 3); n > 0; --n) q += (q.empty() ? "?" : "&") + Pick(keys) + "=" + Pick(values);
    return q;
  }
  nlohmann::json Value(int depth = 0) {
    switch (rng() % 12) {
      case 0: return 0;
      case 1: {
        static const int numbers[] = {1, 5, 255, 256, -1, 13, 14, 129};
        return Pick(numbers);
      }
      case 2: return static_cast<int64_t>(1) << (rng() % 63);
      case 3: return 1.5;
      case 4: {
        static const std::string texts[] = {"", "zz", "01 02 03", "FF0000", "25:00:00", "12:00:00", "yes", "12345678", "设备"};
        return Pick(texts);
      }
      case 5: return std::string(rng() % 2000, 'x');
      case 6: return rng() % 2 == 0;
      case 7: return nullptr;
      case 8: return depth < 2 ? nlohmann::json::array({Value(depth + 1), Value(depth + 1)}) : nlohmann::json::array();
      case 9: return depth < 2 ? Object(depth + 1) : nlohmann::json::object();
      case 10: return -9223372036854775807LL - 1;
      default: return 18446744073709551615ULL;
    }
  }
  nlohmann::json Object(int depth = 0) {
    static const char* keys[] = {"address", "dataType", "type", "value", "frames", "mode", "cmd", "index", "state",
                                 "templateId", "paramsType", "params", "accCode", "accMask", "baudrate", "filter",
                                 "frameDelay", "switchIndex", "bindSwitch", "isAllRoom", "smartAddress", "Module1",
                                 "Smarts", "freeColor1", "special1StartTime", "human", "name", "id", "ircCode",
                                 "playType", "voiceFormat", "param", "musicIndex", "lingID", "roomId"};
    nlohmann::json o = nlohmann::json::object();
    for (int n = static_cast<int>(rng() % 6); n >= 0; --n) o[Pick(keys)] = Value(depth);
    return o;
  }
  // Flips, cuts and inserts a few bytes.
  std::string Mutate(std::string s) {
    for (int e = static_cast<int>(rng() % 3); e >= 0 && !s.empty(); --e) {
      switch (rng() % 3) {
        case 0: s[rng() % s.size()] = static_cast<char>(rng()); break;
        case 1: s.resize(rng() % s.size()); break;
        default: {
          static const std::string bits[] = {"{", "}", "\"", ",", "\\u0000", "\xff", "[[[[", "1e999"};
          s.insert(rng() % (s.size() + 1), Pick(bits));
          break;
        }
      }
    }
    return s;
  }
  // A body for `path`, with the matching content type.
  std::pair<std::string, std::string> Body(const std::string& path) {
    if (path == "/do-update") {  // never a download: no release key, and only these bodies
      static const std::string bodies[] = {"", "{}", R"({"updateVer":"3.6.2.92","updateUrl":"http://127.0.0.1:1/x"})",
                                           R"({"updateVer":"","updateUrl":"http://127.0.0.1:1/x"})", "[1]"};
      return {Pick(bodies), "application/json"};
    }
    switch (rng() % 8) {
      case 0: return {"", "application/json"};
      case 1: {
        static const std::string odd[] = {"null", "[]", "{}", "0", "\"x\"", "{\"address\":", "{{}}"};
        return {Pick(odd), "application/json"};
      }
      case 2: {  // an upload form for an address without a terminal
        static const std::string addresses[] = {"777", "abc", ""};
        testkit::MultipartForm f;
        f.Field("address", Pick(addresses)).Field("wait", "0").Field("delay", "0");
        if (rng() % 2) f.File("file", "fw.bin", std::string(rng() % 64, '\x5a'));
        std::string body = f.Body();
        return {rng() % 3 ? body : Mutate(body), f.ContentType()};
      }
      case 3: {
        static const std::string types[] = {"application/json", "text/plain", ""};
        return {Mutate(Object().dump()), Pick(types)};
      }
      default: return {Object().dump(), "application/json"};
    }
  }

  // Checks one answer against the API's reply forms.
  void Check(const std::string& method, const std::string& path, const std::string& raw) {
    SCOPED_TRACE(method + " " + path);
    const Answer a = Parse(raw);
    ASSERT_NE(a.status, 0) << "no answer: " << raw.substr(0, 200);
    EXPECT_TRUE(a.status == 200 || a.status == 400 || a.status == 404 || a.status == 415 || a.status == 500)
        << a.status << " " << a.body;
    // A NUL anywhere in the path is refused by the server before any route.
    if (httpd::UrlDecode(path.substr(0, path.find('?'))).find('\0') != std::string::npos) {
      EXPECT_EQ(a.status, 400);
      return;
    }
    if (method == "HEAD") return;
    EXPECT_FALSE(a.status == 500 && a.body.empty()) << "a handler threw";
    if (a.body == "404 page not found") {
      EXPECT_EQ(a.status, 404);
      return;
    }
    if (method == "OPTIONS") {
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(a.body, "\"Options Request!\"");
      return;
    }
    if (path.rfind("/api/face/", 0) == 0 && a.status != 404) {  // the cameras learn nothing
      EXPECT_EQ(a.body, "\"\"");
      return;
    }
    if (path.rfind("/docs/", 0) == 0) return;  // the API document and its viewer
    for (const char* plain : {"/logs", "/iclock/", "/upload/img/"})
      if (path.rfind(plain, 0) == 0 && a.content_type.find("json") == std::string::npos) return;
    if (a.status == 400 && a.body.rfind("400 Bad Request", 0) == 0) return;  // the server's own, for a bad request line
    const auto j = nlohmann::ordered_json::parse(a.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << a.status << " " << a.body.substr(0, 300);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"code", "data", "msg"})) << a.body.substr(0, 300);
    EXPECT_EQ(j.value("code", 0), a.status == 400 ? 500 : a.status) << a.body.substr(0, 300);
    EXPECT_TRUE(j["msg"] == "ok" || j["msg"] == "fail") << a.body.substr(0, 300);
  }

  std::string Request(const std::string& method, const std::string& target, const std::string& body,
                      const std::string& content_type, std::size_t declared) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (rng() % 3 == 0) req += "Origin: http://console.example\r\n";
    if (!content_type.empty()) req += "Content-Type: " + content_type + "\r\n";
    if (!body.empty() || declared) req += "Content-Length: " + std::to_string(declared ? declared : body.size()) + "\r\n";
    return req + "\r\n" + body;
  }

  std::vector<const routers::Engine::Row*> rows;
  std::mt19937 rng{robust::Seed(3401)};
};

TEST_F(RestRouter, RandomRequestsGetOneOfTheReplyForms) {
  auto p = Start();
  static const std::string methods[] = {"GET", "POST", "PUT", "DELETE", "OPTIONS", "HEAD", "PATCH", "UPDATE", "FOO"};
  for (int n = 0; n < robust::Cases(500); ++n) {
    const auto& row = *rows[rng() % rows.size()];
    const std::string method = rng() % 4 ? row.method : Pick(methods);
    const std::string path = rng() % 25 ? RoutePath(row) : "/" + PathValue() + "/" + PathValue();
    auto [body, type] = method == "GET" || method == "HEAD" ? std::pair<std::string, std::string>{} : Body(path);
    std::size_t declared = 0;
    if (rng() % 40 == 0) {  // over the cap: answered from the head, the body never read
      declared = row.body_limit + 1;
      body.clear();
    }
    Check(method, path, SendAndClose(port, Request(method, path + Query(), body, type, declared)));
    if (HasFatalFailure()) break;
  }
  ASSERT_TRUE(p->Running()) << p->Stderr().substr(0, 2000);
  EXPECT_EQ(testkit::HttpDo("GET", port, "/version").body, resttest::Ok("\"3.6.2.92\""));
  EXPECT_EQ(p->Stderr().find("[Recovery]"), std::string::npos) << p->Stderr().substr(0, 2000);
}

// The resident memory of a process in kB, or -1.
long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A few thousand requests in rounds, each round every route of the table once (in a new
// order, with its own method and random path values, queries and bodies: broken, mistyped,
// nested past the bound, over the cap) and some strays. Every reply is one of the API's
// forms, the service lives, and once the first rounds have warmed it up its memory stays
// where it is: what a request leaves behind is bounded, not kept per request.
TEST_F(RestRouter, RoundsOverEveryRouteLeaveTheServiceWholeAndItsMemorySettled) {
  auto p = Start();
  const int rounds = robust::Cases(24);
  std::vector<long> rss;
  for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
    std::vector<const routers::Engine::Row*> order = rows;
    std::shuffle(order.begin(), order.end(), rng);
    for (const auto* row : order) {
      for (int again = 0; again < 1 + static_cast<int>(rng() % 2) && !HasFatalFailure(); ++again) {
        const std::string path = RoutePath(*row);
        auto [body, type] = row->method == "GET" || row->method == "HEAD" ? std::pair<std::string, std::string>{}
                                                                          : Body(path);
        if (rng() % 15 == 0 && row->method == "POST") body = std::string(65 + rng() % 4000, '[');  // too deep
        Check(row->method, path, SendAndClose(port, Request(row->method, path + Query(), body, type, 0)));
      }
    }
    for (int stray = 0; stray < 10; ++stray) {
      static const std::string methods[] = {"PATCH", "OPTIONS", "FOO", "DELETE"};
      const std::string method = Pick(methods);
      const std::string path = "/" + PathValue() + "/" + PathValue();
      Check(method, path, SendAndClose(port, Request(method, path, "", "", 0)));
    }
    ASSERT_TRUE(p->Running()) << "round " << round << "\n" << p->Stderr().substr(0, 2000);
    rss.push_back(RssKb(p->Pid()));
  }
  ASSERT_EQ(rss.size(), static_cast<std::size_t>(rounds));
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // Under TSAN the service's shadow memory, under ASan its quarantine of freed blocks, count
  // in its RSS and keep growing with the rounds (ASan's leak check still runs at its exit).
  // Warmed up after a third of the rounds (pools, connection threads, caches, the store);
  // from there on the peak may not keep climbing.
  const std::size_t warm = rss.size() / 3;
  const long settled = *std::max_element(rss.begin(), rss.begin() + static_cast<long>(warm) + 1);
  const long last = *std::max_element(rss.begin() + static_cast<long>(warm) + 1, rss.end());
  std::string trace;
  for (long kb : rss) trace += std::to_string(kb) + " ";
  EXPECT_LT(last - settled, 6 * 1024) << "kB after each round: " << trace;
#endif
  EXPECT_EQ(testkit::HttpDo("GET", port, "/version").body, resttest::Ok("\"3.6.2.92\""));
  EXPECT_EQ(p->Stderr().find("[Recovery]"), std::string::npos) << p->Stderr().substr(0, 2000);
}

// Requests broken below HTTP: cut, flipped, with stray bytes. Each connection ends; the
// service answers the next well-formed request.
TEST_F(RestRouter, BrokenRequestsLeaveTheServiceAnswering) {
  auto p = Start();
  const std::string seeds[] = {
      "POST /data/sync HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 27\r\n\r\n"
      "{\"address\":5,\"dataType\":99}",
      "GET /smart/get?gtype=2 HTTP/1.1\r\nHost: x\r\nOrigin: y\r\n\r\n",
      "PUT /can/reset HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"};
  for (int n = 0; n < robust::Cases(150); ++n) {
    std::string req = Mutate(Mutate(Pick(seeds)));
    const std::string raw = SendAndClose(port, req);
    if (!raw.empty()) {
      EXPECT_EQ(raw.rfind("HTTP/1.1 ", 0), 0u) << raw.substr(0, 200);
    }
  }
  ASSERT_TRUE(p->Running());
  EXPECT_EQ(testkit::HttpDo("GET", port, "/version").body, resttest::Ok("\"3.6.2.92\""));
  EXPECT_EQ(p->Stderr().find("[Recovery]"), std::string::npos) << p->Stderr().substr(0, 2000);
}

}  // namespace
}  // namespace vdr
