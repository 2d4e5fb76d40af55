// The assistant link against a loopback assistant server.
#include "qellib/net/qeltcp/qeltcp.h"

#include <gtest/gtest.h>

#include <regex>

#include "qellib/common/utils/utils.h"
#include "tests/support/testsupport.h"
#include "tools/assistantsim/assistantsim.h"

namespace vdr::qeltcp {
namespace {

using namespace std::chrono_literals;

// The link's report lines, collected. Shared with the link's callback: the link task runs
// for the life of the process and still reports after the test has ended.
struct Reports : std::enable_shared_from_this<Reports> {
  // Guards lines, which the link task appends to while the test thread reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  // The callback holds a shared_ptr to this object, so a late report never touches freed memory.
  // The object must already be owned by a shared_ptr, or shared_from_this() throws.
  LogFunc Func() {
    return [self = shared_from_this()](const std::string& s) {
      std::lock_guard lk(self->mu);
      self->lines.push_back(s);
      self->cv.notify_all();
    };
  }
  // Counts whole lines equal to text since the object was made, not since the call, so a line
  // reported earlier satisfies it at once. To wait for a repeat, pass the total: 2 for a second
  // connection. Gives up with false after 10 s.
  bool WaitFor(const std::string& text, int count = 1) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return std::count(lines.begin(), lines.end(), text) >= count; });
  }
  // Does not wait, so call it only once a WaitFor on a later line has shown that the earlier one
  // was handled.
  bool Has(const std::string& text) {
    std::lock_guard lk(mu);
    return std::count(lines.begin(), lines.end(), text) > 0;
  }
};

// A link to a fresh loopback assistant server; the link's pauses are recorded, each
// waiting 5 ms for real so the link task does not spin.
class LinkTest : public ::testing::Test {
 protected:
  // The pause is set before the client exists so that its first wait is already short, and the
  // server starts first because the client needs its port. Both waits at the end let each test
  // begin with the link up and its connection line already counted.
  void SetUp() override {
    clock_->SetRealPause(5ms);
    auto s = assistantsim::Server::Start();
    ASSERT_TRUE(s.ok());
    server_ = std::move(s).value();
    NewClient({"127.0.0.1", std::to_string(server_->Port()), config::kDefaultTCPType}, reports_->Func());
    ASSERT_TRUE(server_->WaitConnections(1));
    ASSERT_TRUE(reports_->WaitFor("连接 127.0.0.1:" + std::to_string(server_->Port()) + " 小岚"));
  }

  // Declared first, so it is destroyed last, after the server.
  testkit::FakeClockScope clock_;
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
  std::unique_ptr<assistantsim::Server> server_;
};

// PrintID, TopicName, GuID and Printer are left at their defaults; tests that need them set them
// afterwards.
QelServiceData Job(const std::string& content) {
  QelServiceData j;
  j.Command = 1;
  j.Content = content;
  j.Source = 1;
  j.Computer = "前台1";
  j.SoundDevice = "声卡A";
  j.PlaySyc = 3;
  j.PlayType = 2;
  j.IsNewInterface = 1;
  return j;
}

TEST_F(LinkTest, ProbeWithCrLfIsAnsweredWithTheType) {
  ASSERT_TRUE(server_->Send("WHOISQEL\r\n"));
  ASSERT_TRUE(server_->WaitLines(1));
  EXPECT_EQ(server_->Lines()[0], "ZadadedIvozirediz\r\n");
  // 19 is the reply's length in bytes: 17 letters plus CR and LF.
  EXPECT_TRUE(reports_->WaitFor("SEND：19"));
}

TEST_F(LinkTest, ProbeWithoutCrIsNotAnsweredAndOtherLinesAreReported) {
  ASSERT_TRUE(server_->Send("WHOISQEL\n"));
  ASSERT_TRUE(server_->Send("打印完成\r\n"));
  ASSERT_TRUE(reports_->WaitFor("小岚通信服务端反馈:打印完成"));
  EXPECT_TRUE(reports_->Has("小岚通信服务端反馈:WHOISQEL"));
  // A probe after them is answered: so nothing was written for the first.
  ASSERT_TRUE(server_->Send("WHOISQEL\r\n"));
  ASSERT_TRUE(server_->WaitLines(1));
  // Leaves time for an unwanted second reply to arrive before the exact list is compared.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server_->Lines(), std::vector<std::string>{"ZadadedIvozirediz\r\n"});
  // One second after every line.
  auto pauses = clock_->Pauses();
  // Three lines were sent, but the pause after the last may not be recorded yet, so only two are
  // certain.
  EXPECT_GE(std::count(pauses.begin(), pauses.end(), clock::Duration(1s)), 2);
}

