/*
 * Pins the names of the error codes, how errors compare, and how Result and Status pass an error's
 * code on to FailedWith. An Error built from a text alone carries kUnknown, so that code marks a
 * failure without a code, while a success matches none of the codes asked for here.
 */
#include "qellib/common/result/result.h"

#include <gtest/gtest.h>

namespace vdr {
namespace {

TEST(ErrorCode, NamesOfEveryCode) {
  struct Row {
    ErrorCode code;
    const char* name;
  };
  const Row rows[] = {
      {ErrorCode::kUnknown, "unknown"}, {ErrorCode::kNotFound, "not-found"}, {ErrorCode::kClosed, "closed"},
      {ErrorCode::kTimeout, "timeout"}, {ErrorCode::kInvalid, "invalid"},    {ErrorCode::kFull, "full"},
      {ErrorCode::kUndefined, "undefined"}, {ErrorCode::kRemote, "remote"},
  };
  for (const auto& r : rows) EXPECT_STREQ(ErrorCodeName(r.code), r.name);
}

TEST(ErrorCode, AnErrorMadeFromATextAloneHasNoCode) {
  Error plain("record not found");
  EXPECT_EQ(plain.code, ErrorCode::kUnknown);
  EXPECT_FALSE(plain.Is(ErrorCode::kNotFound));
  Error coded("record not found", ErrorCode::kNotFound);
  EXPECT_TRUE(coded.Is(ErrorCode::kNotFound));
  // Equal texts with different codes are different errors.
  EXPECT_NE(plain, coded);
  EXPECT_EQ(coded, Error("record not found", ErrorCode::kNotFound));
}

TEST(ErrorCode, FailedWithLooksOnlyAtFailures) {
  Result<int> value = 3;
  Result<int> missing = Error("gone", ErrorCode::kNotFound);
  Status ok;
  Status closed = Error("server has been closed", ErrorCode::kClosed);
  // A success must not answer to kUnknown either, although a codeless Error does. This keeps "no
  // failure" apart from "failure without a code".
  EXPECT_FALSE(value.FailedWith(ErrorCode::kUnknown));
  EXPECT_TRUE(missing.FailedWith(ErrorCode::kNotFound));
  EXPECT_FALSE(missing.FailedWith(ErrorCode::kClosed));
  EXPECT_FALSE(ok.FailedWith(ErrorCode::kUnknown));
  EXPECT_TRUE(closed.FailedWith(ErrorCode::kClosed));
  EXPECT_EQ(closed.ErrorText(), "server has been closed");
}

}  // namespace
}  // namespace vdr
