// Random and damaged upload bodies against the form reader. The body lies against a page
// that may not be read (after its end, and in a second copy before its start), so a read
// outside it ends the test; every part it gives lies inside the body, and a body it cannot
// read gives no values and no files.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <stdexcept>

#include "tests/robustness/robust.h"
#include "tests/support/http_client.h"
#include "vodaderav/routers/form.h"

namespace vdr {
namespace {

using routers::Form;
using routers::FormPart;

constexpr const char* kBoundary = "----vdrFormBoundary7MA4YWxkTrZu0gW";
const std::vector<std::string> kNames = {"file", "address", "wait", "delay", "index", "canNum", "moduleType", ""};

// A copy of bytes with an unreadable page right after its last byte (`before`: right before
// its first byte instead).
class Fenced {
 public:
  Fenced(std::string_view bytes, bool before) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t data_pages = (bytes.size() + page - 1) / page + 1;
    size_ = (data_pages + 1) * page;
    void* m = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::runtime_error("mmap");
    map_ = static_cast<char*>(m);
    char* fence = before ? map_ : map_ + data_pages * page;
    if (::mprotect(fence, page, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    data_ = before ? map_ + page : fence - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    view_ = std::string_view(data_, bytes.size());
  }
  ~Fenced() { ::munmap(map_, size_); }
  Fenced(const Fenced&) = delete;
  Fenced& operator=(const Fenced&) = delete;
  std::string_view View() const { return view_; }

 private:
  char* map_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::string_view view_;
};

bool Inside(std::string_view part, std::string_view body) {
  if (part.empty()) return true;
  return part.data() >= body.data() && part.data() + part.size() <= body.data() + body.size();
}

class FormBodies : public ::testing::Test {
 protected:
  // A body as the web console sends it: fields and files whose contents look like the
  // boundary, line ends and headers; sometimes a preamble and an epilogue.
  std::string GoodBody() {
    static const std::string pieces[] = {"5", "", "\r\n", "--", std::string("--") + kBoundary + "x", "\n--" + std::string(kBoundary),
                                         "Content-Disposition: form-data; name=\"x\"\r\n\r\n", std::string("\0\xff", 2),
                                         "设备", std::string(200, 'a')};
    testkit::MultipartForm f(kBoundary);
    for (int n = static_cast<int>(rng() % 5); n >= 0; --n) {
      std::string content;
      for (int k = static_cast<int>(rng() % 4); k > 0; --k) content += pieces[rng() % std::size(pieces)];
      const std::string& name = kNames[rng() % kNames.size()];
      if (rng() % 3 == 0) f.File(name, rng() % 2 ? "fw.bin" : "", content);
      else f.Field(name, content);
    }
    std::string body = f.Body();
    if (rng() % 4 == 0) body = "preamble\r\n" + body;
    if (rng() % 4 == 0) body += "epilogue\r\n--";
    return body;
  }

  // The body damaged with pieces of the multipart syntax.
  std::string Damaged(std::string s) {
    static const std::vector<std::string> syntax = {
        "\r\n", "\n", "\r", "--", "\r\n\r\n", std::string("--") + kBoundary, std::string("\r\n--") + kBoundary + "--",
        std::string("\n--") + kBoundary + " \t\r\n", "Content-Disposition: form-data; name=\"", "; filename=\"", "\"",
        ":", ";", "\\"};
    return robust::Damaged(std::move(s), rng, syntax);
  }

  // Bytes drawn from the body's alphabet only, so that boundaries and line ends are common.
  std::string RandomBody() {
    static const std::string alphabet[] = {"\r", "\n", "-", "--", kBoundary, "x", ":", ";", "=", "\"",
                                           "Content-Disposition", "form-data", "name", "filename", " "};
    std::string s;
    for (int n = static_cast<int>(rng() % 60); n > 0; --n) s += alphabet[rng() % std::size(alphabet)];
    return s;
  }

  // Parses the body in both fenced copies; the parts lie inside the body and both copies
  // read alike. Gives whether the body was read.
  bool CheckParse(const std::string& body, std::string_view boundary) {
    SCOPED_TRACE(::testing::PrintToString(body));
    Fenced after(body, false), before(body, true);
    auto a = routers::ParseMultipart(after.View(), boundary);
    auto b = routers::ParseMultipart(before.View(), boundary);
    EXPECT_EQ(a.ok(), b.ok());
    if (!a.ok()) {
      EXPECT_EQ(a.ErrorText().rfind("multipart: ", 0), 0u) << a.ErrorText();
      return false;
    }
    if (!b.ok()) return false;
    EXPECT_EQ(a.value().size(), b.value().size());
    for (std::size_t k = 0; k < a.value().size(); ++k) {
      const FormPart& p = a.value()[k];
      EXPECT_TRUE(Inside(p.Content, after.View()));
      EXPECT_LE(p.Name.size(), body.size());
      if (k < b.value().size()) {
        EXPECT_TRUE(Inside(b.value()[k].Content, before.View()));
        EXPECT_EQ(p.Content, b.value()[k].Content);
        EXPECT_EQ(p.Name, b.value()[k].Name);
      }
    }
    return true;
  }