TEST_F(LinkTest, ServerClosingEndsTheLinkAndItRedialsAfterThreeSeconds) {
  // Drops the pauses from setting up, so that the front one below is the wait before redialling.
  clock_->ClearPauses();
  server_->CloseConnection();
  ASSERT_TRUE(reports_->WaitFor("小岚辅助服务器已断开"));
  ASSERT_TRUE(server_->WaitConnections(2));
  EXPECT_TRUE(reports_->WaitFor("连接 127.0.0.1:" + std::to_string(server_->Port()) + " 小岚", 2));
  auto pauses = clock_->Pauses();
  ASSERT_FALSE(pauses.empty());
  EXPECT_EQ(pauses.front(), clock::Duration(3s));
  // The new connection carries jobs.
  ASSERT_TRUE(server_->Send("WHOISQEL\r\n"));
  EXPECT_TRUE(server_->WaitLines(1));
}

TEST_F(LinkTest, JobIsOneGbkXmlLineWithBase64Content) {
  SendServiceData({Job("你好")});
  ASSERT_TRUE(server_->WaitLines(1));
  const std::string line = server_->Lines()[0];
  const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?><QelServiceData>)";
  EXPECT_EQ(line.substr(0, head.size()), head);
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  // This is the base64 of the UTF-8 bytes of 你好, so the content does not depend on the GBK
  // conversion of the rest.
  EXPECT_NE(line.find("<Content>5L2g5aW9</Content>"), std::string::npos);
  // The computer and sound card names travel as GBK bytes.
  EXPECT_NE(line.find(utils::GBKEncoder("<Computer>前台1</Computer>").first), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(line, m, std::regex("<Guid>([^<]*)</Guid>")));
  // A version 4 GUID in capitals and braces: the third group starts with 4, the fourth with 8, 9,
  // A or B.
  EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(R"(^\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\}$)")))
      << m[1].str();
}

TEST_F(LinkTest, TwoJobsAreTwoLinesWithTheirOwnGuidsAndTheCallersJobsStayAsTheyAre) {
  std::vector<QelServiceData> jobs{Job("一"), Job("二")};
  const auto before = jobs;
  SendServiceData(jobs);
  ASSERT_TRUE(server_->WaitLines(2));
  // Sending encodes the content and makes a GUID for each job, and neither may show in the
  // caller's vector.
  EXPECT_EQ(jobs, before);
  auto lines = server_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  std::smatch a, b;
  ASSERT_TRUE(std::regex_search(lines[0], a, std::regex("<Guid>([^<]*)</Guid>")));
  ASSERT_TRUE(std::regex_search(lines[1], b, std::regex("<Guid>([^<]*)</Guid>")));
  EXPECT_NE(a[1].str(), b[1].str());
  EXPECT_NE(lines[0].find("<Content>5LiA</Content>"), std::string::npos);
  EXPECT_NE(lines[1].find("<Content>5LqM</Content>"), std::string::npos);
}

TEST_F(LinkTest, FailingRandomSourceDropsThatJobOnly) {
  int calls = 0;
  // The first call fails, so 甲 gets no GUID and is dropped; later calls fill with 0x11 for 乙.
  // Setting the version and variant bits turns 0x11 into 0x41 and 0x91, hence 4111 and 9111 in the
  // GUID expected below.
  utils::SetRandomSource([&calls](unsigned char* out, std::size_t n) {
    if (calls++ == 0) return false;
    std::fill(out, out + n, 0x11);
    return true;
  });
  vdr::testkit::CaptureStdout();
  SendServiceData({Job("甲"), Job("乙")});
  const std::string out = vdr::testkit::CapturedStdout();
  // Taken out before any ASSERT can leave the test, since the source refers to the local calls.
  utils::SetRandomSource(nullptr);
  EXPECT_EQ(out, "生成GUID失败：随机数来源不可用\n");
  ASSERT_TRUE(server_->WaitLines(1));
  // A line for the dropped job would have time to show up here.
  std::this_thread::sleep_for(50ms);
  auto lines = server_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("<Content>5LmZ</Content>"), std::string::npos);
  EXPECT_NE(lines[0].find("<Guid>{11111111-1111-4111-9111-111111111111}</Guid>"), std::string::npos);
}

