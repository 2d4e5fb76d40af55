// The framework's and the socket's errors: each text as callers log it, each code as callers
// branch on it.
#include "pkg/ltcp/errors.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/pkg/ltcp/ltcp_testing.h"

namespace vdr::ltcp {
namespace {

TEST(Errors, FrameworkErrorsCarryTheirCodes) {
  struct Row {
    Error err;
    const char* text;
    ErrorCode code;
  };
  const Row rows[] = {
      {ErrServerClosed(), "server has been closed", ErrorCode::kClosed},
      {ErrWouldBlock(), "would block", ErrorCode::kFull},
      {ErrBadData(), "more than 8M data", ErrorCode::kInvalid},
      {ErrUndefined(7), "undefined message type 7", ErrorCode::kUndefined},
      {ErrConnNotFound(42), "conn id 42 not found", ErrorCode::kNotFound},
  };
  for (const auto& r : rows) {
    // The text is compared whole, so a change of wording that callers log shows up here.
    EXPECT_EQ(r.err.text, r.text);
    EXPECT_EQ(r.err.code, r.code) << r.text;
  }
}

TEST(Errors, UndefinedIsToldByItsCodeNotItsWords) {
  // A negative number is still an undefined type; the code decides, not the value.
  EXPECT_TRUE(IsUndefined(ErrUndefined(-1)));
  // A codec's own failure that happens to read alike is not a skipped message.
  EXPECT_FALSE(IsUndefined(Error("undefined message type 7")));
}

TEST(Errors, SocketEndsAndDeadlinesCarryTheirCodes) {
  uint8_t buf[4];
  {
    testing::Pipe p;
    p.a->Close();
    // Nothing was sent before the close, so the stream ends between reads and the text is "EOF".
    auto st = p.b->ReadFull(buf, 4);
    EXPECT_EQ(st.ErrorText(), "EOF");
    EXPECT_TRUE(st.FailedWith(ErrorCode::kClosed));
  }
  {
    testing::Pipe p;
    // Two of the four bytes wanted arrive, so the end falls inside the read and has its own text,
    // though the code is the same.
    ASSERT_TRUE(p.a->WriteAll(buf, 2).ok());
    p.a->Close();
    auto st = p.b->ReadFull(buf, 4);
    EXPECT_EQ(st.ErrorText(), "unexpected EOF");
    EXPECT_TRUE(st.FailedWith(ErrorCode::kClosed));
  }
  {
    testing::Pipe p;
    // Here the reader's own end is closed, not the peer's. The text differs, but the code is again
    // kClosed, so a caller that branches on the code treats both alike.
    p.b->Close();
    auto st = p.b->ReadFull(buf, 4);
    EXPECT_NE(st.ErrorText().find("use of closed network connection"), std::string::npos) << st.ErrorText();
    EXPECT_TRUE(st.FailedWith(ErrorCode::kClosed));
  }
  {
    testing::Pipe p;
    // The deadline is a point in time, not a duration. The peer stays open and silent, so only the
    // deadline can end this read.
    p.b->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    auto st = p.b->ReadFull(buf, 4);
    EXPECT_NE(st.ErrorText().find(": i/o timeout"), std::string::npos) << st.ErrorText();
    EXPECT_TRUE(st.FailedWith(ErrorCode::kTimeout));
  }
}

}  // namespace
}  // namespace vdr::ltcp
