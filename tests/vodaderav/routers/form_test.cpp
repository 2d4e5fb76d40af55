// The form reader: multipart bodies as browsers send them, urlencoded bodies, the query,
// and the bodies it refuses.
#include "vodaderav/routers/form.h"

#include <gtest/gtest.h>

#include "tests/support/http_client.h"

using namespace vdr;
using routers::Form;

namespace {

// The Content-Type header is left out when `content_type` is empty, so a request can be built
// without one; the path is fixed because the form reads the headers, query and body.
httpd::Request Post(const std::string& content_type, std::string body, std::string query = "") {
  httpd::Request r;
  r.method = "POST";
  r.path = "/x";
  r.query = std::move(query);
  r.body = std::move(body);
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", content_type);
  return r;
}

}  // namespace

// `address` comes three times: 5 and 6 in the body and 9 in the query. The first body value wins,
// so 5 is read, while `delay`, absent from the body, falls through to the query's 3.
TEST(FormReader, MultipartValuesAndFileWithBodyBeforeQuery) {
  // The length 12 is given explicitly because the content starts with a NUL, where a plain C
  // string would end. The CRLF and two dashes inside look like the start of a delimiter and must
  // stay in the file.
  const std::string image("\x00\x01\r\n--not\r\n\xFF", 12);
  testkit::MultipartForm f;
  f.Field("address", "5").Field("wait", "").File("file", "fw.bin", image).Field("address", "6");
  auto req = Post(f.ContentType(), f.Body(), "address=9&delay=3");
  Form form(req, 1024);
  EXPECT_EQ(form.Value("address"), "5");
  EXPECT_EQ(form.Value("delay"), "3");
  // An empty value and a missing name both read as an empty string, so callers cannot tell them
  // apart through Value.
  EXPECT_EQ(form.Value("wait"), "");
  EXPECT_EQ(form.Value("none"), "");
  ASSERT_TRUE(form.File("file"));
  EXPECT_EQ(std::string(*form.File("file")), image);
  EXPECT_FALSE(form.File("address"));
}

// The limit is 10 bytes: the 11-byte file reads as absent, but the form's other file is still
// read. An empty file is present with zero bytes, which differs from no file.
TEST(FormReader, FileOverTheLimitIsLeftOutAndAnEmptyFileIsAFile) {
  testkit::MultipartForm f;
  f.File("file", "big.bin", std::string(11, 'x')).File("empty", "e.bin", "");
  auto req = Post(f.ContentType(), f.Body());
  Form form(req, 10);
  EXPECT_FALSE(form.File("file"));
  ASSERT_TRUE(form.File("empty"));
  EXPECT_TRUE(form.File("empty")->empty());
}

TEST(FormReader, UrlencodedBodyAndQuery) {
  // The escape %35 is the digit 5 and the plus is a space. The charset parameter must not hide the
  // media type, and the body's address again wins over the query's 7.
  auto req = Post("application/x-www-form-urlencoded; charset=UTF-8", "address=%35&name=a+b", "address=7&x=1");
  Form form(req, 0);
  EXPECT_EQ(form.Value("address"), "5");
  EXPECT_EQ(form.Value("name"), "a b");
  EXPECT_EQ(form.Value("x"), "1");
  EXPECT_FALSE(form.File("file"));
}

TEST(FormReader, BoundaryFromTheContentType) {
  struct Case {
    std::string type;
    std::optional<std::string> boundary;
  };
  // The media type matches in any letter case, and a quoted boundary may hold a space and a
  // semicolon. A boundary of 71 characters is refused, as the multipart standard allows at most
  // 70.
  for (const auto& c : std::vector<Case>{{"multipart/form-data; boundary=abc", "abc"},
                                         {"Multipart/Form-Data; charset=x; boundary=\"a b;c\"", "a b;c"},
                                         {"multipart/form-data", std::nullopt},
                                         {"multipart/form-data; boundary=", std::nullopt},
                                         {"multipart/form-data; boundary=" + std::string(71, 'b'), std::nullopt},
                                         {"multipart/mixed; boundary=abc", std::nullopt},
                                         {"application/json", std::nullopt}})
    EXPECT_EQ(routers::MultipartBoundary(c.type), c.boundary) << c.type;
}

TEST(FormReader, UnreadableBodiesGiveNothing) {
  const std::string head = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"f\"\r\n\r\n";
  // Among these are a file part with no closing delimiter, headers that stop before their blank
  // line, a header line without a colon, and --Bx, which merely begins like the delimiter.
  for (const std::string& body : {std::string(""), std::string("no boundary at all"), head + "data without end",
                                  std::string("--B\r\nContent-Disposition: form-data; name=\"a\"\r\n"),
                                  std::string("--B\r\nbad header line\r\n\r\nx\r\n--B--"), std::string("--Bx\r\n")}) {
    auto req = Post("multipart/form-data; boundary=B", body, "address=1");
    Form form(req, 1 << 20);
    EXPECT_FALSE(form.File("file")) << body;
    EXPECT_EQ(form.Value("address"), "1") << body;  // the query still counts
  }
}

TEST(FormReader, PreambleLineEndsAndLookalikeBoundaries) {
  // The first content keeps its bare line feed and --Bx, since the delimiter must match in full,
  // and loses the CRLF that belongs to the next delimiter. That delimiter has a trailing space,
  // and the second part ends its lines with a bare line feed.
  const std::string body =
      "preamble\r\n--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\n--Bx\r\n--B \r\n"
      "content-disposition: form-data; name=\"b\"\n\n2\n--B--";
  auto parts = routers::ParseMultipart(body, "B");
  ASSERT_TRUE(parts.ok()) << parts.ErrorText();
  ASSERT_EQ(parts.value().size(), 2u);
  EXPECT_EQ(parts.value()[0].Name, "a");
  EXPECT_EQ(parts.value()[0].Content, "1\n--Bx");
  EXPECT_EQ(parts.value()[1].Name, "b");
  EXPECT_EQ(parts.value()[1].Content, "2");
  EXPECT_FALSE(parts.value()[1].FileName);
}