TEST(LinkDown, SendsFailWithTheNotConnectedText) {
  // Run whole, the program's earlier tests leave links whose servers have gone: the link is
  // down once its task has seen the close (at once in a process of its own).
  for (int k = 0; k < 500 && SendMessage("x").ErrorText() != kNotConnected; ++k) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(SendMessage("x").ErrorText(), "未连接上小岚辅助");
  vdr::testkit::CaptureStdout();
  SendServiceData({Job("你好"), Job("再见")});
  // The failure is printed once per job: the first one does not stop the loop.
  EXPECT_EQ(vdr::testkit::CapturedStdout(), "未连接上小岚辅助\n未连接上小岚辅助\n");
}

TEST(ToXml, WholeDocument) {
  // Bytes run 00, 11, 22 up to FF, so a misplaced one would show. Byte 6 changes from 66 to 46 for
  // the version; byte 8 is 88, which already has the variant bits.
  utils::SetRandomSource([](unsigned char* out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<unsigned char>(k * 17);
    return true;
  });
  QelServiceData j = Job("ab");
  j.PrintID = "P&1";
  auto x = toXML(j);
  utils::SetRandomSource(nullptr);
  ASSERT_TRUE(x.ok());
  const std::string want = utils::GBKEncoder(
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QelServiceData>\n"
                               " <PrintId>P&amp;1</PrintId>\n"
                               " <TopicName></TopicName>\n"
                               " <Command>1</Command>\n"
                               " <Content>YWI=</Content>\n"
                               " <Source>1</Source>\n"
                               " <Guid>{00112233-4455-4677-8899-AABBCCDDEEFF}</Guid>\n"
                               " <Computer>前台1</Computer>\n"
                               " <Printer></Printer>\n"
                               " <SoundDevice>声卡A</SoundDevice>\n"
                               " <PlaySyc>3</PlaySyc>\n"
                               " <PlayType>2</PlayType>\n"
                               " <IsNewInterface>1</IsNewInterface>\n"
                               "</QelServiceData>")
                               .first;
  EXPECT_EQ(x.value(), want);
  // toXML encodes the content into its own output and leaves the job as it was.
  EXPECT_EQ(j.Content, "ab");
}

// A field with line ends, quotes or control characters stays on the job's one line.
TEST(ToXml, FieldTextIsEscapedOntoOneLine) {
  QelServiceData j = Job("x");
  // A raw CR LF inside a field would look like the end of the job's line, so both must leave as
  // character references.
  j.PrintID = "a&b<c>\"d'e\tf\r\ng";
  j.TopicName = "cashier/S1\r\n";
  auto x = toXML(j);
  ASSERT_TRUE(x.ok());
  EXPECT_NE(x->find("<PrintId>a&amp;b&lt;c&gt;&#34;d&#39;e&#x9;f&#xD;&#xA;g</PrintId>"), std::string::npos) << *x;
  EXPECT_NE(x->find("<TopicName>cashier/S1&#xD;&#xA;</TopicName>"), std::string::npos) << *x;
  // Only CR is looked for, because the document itself has a bare LF between elements.
  EXPECT_EQ(x->find('\r'), std::string::npos);
  // Text XML cannot carry becomes U+FFFD, which GBK has not: the document goes as UTF-8.
  j.Printer = "g\x01h\xFFi";
  auto y = toXML(j);
  ASSERT_TRUE(y.ok());
  EXPECT_NE(y->find("<Printer>g\uFFFDh\uFFFDi</Printer>"), std::string::npos) << *y;
}

TEST(ToXml, TextOutsideGbkIsSentAsUtf8) {
  // In Content the emoji becomes plain base64 letters, so it does not affect the encoding. In
  // Computer it stands as text, GBK cannot hold it, and the document stays UTF-8.
  auto x = toXML(Job("😀"));
  ASSERT_TRUE(x.ok());
  QelServiceData j = Job("x");
  j.Computer = "😀";
  auto y = toXML(j);
  ASSERT_TRUE(y.ok());
  EXPECT_NE(y.value().find("<Computer>😀</Computer>"), std::string::npos);
}

TEST(ServiceDataJson, KeysInOrder) {
  QelServiceData j = Job("c");
  j.GuID = "G";
  // Compares the dumped text, so key order counts as well as values. The content is plain "c"
  // here; base64 belongs to the XML form only.
  EXPECT_EQ(jsonx::Dump(jsonx::Encode(j)),
            R"({"printId":"","topicName":"","command":1,"content":"c","source":1,"guid":"G","computer":"前台1",)"
            R"("printer":"","soundDevice":"声卡A","playSyc":3,"playType":2,"isNewInterface":1})");
}

}  // namespace
}  // namespace vdr::qeltcp