  // The whole reader over a request with that body and no query.
  void CheckForm(const std::string& body, bool readable) {
    httpd::Request req;
    req.method = "POST";
    req.body = body;
    req.headers.emplace_back("Content-Type", std::string("multipart/form-data; boundary=") + kBoundary);
    Form form(req, 64);
    std::set<std::string> names(kNames.begin(), kNames.end());
    if (readable) {
      auto parts = routers::ParseMultipart(req.body, kBoundary);
      for (const auto& p : parts.value()) names.insert(p.Name);
    }
    for (const auto& name : names) {
      auto file = form.File(name);
      if (!readable) {
        EXPECT_EQ(form.Value(name), "") << name;
        EXPECT_FALSE(file) << name;
      }
      if (file) {
        EXPECT_TRUE(Inside(*file, req.body)) << name;
        EXPECT_LE(file->size(), 64u);
      }
    }
  }

  std::mt19937 rng{robust::Seed(24601)};
};

// The fence itself: a read of the byte after the body, or of the one before, ends the process.
TEST(FencedBytes, AReadOutsideEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Fenced after("body", false), before("body", true);
  EXPECT_EQ(after.View(), "body");
  EXPECT_EQ(before.View(), "body");
  EXPECT_DEATH({ [[maybe_unused]] volatile char c = after.View().data()[4]; }, "");
  EXPECT_DEATH({ [[maybe_unused]] volatile char c = before.View().data()[-1]; }, "");
}

TEST_F(FormBodies, DamagedBodiesAreReadInsideTheBodyOrNotAtAll) {
  int read = 0, unreadable = 0;
  for (int n = 0; n < robust::Cases(3000); ++n) {
    const std::string body = n % 10 == 0 ? GoodBody() : Damaged(GoodBody());
    const bool ok = CheckParse(body, kBoundary);
    ok ? ++read : ++unreadable;
    CheckForm(body, ok);
    if (HasFailure()) break;
  }
  // Both kinds were met, or the damage missed what it is for.
  EXPECT_GT(read, 100);
  EXPECT_GT(unreadable, 100);
}

TEST_F(FormBodies, RandomBodiesAndBoundaries) {
  static const std::string boundaries[] = {kBoundary, "x", "-", "--", std::string(70, 'b'), "\r\n", "a b"};
  for (int n = 0; n < robust::Cases(3000); ++n) {
    const std::string body = RandomBody();
    const std::string& boundary = n % 2 ? std::string(kBoundary) : boundaries[rng() % std::size(boundaries)];
    CheckParse(body, boundary);
    if (boundary == kBoundary) CheckForm(body, routers::ParseMultipart(body, boundary).ok());
    if (HasFailure()) break;
  }
  // A boundary the reader does not take is refused, never searched for.
  for (const std::string& bad : {std::string(), std::string(71, 'b')}) {
    auto r = routers::ParseMultipart(GoodBody(), bad);
    EXPECT_FALSE(r.ok());
  }
}

// Many delimiters that are not one ("\n--B" followed by more boundary text) and a body
// that is nothing but line ends: each is read once, to its end.
TEST_F(FormBodies, LongLookAlikeBodiesEnd) {
  std::string lookalike = std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n";
  for (int k = 0; k < 20000; ++k) lookalike += std::string("\n--") + kBoundary + "x";
  EXPECT_FALSE(CheckParse(lookalike, kBoundary));
  EXPECT_FALSE(CheckParse(std::string(200000, '\n'), kBoundary));
  testkit::MultipartForm f(kBoundary);
  for (int k = 0; k < 5000; ++k) f.Field("a", "1");
  EXPECT_TRUE(CheckParse(f.Body(), kBoundary));
}

TEST_F(FormBodies, RandomContentTypes) {
  static const std::string pieces[] = {"multipart/form-data", "MULTIPART/Form-Data", ";", " ", "boundary", "=",
                                       "\"", "\\", "b", std::string(71, 'q'), "charset=utf-8", "\t",
                                       "application/x-www-form-urlencoded", ""};
  for (int n = 0; n < robust::Cases(5000); ++n) {
    std::string type;
    for (int k = static_cast<int>(rng() % 10); k > 0; --k) type += pieces[rng() % std::size(pieces)];
    Fenced fenced(type, n % 2 == 0);
    auto boundary = routers::MultipartBoundary(fenced.View());
    if (boundary) {
      EXPECT_FALSE(boundary->empty()) << type;
      EXPECT_LE(boundary->size(), 70u) << type;
    }
    // The whole reader with that type over a damaged body.
    httpd::Request req;
    req.body = Damaged(GoodBody());
    req.headers.emplace_back("Content-Type", type);
    Form form(req, 1 << 20);
    for (const auto& name : kNames) {
      if (auto file = form.File(name)) {
        EXPECT_TRUE(Inside(*file, req.body)) << type;
      }
    }
  }
}

TEST_F(FormBodies, RandomUrlencodedBodies) {
  static const std::string pieces[] = {"a", "=", "&", "%", "%2", "%zz", "%00", "+", "address", "5", "%E8%AE%BE",
                                       "\xff", ";", "==", "&&"};
  for (int n = 0; n < robust::Cases(3000); ++n) {
    httpd::Request req;
    for (int k = static_cast<int>(rng() % 30); k > 0; --k) req.body += pieces[rng() % std::size(pieces)];
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    Form form(req, 0);
    EXPECT_LE(form.Value("address").size(), req.body.size());
    EXPECT_FALSE(form.File("address"));
  }
}

}  // namespace
}  // namespace vdr
